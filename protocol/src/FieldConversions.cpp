#include <protocol/FieldConversions.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The two upper-case hexadecimal digits of every byte value, as "%02X" writes them.
struct HexPairs {
    char pairs[256][2];
    constexpr HexPairs() : pairs() {
        constexpr char DIGITS[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            pairs[i][0] = DIGITS[i >> 4];
            pairs[i][1] = DIGITS[i & 15];
        }
    }
};
constexpr HexPairs HEX_PAIRS;

std::string FormatOctets(unsigned a, unsigned b, unsigned c, unsigned d) {
    char text[16];  // "255.255.255.255" and its terminator
    const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", a, b, c, d);
    return std::string(text, n > 0 ? size_t(n) : 0);
}

}  // namespace

std::string FormatIPv4(uint32_t nAddress) {
    // The octets in the order they stand in memory, whatever the host's byte order.
    uint8_t octets[4];
    std::memcpy(octets, &nAddress, sizeof octets);
    return FormatOctets(octets[0], octets[1], octets[2], octets[3]);
}

std::string FormatIPv4HostOrder(uint32_t nAddress) {
    return FormatOctets(nAddress >> 24, (nAddress >> 16) & 255, (nAddress >> 8) & 255, nAddress & 255);
}

std::string BytesToText(const void* pBytes, uint32_t nCount) {
    if (pBytes == nullptr || nCount == 0)
        return std::string();
    const auto* bytes = static_cast<const char*>(pBytes);
    const void* zero = std::memchr(bytes, 0, nCount);
    const size_t length = zero != nullptr ? size_t(static_cast<const char*>(zero) - bytes) : nCount;
    try {
        return std::string(bytes, length);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string BytesToHexText(const void* pBytes, uint32_t nCount) {
    if (pBytes == nullptr || nCount == 0)
        return std::string();
    const auto* bytes = static_cast<const uint8_t*>(pBytes);
    std::string text;
    try {
        text.resize(size_t(nCount) * 2);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
    // Images run to megabytes: one table look-up and one 2-byte store per byte.
    char* out = text.data();
    for (uint32_t i = 0; i < nCount; ++i) std::memcpy(out + 2 * size_t(i), HEX_PAIRS.pairs[bytes[i]], 2);
    return text;
}

int CalendarToDate(uint16_t wYear, uint16_t wMonth, uint16_t wDay, uint16_t wHour, uint16_t wMinute,
                   uint16_t wSecond, DATE& dtDate) {
    SYSTEMTIME time{};
    time.wYear = wYear;
    time.wMonth = wMonth;
    time.wDay = wDay;
    time.wHour = wHour;
    time.wMinute = wMinute;
    time.wSecond = wSecond;
    return SystemTimeToVariantTime(&time, &dtDate) ? 1 : 0;
}

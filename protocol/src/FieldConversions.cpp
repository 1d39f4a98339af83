#include <protocol/FieldConversions.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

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
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const uint8_t*>(pBytes);
    std::string text;
    try {
        text.resize(size_t(nCount) * 2);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
    char* out = text.data();
    for (uint32_t i = 0; i < nCount; ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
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

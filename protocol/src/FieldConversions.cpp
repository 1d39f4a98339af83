#include <protocol/FieldConversions.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The two upper-case hexadecimal digits of every byte value, as "%02X" writes them, each pair as the
// 16-bit value whose bytes in memory are those two characters.
struct HexPairs {
    uint16_t pairs[256];
    constexpr HexPairs() : pairs() {
        constexpr char DIGITS[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            const auto high = uint16_t(uint8_t(DIGITS[i >> 4]));
            const auto low = uint16_t(uint8_t(DIGITS[i & 15]));
            pairs[i] = std::endian::native == std::endian::little ? uint16_t(high | low << 8)
                                                                  : uint16_t(high << 8 | low);
        }
    }
};
constexpr HexPairs HEX_PAIRS;

// The digits of n bytes into 2n characters at out: four pairs to one 8-byte store.
void WriteHexDigits(const uint8_t* bytes, uint32_t n, char* out) {
    constexpr bool LITTLE = std::endian::native == std::endian::little;
    uint32_t i = 0;
    for (; n - i >= 4; i += 4) {
        const uint64_t p0 = HEX_PAIRS.pairs[bytes[i]];
        const uint64_t p1 = HEX_PAIRS.pairs[bytes[i + 1]];
        const uint64_t p2 = HEX_PAIRS.pairs[bytes[i + 2]];
        const uint64_t p3 = HEX_PAIRS.pairs[bytes[i + 3]];
        const uint64_t word =
            LITTLE ? p0 | p1 << 16 | p2 << 32 | p3 << 48 : p0 << 48 | p1 << 32 | p2 << 16 | p3;
        std::memcpy(out + 2 * size_t(i), &word, sizeof word);
    }
    for (; i < n; ++i) std::memcpy(out + 2 * size_t(i), &HEX_PAIRS.pairs[bytes[i]], 2);
}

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
        text.reserve(size_t(nCount) * 2);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
    // Images run to megabytes. The digits go into a small block that stays in the cache and are appended
    // from there, so the text's own memory is written once, with no zero fill before the digits (a
    // resize would write every byte twice). The appends stay within the reserved capacity.
    constexpr uint32_t CHUNK_BYTES = 2048;
    char chunk[2 * CHUNK_BYTES];
    for (uint32_t at = 0; at < nCount; at += CHUNK_BYTES) {
        const uint32_t k = nCount - at < CHUNK_BYTES ? nCount - at : CHUNK_BYTES;
        WriteHexDigits(bytes + at, k, chunk);
        text.append(chunk, 2 * size_t(k));
    }
    return text;
}

// The fields are checked and two-digit years read here, not left to SystemTimeToVariantTime: systems differ
// in what that conversion refuses and what it carries into the next month, and a device's date must come out
// the same wherever the control runs.
int CalendarToDate(uint16_t wYear, uint16_t wMonth, uint16_t wDay, uint16_t wHour, uint16_t wMinute,
                   uint16_t wSecond, DATE& dtDate) {
    if (wYear < 30)
        wYear = uint16_t(wYear + 2000);
    else if (wYear < 100)
        wYear = uint16_t(wYear + 1900);
    // Fields past what std::chrono's hold are refused first; the day is then checked on its calendar, the
    // one the platform's dates are counted on.
    if (wYear > 9999 || wMonth > 12 || wDay > 31 || wHour > 23 || wMinute > 59 || wSecond > 59)
        return 0;
    const std::chrono::year_month_day day{std::chrono::year(wYear), std::chrono::month(wMonth),
                                          std::chrono::day(wDay)};
    if (!day.ok())
        return 0;
    SYSTEMTIME time{};
    time.wYear = wYear;
    time.wMonth = wMonth;
    time.wDay = wDay;
    time.wHour = wHour;
    time.wMinute = wMinute;
    time.wSecond = wSecond;
    return SystemTimeToVariantTime(&time, &dtDate) ? 1 : 0;
}

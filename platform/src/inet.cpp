// Byte order and the parsing of IPv4 address texts.
#include <platform/winsock.h>

#include <bit>
#include <cctype>

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

uint16_t Swap16(uint16_t v) {
    return kLittleEndian ? uint16_t((v >> 8) | (v << 8)) : v;
}

uint32_t Swap32(uint32_t v) {
    if (!kLittleEndian)
        return v;
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// One part of an address text: decimal, octal with a leading 0, or hexadecimal with 0x. Advances `p`;
// false for a part without digits, a bad digit or a value beyond 32 bits.
bool ParsePart(const char*& p, uint32_t* value) {
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            return false;
    } else if (p[0] == '0') {
        base = 8;
    } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    uint64_t v = 0;
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        unsigned digit;
        if (std::isdigit(c))
            digit = unsigned(c - '0');
        else if (base == 16 && std::isxdigit(c))
            digit = unsigned(std::tolower(c) - 'a' + 10);
        else
            break;
        if (digit >= base)
            return false;
        v = v * base + digit;
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *value = uint32_t(v);
    return true;
}

}  // namespace

u_short htons(u_short hostShort) {
    return Swap16(hostShort);
}

u_short ntohs(u_short netShort) {
    return Swap16(netShort);
}

ULONG htonl(ULONG hostLong) {
    return Swap32(hostLong);
}

ULONG ntohl(ULONG netLong) {
    return Swap32(netLong);
}

// The forms Windows accepts: a.b.c.d, a.b.c (c: 16 bits), a.b (b: 24 bits) and a (32 bits), each part
// decimal, octal or hexadecimal; the text may end with white space and anything after it. Anything else,
// an empty text or a null pointer gives INADDR_NONE. The result is in network byte order.
ULONG inet_addr(const char* text) {
    if (text == nullptr)
        return INADDR_NONE;
    uint32_t parts[4];
    int count = 0;
    const char* p = text;
    for (;;) {
        if (!ParsePart(p, &parts[count]))
            return INADDR_NONE;
        ++count;
        if (*p != '.')
            break;
        if (count == 4)
            return INADDR_NONE;
        ++p;
    }
    if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
        return INADDR_NONE;

    uint32_t value = parts[count - 1];
    const uint32_t lastLimit[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    if (value > lastLimit[count - 1])
        return INADDR_NONE;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return INADDR_NONE;
        value |= parts[i] << (24 - 8 * i);
    }
    return htonl(value);
}

// Stand-ins for COM and window basics that the resource, type-library and dialog code calls, defined weak so that the full
// implementations elsewhere in this library take precedence wherever they are linked in. Texts here are
// UTF-8, the default ANSI code page.
#include <platform/com.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The linker prefers an ordinary definition of the same symbol to a weak one, and two definitions
// then do not clash.
#define LUMARO_WEAK __attribute__((weak))

// A namespace-scope const is internal by default; extern gives these the external linkage that a
// weak symbol needs.
extern const IID IID_IUnknown LUMARO_WEAK = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_IClassFactory LUMARO_WEAK = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_IDispatch LUMARO_WEAK = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_NULL LUMARO_WEAK = {};
extern const GUID GUID_NULL LUMARO_WEAK = {};

// The block is a 4-byte length in bytes, then the characters, then a terminator, and the returned
// pointer is to the first character. With 2-byte characters, "abc" takes 4 + 8 bytes and the
// prefix holds 6. A null text gives a zero-filled string of that length.
LUMARO_WEAK BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    auto* block = static_cast<BYTE*>(malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t bytes = length * uint32_t(sizeof(OLECHAR));
    memcpy(block, &bytes, sizeof bytes);
    auto* s = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
    if (text) memcpy(s, text, length * sizeof(OLECHAR));
    else memset(s, 0, length * sizeof(OLECHAR));
    s[length] = 0;
    return s;
}

LUMARO_WEAK BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    UINT n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

// Steps back over the length prefix to the address malloc returned, so only strings laid out by
// SysAllocStringLen may be passed.
LUMARO_WEAK void SysFreeString(BSTR text) {
    if (text) free(reinterpret_cast<BYTE*>(text) - sizeof(uint32_t));
}

// Reads the prefix instead of scanning, so embedded zeros count towards the length.
LUMARO_WEAK UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    uint32_t bytes;
    memcpy(&bytes, reinterpret_cast<BYTE*>(text) - sizeof(uint32_t), sizeof bytes);
    return bytes / sizeof(OLECHAR);
}

// Converts into a temporary string first, so that the size query and the real conversion count
// alike. The code page and flags are ignored. A negative length means zero-terminated text, and
// the terminator is then converted and counted too.
LUMARO_WEAK int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR wide, int wideLength) {
    if (!text) return 0;
    size_t n = length < 0 ? strlen(text) + 1 : size_t(length);
    std::u16string out;
    for (size_t i = 0; i < n;) {
        unsigned char c = BYTE(text[i]);
        char32_t cp = 0xFFFD;
        // The lead byte's top bits give the number of continuation bytes; 9 marks a byte that
        // cannot lead, which becomes U+FFFD and is skipped alone.
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (extra == 0) {
            cp = c;
        } else if (extra <= 3) {
            // The mask keeps the payload bits of the lead byte. E2 82 AC has two extra bytes: 2,
            // then 0x82, then 0x20AC.
            cp = c & (0x3F >> extra);
            for (size_t k = 1; k <= extra && i + k < n; ++k) cp = (cp << 6) | (BYTE(text[i + k]) & 0x3F);
        } else {
            extra = 0;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // UTF-16 needs a surrogate pair here: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    // A zero size asks for the required count; a buffer that is too small gets nothing and 0 is
    // returned.
    if (wideLength == 0) return int(out.size());
    if (!wide || int(out.size()) > wideLength) return 0;
    memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
    return int(out.size());
}

LUMARO_WEAK int WideCharToMultiByte(UINT, DWORD, LPCWSTR wide, int wideLength, LPSTR text, int length, LPCSTR,
                                    BOOL*) {
    if (!wide) return 0;
    size_t n = 0;
    if (wideLength < 0) {
        while (wide[n]) ++n;
        ++n;
    } else {
        n = size_t(wideLength);
    }
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = wide[i];
        // A high surrogate followed by a low one is joined into one code point, and the extra ++i
        // consumes the second unit.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    if (length == 0) return int(out.size());
    if (!text || int(out.size()) > length) return 0;
    memcpy(text, out.data(), out.size());
    return int(out.size());
}

LUMARO_WEAK int StringFromGUID2(REFGUID g, LPOLESTR buffer, int size) {
    char text[40];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
             unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    // 38 characters and the terminator; the copy below takes the terminator along.
    if (!buffer || size < 39) return 0;
    for (int i = 0; i < 39; ++i) buffer[i] = OLECHAR(text[i]);
    return 39;
}

// Accepts just the braced 38-character form.
LUMARO_WEAK HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    char narrow[39];
    for (int i = 0; i < 38; ++i) {
        // Stopping at a zero keeps the loop inside a short text. Values above 0x7f are refused
        // before narrowing could turn them into some other character.
        if (!text[i] || text[i] > 0x7f) return CO_E_CLASSSTRING;
        narrow[i] = char(text[i]);
    }
    narrow[38] = 0;
    if (text[38] != 0 || narrow[0] != '{' || narrow[37] != '}') return CO_E_CLASSSTRING;
    static const int dashes[] = {9, 14, 19, 24};
    for (int d : dashes)
        if (narrow[d] != '-') return CO_E_CLASSSTRING;
    auto hex = [&](int from, int count, unsigned long long& value) {
        value = 0;
        for (int i = from; i < from + count; ++i) {
            char c = narrow[i];
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (v < 0) return false;
            value = value * 16 + unsigned(v);
        }
        return true;
    };
    unsigned long long v;
    // Filled locally, so the caller's value stays unchanged when a later digit is bad.
    GUID g{};
    if (!hex(1, 8, v)) return CO_E_CLASSSTRING;
    g.Data1 = DWORD(v);
    if (!hex(10, 4, v)) return CO_E_CLASSSTRING;
    g.Data2 = WORD(v);
    if (!hex(15, 4, v)) return CO_E_CLASSSTRING;
    g.Data3 = WORD(v);
    static const int bytes[] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(bytes[i], 2, v)) return CO_E_CLASSSTRING;
        g.Data4[i] = BYTE(v);
    }
    *clsid = g;
    return S_OK;
}

// malloc(0) may return null, which callers would take for lack of memory.
LUMARO_WEAK LPVOID CoTaskMemAlloc(SIZE_T size) { return malloc(size ? size : 1); }
LUMARO_WEAK void CoTaskMemFree(LPVOID block) { free(block); }

#include <platform/winuser.h>

LUMARO_WEAK IMessagePresenter* GetMessagePresenter() { return nullptr; }

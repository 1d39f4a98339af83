// Texts between the framework's ANSI strings and BSTRs.
#include <framework/afxdisp.h>

#include <climits>
#include <iterator>
#include <new>

BSTR AfxAllocBstrFromAnsi(std::string_view text) {
    if (text.empty())
        return SysAllocStringLen(nullptr, 0);
    if (text.size() > size_t(INT_MAX))
        return nullptr;
    // No code page makes more UTF-16 units of a text than it has bytes. A short text, as nearly every
    // event argument is, is converted on the stack: the string itself is then the only allocation.
    OLECHAR shortText[256];
    if (text.size() <= std::size(shortText)) {
        // Every ANSI code page is ASCII below 0x80: such a text, as addresses, serial numbers and dates
        // are, is widened byte by byte.
        size_t ascii = 0;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) {
            shortText[ascii] = OLECHAR(text[ascii]);
            ++ascii;
        }
        if (ascii == text.size())
            return SysAllocStringLen(shortText, UINT(ascii));
        int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), shortText, int(text.size()));
        return SysAllocStringLen(shortText, n > 0 ? UINT(n) : 0u);
    }
    try {
        std::basic_string<OLECHAR> wide(text.size(), OLECHAR(0));
        int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
        return SysAllocStringLen(wide.data(), n > 0 ? UINT(n) : 0u);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string AfxAnsiFromWide(const OLECHAR* text, size_t length) {
    if (text == nullptr || length == 0 || length > size_t(INT_MAX) / 4)
        return std::string();
    // At most three bytes per unit in any code page (four for a pair of two units).
    std::string out(length * 3, '\0');
    int n = WideCharToMultiByte(CP_ACP, 0, text, int(length), out.data(), int(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

std::string AfxAnsiFromBstr(BSTR text) {
    return AfxAnsiFromWide(text, SysStringLen(text));
}

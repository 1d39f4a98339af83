// Conversions of whole texts for the code page tests.
#pragma once

#include <platform/com.h>

#include <gtest/gtest.h>

#include <string>

namespace codepagetest {
// Measures first with no buffer, then converts into one of exactly that size. The explicit length
// means embedded nulls are converted and no terminator is added.
inline std::basic_string<OLECHAR> ToWide(UINT codePage, const std::string& text, DWORD flags = 0) {
    int n = MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
    std::basic_string<OLECHAR> wide(size_t(n), OLECHAR('\0'));
    // Empty text or a refused call gives 0, so the second call is skipped and the result is an
    // empty string.
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), wide.data(), n), n);
    }
    return wide;
}

// Same two passes in the other direction; usedDefault goes to both calls.
inline std::string ToNarrow(UINT codePage, const std::basic_string<OLECHAR>& wide,
                            BOOL* usedDefault = nullptr, LPCSTR defaultChar = nullptr) {
    int n =
        WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), nullptr, 0, defaultChar, usedDefault);
    std::string text(size_t(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), text.data(), n, defaultChar,
                                      usedDefault),
                  n);
    }
    return text;
}

}  // namespace codepagetest

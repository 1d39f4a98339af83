#include <platform/com.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <string>

#include "CodePageTestSupport.h"
#include "PlatformUnderTest.h"

using namespace codepagetest;

namespace {
const std::basic_string<OLECHAR> kWideSample = OLESTR("Zh\u014Dng \u4E2D\u6587 \U0001F600");
const std::string kUtf8Sample = "Zh\xC5\x8Dng \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
}  // namespace

// Which ANSI code page a process has is the system's choice (Windows: the system locale's, Wine: the
// one of the Unix locale, the stand-in: UTF-8 unless told otherwise); whichever it is, CP_ACP converts
// as its number does, and the process may name it again.
TEST(CodePage, AnsiIsAValidCodePageThatCpAcpConvertsWith) {
    const UINT acp = GetACP();
    EXPECT_TRUE(IsValidCodePage(acp));
    const std::string ascii = "10.0.0.8 ok";
    EXPECT_EQ(ToWide(CP_ACP, ascii), ToWide(acp, ascii));
    EXPECT_EQ(ToWide(CP_ACP, ascii), OLESTR("10.0.0.8 ok"));
    EXPECT_EQ(ToNarrow(CP_ACP, OLESTR("10.0.0.8 ok")), ascii);
    EXPECT_TRUE(SetProcessAnsiCodePage(std::to_string(acp).c_str()));
    EXPECT_EQ(GetACP(), acp);
    EXPECT_EQ(ToWide(CP_UTF8, kUtf8Sample), kWideSample);
    EXPECT_EQ(ToNarrow(CP_UTF8, kWideSample), kUtf8Sample);
}

// Numbered code pages convert the same way whatever the ANSI one is.
TEST(CodePage, NumberedCodePagesConvertBothWays) {
    EXPECT_EQ(ToWide(936, "\xD6\xD0\xCE\xC4 ok"), OLESTR("\u4E2D\u6587 ok"));
    EXPECT_EQ(ToNarrow(936, OLESTR("\u4E2D\u6587 ok")), "\xD6\xD0\xCE\xC4 ok");
    EXPECT_EQ(ToWide(950, "\xA4\xA4\xA4\xE5"), OLESTR("\u4E2D\u6587"));
    EXPECT_EQ(ToWide(1252, "caf\xE9"), OLESTR("caf\u00E9"));
    BOOL used = FALSE;
    EXPECT_EQ(ToNarrow(936, OLESTR("a\u0E01b"), &used, "*"), "a*b");
    EXPECT_TRUE(used);
}

TEST(CodePage, CountsAndTerminatorFollowTheLengthGiven) {
    // -1: the text ends at its null, which is converted too.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    OLECHAR wide[4] = {1, 1, 1, 1};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(wide[3], 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("abc"), -1, nullptr, 0, nullptr, nullptr), 4);
    // An explicit length converts embedded nulls and adds no terminator.
    EXPECT_EQ(ToWide(CP_UTF8, std::string("a\0b", 3)), std::basic_string<OLECHAR>(OLESTR("a\0b"), 3));
}

TEST(CodePage, ReportsABufferTooSmall) {
    OLECHAR wide[2];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    char text[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("\u4E2D"), 1, text, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage, RefusesBadArguments) {
    OLECHAR wide[8];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", 3, wide, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x1000, "abc", 3, wide, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    // UTF-8 has no default character: a used-default pointer is refused, as documented. Wine converts and
    // reports no default used; that is accepted under Wine only.
    BOOL used = TRUE;
    char text[8];
    SetLastError(0);
    const int n = WideCharToMultiByte(CP_UTF8, 0, OLESTR("abc"), 3, text, 8, nullptr, &used);
    if (n == 3 && platformtest::RunningUnderWine()) {
        EXPECT_EQ(std::string(text, 3), "abc");
        EXPECT_FALSE(used);
    } else {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_TRUE(IsValidCodePage(936));
}

// Windows documents that an invalid sequence becomes U+FFFD, not how many: at least one and at most one per
// byte of it (the stand-in makes one per byte, Wine fewer), the text around it kept. With
// MB_ERR_INVALID_CHARS the conversion fails instead.
TEST(CodePage, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string before, invalid, after;
    };
    const Case cases[] = {
        {"a", "\xFF", "b"},
        {"", "\xC0\xAF", ""},          // overlong "/"
        {"", "\xED\xA0\x80", "x"},     // an encoded surrogate
        {"", "\xF4\x90\x80\x80", ""},  // beyond U+10FFFF
        {"ok", "\xE4\xB8", ""},        // cut short at the end
        {"", "\x80", ""},
    };
    for (const Case& c : cases) {
        const std::string bytes = c.before + c.invalid + c.after;
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::basic_string<OLECHAR> wide = ToWide(CP_UTF8, bytes);
        const std::basic_string<OLECHAR> before(c.before.begin(), c.before.end()),
            after(c.after.begin(), c.after.end());
        ASSERT_GE(wide.size(), before.size() + 1 + after.size());
        EXPECT_EQ(wide.substr(0, before.size()), before);
        EXPECT_EQ(wide.substr(wide.size() - after.size()), after);
        const std::basic_string<OLECHAR> replaced =
            wide.substr(before.size(), wide.size() - before.size() - after.size());
        EXPECT_LE(replaced.size(), c.invalid.size());
        EXPECT_EQ(replaced, std::basic_string<OLECHAR>(replaced.size(), OLECHAR(0xFFFD)));

        OLECHAR strict[16];
        SetLastError(0);
        EXPECT_EQ(
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), strict, 16),
            0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(CodePage, LoneSurrogatesBecomeReplacementCharactersInUtf8) {
    const std::basic_string<OLECHAR> lone = {OLECHAR('a'), OLECHAR(0xD800), OLECHAR('b'), OLECHAR(0xDC00)};
    EXPECT_EQ(ToNarrow(CP_UTF8, lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    char text[16];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), int(lone.size()), text, 16,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

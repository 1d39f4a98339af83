#include <platform/com.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <string>

#include "CodePageTestSupport.h"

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
    BOOL used = FALSE;
    char text[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("abc"), 3, text, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_TRUE(IsValidCodePage(936));
}

TEST(CodePage, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::basic_string<OLECHAR> wide;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         OLESTR("a\uFFFDb")},
        {"\xC0\xAF", OLESTR("\uFFFD\uFFFD")},                      // overlong "/"
        {"\xED\xA0\x80", OLESTR("\uFFFD\uFFFD\uFFFD")},            // an encoded surrogate
        {"\xF4\x90\x80\x80", OLESTR("\uFFFD\uFFFD\uFFFD\uFFFD")},  // beyond U+10FFFF
        {"ok\xE4\xB8", OLESTR("ok\uFFFD\uFFFD")},                  // cut short at the end
        {"\x80", OLESTR("\uFFFD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.wide);
        OLECHAR wide[16];
        SetLastError(0);
        EXPECT_EQ(
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), int(c.bytes.size()), wide, 16),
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

#include <platform/com.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {
std::u16string ToWide(UINT codePage, const std::string& text, DWORD flags = 0) {
    int n = MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
    std::u16string wide(size_t(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), wide.data(), n), n);
    }
    return wide;
}

std::string ToNarrow(UINT codePage, const std::u16string& wide, BOOL* usedDefault = nullptr,
                     LPCSTR defaultChar = nullptr) {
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

// Tests that change the process's ANSI code page put UTF-8 back.
class AnsiCodePage : public testing::Test {
  protected:
    void TearDown() override { ASSERT_TRUE(SetProcessAnsiCodePage("UTF-8")); }
};

const std::u16string kWideSample = u"Zh\u014Dng \u4E2D\u6587 \U0001F600";
const std::string kUtf8Sample = "Zh\xC5\x8Dng \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
}  // namespace

TEST(CodePage, AnsiIsUtf8UnlessTheProcessChoosesAnother) {
    if (std::getenv("LUMARO_CODEPAGE") != nullptr)
        GTEST_SKIP() << "LUMARO_CODEPAGE is set";
    EXPECT_EQ(GetACP(), 65001u);
    EXPECT_EQ(ToWide(CP_ACP, kUtf8Sample), kWideSample);
    EXPECT_EQ(ToNarrow(CP_ACP, kWideSample), kUtf8Sample);
    EXPECT_EQ(ToWide(CP_UTF8, kUtf8Sample), kWideSample);
}

TEST(CodePage, CountsAndTerminatorFollowTheLengthGiven) {
    // -1: the text ends at its null, which is converted too.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    OLECHAR wide[4] = {1, 1, 1, 1};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(wide[3], 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
    // An explicit length converts embedded nulls and adds no terminator.
    EXPECT_EQ(ToWide(CP_UTF8, std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(CodePage, ReportsABufferTooSmall) {
    OLECHAR wide[2];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    char text[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", 1, text, 2, nullptr, nullptr), 0);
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
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, text, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_TRUE(IsValidCodePage(936));
}

TEST(CodePage, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"ok\xE4\xB8", u"ok\uFFFD\uFFFD"},                  // cut short at the end
        {"\x80", u"\uFFFD"},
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
    const std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
    EXPECT_EQ(ToNarrow(CP_UTF8, lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    char text[16];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), int(lone.size()), text, 16,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(AnsiCodePage, GbkConvertsBothWays) {
    ASSERT_TRUE(SetProcessAnsiCodePage("GBK"));
    EXPECT_EQ(GetACP(), 936u);
    EXPECT_EQ(ToWide(CP_ACP, "\xD6\xD0\xCE\xC4 ok"), u"\u4E2D\u6587 ok");
    BOOL used = TRUE;
    EXPECT_EQ(ToNarrow(CP_ACP, u"\u4E2D\u6587 ok", &used), "\xD6\xD0\xCE\xC4 ok");
    EXPECT_FALSE(used);
    used = TRUE;
    EXPECT_EQ(ToNarrow(CP_ACP, u"10.0.0.8", &used), "10.0.0.8");
    EXPECT_FALSE(used);
    EXPECT_EQ(ToWide(CP_ACP, "10.0.0.8"), u"10.0.0.8");
    // The numbered code page converts the same way whatever the ANSI one is.
    EXPECT_EQ(ToWide(936, "\xD6\xD0"), u"\u4E2D");
}

TEST_F(AnsiCodePage, GbkReplacesWhatItCannotHold) {
    ASSERT_TRUE(SetProcessAnsiCodePage("936"));
    BOOL used = FALSE;
    // A character beyond the code page (outside the basic plane: one default character for the pair).
    EXPECT_EQ(ToNarrow(CP_ACP, u"a\U0001F600b", &used), "a?b");
    EXPECT_TRUE(used);
    EXPECT_EQ(ToNarrow(CP_ACP, u"a\u0E01b", &used, "*"), "a*b");
    EXPECT_TRUE(used);
    // A lead byte without its trail byte, and a byte that leads nothing.
    EXPECT_EQ(ToWide(CP_ACP, "\xD6"), u"\uFFFD");
    EXPECT_EQ(ToWide(CP_ACP, "x\xFFy"), u"x\uFFFDy");
    OLECHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "x\xFFy", 3, wide, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(AnsiCodePage, AcceptsNamesAndNumbersAndRefusesOthers) {
    const std::pair<const char*, UINT> names[] = {
        {"Big5", 950},          {"cp950", 950},        {"gb18030", 54936}, {"CP1252", 1252},
        {"windows-1252", 1252}, {"ISO-8859-1", 28591}, {"utf8", 65001},    {"936", 936},
    };
    for (auto [name, number] : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SetProcessAnsiCodePage(name));
        EXPECT_EQ(GetACP(), number);
    }
    ASSERT_TRUE(SetProcessAnsiCodePage("Big5"));
    EXPECT_EQ(ToWide(CP_ACP, "\xA4\xA4\xA4\xE5"), u"\u4E2D\u6587");
    const char* const refused[] = {"", "klingon", "12345", "CP", nullptr};
    for (const char* bad : refused) {
        SetLastError(0);
        EXPECT_FALSE(SetProcessAnsiCodePage(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(GetACP(), 950u);
    }
    ASSERT_TRUE(SetProcessAnsiCodePage("CP1252"));
    EXPECT_EQ(ToWide(CP_ACP, "caf\xE9"), u"caf\u00E9");
}

// The environment is read when the process first converts text, so these run in a fresh process.
TEST(CodePageEnvironment, NamesTheAnsiCodePage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("LUMARO_CODEPAGE", "GBK", 1);
    EXPECT_EXIT(std::exit(GetACP() == 936 && ToWide(CP_ACP, "\xD6\xD0") == u"\u4E2D" ? 0 : 1),
                testing::ExitedWithCode(0), "");
    unsetenv("LUMARO_CODEPAGE");
}

TEST(CodePageEnvironment, UnknownNameFallsBackToUtf8WithAWarning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("LUMARO_CODEPAGE", "klingon", 1);
    EXPECT_EXIT(std::exit(GetACP() == 65001 ? 0 : 1), testing::ExitedWithCode(0),
                "LUMARO_CODEPAGE: \"klingon\" is no supported code page; using UTF-8");
    unsetenv("LUMARO_CODEPAGE");
}

TEST(CodePageEnvironment, ProcessChoiceWinsOverTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("LUMARO_CODEPAGE", "GBK", 1);
    EXPECT_EXIT(std::exit(SetProcessAnsiCodePage("Big5") && GetACP() == 950 ? 0 : 1),
                testing::ExitedWithCode(0), "");
    unsetenv("LUMARO_CODEPAGE");
}

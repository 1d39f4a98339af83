// Stand-in only: the process's ANSI code page is UTF-8 unless the process names another one, through
// SetProcessAnsiCodePage or LUMARO_CODEPAGE. Windows has one per system, which a process cannot change.
#include <platform/com.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CodePageTestSupport.h"

using namespace codepagetest;

namespace {
// Tests that change the process's ANSI code page put UTF-8 back.
class AnsiCodePage : public testing::Test {
  protected:
    void TearDown() override { ASSERT_TRUE(SetProcessAnsiCodePage("UTF-8")); }
};

const std::basic_string<OLECHAR> kWideSample = OLESTR("Zh\u014Dng \u4E2D\u6587 \U0001F600");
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

TEST_F(AnsiCodePage, GbkConvertsBothWays) {
    ASSERT_TRUE(SetProcessAnsiCodePage("GBK"));
    EXPECT_EQ(GetACP(), 936u);
    EXPECT_EQ(ToWide(CP_ACP, "\xD6\xD0\xCE\xC4 ok"), OLESTR("\u4E2D\u6587 ok"));
    BOOL used = TRUE;
    EXPECT_EQ(ToNarrow(CP_ACP, OLESTR("\u4E2D\u6587 ok"), &used), "\xD6\xD0\xCE\xC4 ok");
    EXPECT_FALSE(used);
    used = TRUE;
    EXPECT_EQ(ToNarrow(CP_ACP, OLESTR("10.0.0.8"), &used), "10.0.0.8");
    EXPECT_FALSE(used);
    EXPECT_EQ(ToWide(CP_ACP, "10.0.0.8"), OLESTR("10.0.0.8"));
    // The numbered code page converts the same way whatever the ANSI one is.
    EXPECT_EQ(ToWide(936, "\xD6\xD0"), OLESTR("\u4E2D"));
}

TEST_F(AnsiCodePage, GbkReplacesWhatItCannotHold) {
    ASSERT_TRUE(SetProcessAnsiCodePage("936"));
    BOOL used = FALSE;
    // A character beyond the code page (outside the basic plane: one default character for the pair).
    EXPECT_EQ(ToNarrow(CP_ACP, OLESTR("a\U0001F600b"), &used), "a?b");
    EXPECT_TRUE(used);
    EXPECT_EQ(ToNarrow(CP_ACP, OLESTR("a\u0E01b"), &used, "*"), "a*b");
    EXPECT_TRUE(used);
    // A lead byte without its trail byte, and a byte that leads nothing.
    EXPECT_EQ(ToWide(CP_ACP, "\xD6"), OLESTR("\uFFFD"));
    EXPECT_EQ(ToWide(CP_ACP, "x\xFFy"), OLESTR("x\uFFFDy"));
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
    EXPECT_EQ(ToWide(CP_ACP, "\xA4\xA4\xA4\xE5"), OLESTR("\u4E2D\u6587"));
    const char* const refused[] = {"", "klingon", "12345", "CP", nullptr};
    for (const char* bad : refused) {
        SetLastError(0);
        EXPECT_FALSE(SetProcessAnsiCodePage(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(GetACP(), 950u);
    }
    ASSERT_TRUE(SetProcessAnsiCodePage("CP1252"));
    EXPECT_EQ(ToWide(CP_ACP, "caf\xE9"), OLESTR("caf\u00E9"));
}

// The stand-in replaces each byte that begins no valid sequence with its own U+FFFD (Windows documents the
// replacement, not the count).
TEST(CodePage, InvalidUtf8BecomesOneReplacementCharacterPerByte) {
    struct Case {
        std::string bytes;
        std::basic_string<OLECHAR> wide;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         OLESTR("a\uFFFDb")},
        {"\xC0\xAF", OLESTR("\uFFFD\uFFFD")},
        {"\xED\xA0\x80", OLESTR("\uFFFD\uFFFD\uFFFD")},
        {"\xF4\x90\x80\x80", OLESTR("\uFFFD\uFFFD\uFFFD\uFFFD")},
        {"ok\xE4\xB8", OLESTR("ok\uFFFD\uFFFD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.wide);
    }
}

// The environment is read when the process first converts text, so these run in a fresh process.
TEST(CodePageEnvironment, NamesTheAnsiCodePage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("LUMARO_CODEPAGE", "GBK", 1);
    EXPECT_EXIT(std::exit(GetACP() == 936 && ToWide(CP_ACP, "\xD6\xD0") == OLESTR("\u4E2D") ? 0 : 1),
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

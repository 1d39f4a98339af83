#include <host/TimeText.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct OleDateCase {
    double date;
    const char* text;
};

void PrintTo(const OleDateCase& c, std::ostream* os) {
    *os << c.text;
}

class FormatOleDateTest : public testing::TestWithParam<OleDateCase> {};

TEST_P(FormatOleDateTest, WritesLocalTimeWithoutZone) {
    std::string text = "untouched";
    ASSERT_TRUE(FormatOleDate(GetParam().date, text));
    EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, FormatOleDateTest,
    testing::Values(OleDateCase{42064.0 + 45042.0 / 86400.0, "2015-03-01T12:30:42"},
                    OleDateCase{42064.5, "2015-03-01T12:00:00"},
                    OleDateCase{42429.0 + 30615.0 / 86400.0, "2016-02-29T08:30:15"},
                    OleDateCase{0.0, "1899-12-30T00:00:00"},
                    // Before the epoch the fraction still counts forwards from midnight.
                    OleDateCase{-1.25, "1899-12-29T06:00:00"}, OleDateCase{-0.5, "1899-12-30T12:00:00"},
                    // A value a hair below a whole second is that second, also across midnight.
                    OleDateCase{42064.0 + 86399.9999 / 86400.0, "2015-03-02T00:00:00"},
                    OleDateCase{42064.0 + 59.9996 / 86400.0, "2015-03-01T00:01:00"},
                    OleDateCase{-657434.0, "0100-01-01T00:00:00"},
                    OleDateCase{2958465.0 + 86399.0 / 86400.0, "9999-12-31T23:59:59"}));

TEST(FormatOleDate, RefusesValuesOutsideTheOleRange) {
    // 2958465.999999 is 23:59:59.91 on 31 December 9999, which rounds into the year 10000.
    for (double date : {-657435.0, 2958466.0, 2958465.999999, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        std::string text = "untouched";
        EXPECT_FALSE(FormatOleDate(date, text)) << date;
        EXPECT_EQ(text, "untouched");
    }
}

TEST(FormatUtcTime, WritesMillisecondsAndZone) {
    using namespace std::chrono;
    system_clock::time_point moment =
        sys_days(year(2015) / 3 / 1) + hours(11) + minutes(30) + seconds(42) + milliseconds(125);
    EXPECT_EQ(FormatUtcTime(moment), "2015-03-01T11:30:42.125Z");
    EXPECT_EQ(FormatUtcTime(moment + microseconds(999)), "2015-03-01T11:30:42.125Z");
    EXPECT_EQ(FormatCompactUtcTime(moment), "20150301T113042Z");
    EXPECT_EQ(FormatUtcTime(sys_days(year(1970) / 1 / 1)), "1970-01-01T00:00:00.000Z");

    // The kept text of a millisecond is the one FormatUtcTime writes, and the next millisecond, or a
    // clock set back, has its own.
    CUtcTimeText kept;
    const system_clock::time_point moments[] = {moment,
                                                moment + microseconds(999),
                                                moment + milliseconds(1),
                                                moment - hours(1),
                                                sys_days(year(1970) / 1 / 1),
                                                moment};
    for (const system_clock::time_point& m : moments) EXPECT_EQ(kept.Format(m), FormatUtcTime(m));
}

}  // namespace

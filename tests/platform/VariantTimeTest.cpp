// Written so that they would pass against the platform's own conversions too.
#include <platform/variant_time.h>

#include <gtest/gtest.h>

#include "PlatformUnderTest.h"

namespace {
// Windows declares the time's pointer non-const; the call only reads it.
INT ToVariantTime(SYSTEMTIME time, DOUBLE* date) {
    return SystemTimeToVariantTime(&time, date);
}

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

TEST(SystemTimeToVariantTime, CountsDaysFrom30December1899) {
    struct Case {
        SYSTEMTIME time;
        double date;
    } cases[] = {
        {Time(1899, 12, 30), 0.0},
        {Time(2015, 3, 1, 12), 42064.5},
        {Time(2016, 2, 29, 8, 30, 15), 42429 + 30615.0 / 86400},
        {Time(1900, 2, 28), 60.0},
        {Time(1900, 3, 1), 61.0},
        {Time(1899, 12, 29, 6), -1.25},
        {Time(1800, 1, 1, 12), -36522.5},
        {Time(100, 1, 1), -657434.0},
        {Time(9999, 12, 31, 23, 59, 59), 2958465 + 86399.0 / 86400},
    };
    for (const auto& c : cases) {
        DOUBLE date = 7;
        ASSERT_EQ(ToVariantTime(c.time, &date), TRUE) << c.time.wYear;
        EXPECT_DOUBLE_EQ(date, c.date) << c.time.wYear << "-" << c.time.wMonth << "-" << c.time.wDay;
    }
}

TEST(SystemTimeToVariantTime, IgnoresMillisecondsAndTheDayOfTheWeek) {
    SYSTEMTIME t = Time(2015, 3, 1, 12);
    t.wMilliseconds = 999;
    t.wDayOfWeek = 3;
    DOUBLE date = 0;
    ASSERT_EQ(ToVariantTime(t, &date), TRUE);
    EXPECT_DOUBLE_EQ(date, 42064.5);
}

// Where the window of two-digit years lies is the system's setting (the stand-in's 1930 to 2029, Wine's
// 1950 to 2049); these years fall alike in both.
TEST(SystemTimeToVariantTime, ReadsTwoDigitYearsInTheSystemsWindow) {
    struct Case {
        WORD year, full;
    } cases[] = {{0, 2000}, {15, 2015}, {29, 2029}, {50, 1950}, {99, 1999}};
    for (const auto& c : cases) {
        const SYSTEMTIME a = Time(c.year, 6, 15);
        const SYSTEMTIME b = Time(c.full, 6, 15);
        DOUBLE da = 0, db = 1;
        ASSERT_EQ(ToVariantTime(a, &da), TRUE);
        ASSERT_EQ(ToVariantTime(b, &db), TRUE);
        EXPECT_EQ(da, db) << c.year;
    }
    DOUBLE thirty = 0;
    ASSERT_EQ(ToVariantTime(Time(30, 6, 15), &thirty), TRUE);
    DOUBLE in1930 = 0, in2030 = 0;
    ASSERT_EQ(ToVariantTime(Time(1930, 6, 15), &in1930), TRUE);
    ASSERT_EQ(ToVariantTime(Time(2030, 6, 15), &in2030), TRUE);
    EXPECT_TRUE(thirty == in1930 || thirty == in2030) << thirty;
}

// Windows documents that only the day is mended: one past the month's end (up to 31) is carried into the
// next month, day 0 is the last day of the previous month.
TEST(SystemTimeToVariantTime, CarriesADayPastTheMonthsEndIntoTheNextMonth) {
    struct Case {
        SYSTEMTIME given, meant;
    } cases[] = {
        {Time(2001, 2, 29), Time(2001, 3, 1)},          {Time(2001, 2, 0), Time(2001, 1, 31)},
        {Time(2016, 2, 30, 8), Time(2016, 3, 1, 8)},    {Time(2015, 6, 31), Time(2015, 7, 1)},
        {Time(2015, 1, 0, 12), Time(2014, 12, 31, 12)}, {Time(2015, 4, 31), Time(2015, 5, 1)},
    };
    for (const auto& c : cases) {
        DOUBLE given = 0, meant = 1;
        ASSERT_EQ(ToVariantTime(c.given, &given), TRUE)
            << c.given.wYear << "-" << c.given.wMonth << "-" << c.given.wDay;
        ASSERT_EQ(ToVariantTime(c.meant, &meant), TRUE);
        EXPECT_EQ(given, meant) << c.given.wYear << "-" << c.given.wMonth << "-" << c.given.wDay;
    }
}

// A month outside 1 to 12, a day above 31, a time of day past 23:59:59 or a year past 9999 is refused (the
// documentation mends days only). Wine mends month 0 and the time fields too, carrying them into the
// next unit; that answer is accepted under Wine only, and exactly.
TEST(SystemTimeToVariantTime, RefusesFieldsOutOfRangeAndLeavesTheDate) {
    struct Case {
        SYSTEMTIME time;
        double wineCarried;  // 0: Wine refuses it too
    } cases[] = {
        {Time(2015, 0, 1), 41974.0},  // 1 December 2014
        {Time(2015, 13, 1), 0},
        {Time(2015, 1, 32), 0},
        {Time(2015, 1, 1, 24), 42006.0},
        {Time(2015, 1, 1, 0, 60), 42005 + 1.0 / 24},
        {Time(2015, 1, 1, 0, 0, 60), 42005 + 1.0 / 1440},
        {Time(10000, 1, 1), 0},
    };
    for (const auto& c : cases) {
        const SYSTEMTIME& t = c.time;
        SCOPED_TRACE(testing::Message() << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour
                                        << ":" << t.wMinute << ":" << t.wSecond);
        DOUBLE date = 99.5;
        const INT converted = ToVariantTime(t, &date);
        if (converted && c.wineCarried != 0 && platformtest::RunningUnderWine()) {
            EXPECT_DOUBLE_EQ(date, c.wineCarried);
            continue;
        }
        EXPECT_EQ(converted, FALSE);
        EXPECT_EQ(date, 99.5);
    }
}

TEST(VariantTimeToSystemTime, GivesBackTheCalendarFields) {
    SYSTEMTIME t{};
    ASSERT_EQ(VariantTimeToSystemTime(42064 + 45042.0 / 86400, &t), TRUE);
    EXPECT_EQ(t.wYear, 2015);
    EXPECT_EQ(t.wMonth, 3);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wHour, 12);
    EXPECT_EQ(t.wMinute, 30);
    EXPECT_EQ(t.wSecond, 42);
    EXPECT_EQ(t.wMilliseconds, 0);
    EXPECT_EQ(t.wDayOfWeek, 0);  // a Sunday

    ASSERT_EQ(VariantTimeToSystemTime(-1.25, &t), TRUE);
    EXPECT_EQ(t.wYear, 1899);
    EXPECT_EQ(t.wMonth, 12);
    EXPECT_EQ(t.wDay, 29);
    EXPECT_EQ(t.wHour, 6);
    EXPECT_EQ(t.wDayOfWeek, 5);

    ASSERT_EQ(VariantTimeToSystemTime(0.0, &t), TRUE);
    EXPECT_EQ(t.wYear, 1899);
    EXPECT_EQ(t.wDay, 30);
    EXPECT_EQ(t.wDayOfWeek, 6);
}

TEST(VariantTimeToSystemTime, RoundTripsEveryDayOverCenturies) {
    for (long day = -657434; day <= 2958465; day += 97) {
        SYSTEMTIME t{};
        ASSERT_EQ(VariantTimeToSystemTime(double(day), &t), TRUE) << day;
        DOUBLE back = 0;
        ASSERT_EQ(ToVariantTime(t, &back), TRUE) << day;
        ASSERT_EQ(back, double(day));
    }
}

TEST(VariantTimeToSystemTime, RoundsToTheSecondAndRefusesDatesOutOfRange) {
    SYSTEMTIME t{};
    ASSERT_EQ(VariantTimeToSystemTime(1.0 - 0.2 / 86400, &t), TRUE);  // 23:59:59.8 rounds up to the next day
    EXPECT_EQ(t.wDay, 31);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(VariantTimeToSystemTime(2958466.0, &t), FALSE);
    EXPECT_EQ(VariantTimeToSystemTime(-657435.0, &t), FALSE);
}

}  // namespace

// OLE Automation dates: the proleptic Gregorian calendar counted in days from 30 December 1899, the time
// of day as fraction. Dates before day 0 keep the time of day as a positive fraction subtracted from the
// negative day number, so 06:00 on 29 December 1899 is -1.25 (not -0.75).
#include <platform/variant_time.h>

#include <cmath>

namespace {

// The range that OLE Automation dates cover: 1 January 100 to 31 December 9999.
constexpr int MIN_VARIANT_YEAR = 100;
constexpr int MAX_VARIANT_YEAR = 9999;
constexpr long SECONDS_PER_DAY = 86400;

constexpr int DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr bool IsLeapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(long year, int month) {
    return month == 2 && IsLeapYear(year) ? 29 : DAYS_IN_MONTH[month - 1];
}

// Days from 1 January of year 1 to the given date (year >= 1).
constexpr long DayNumber(long year, int month, int day) {
    const long y = year - 1;
    long days = y * 365 + y / 4 - y / 100 + y / 400;
    days += DAYS_BEFORE_MONTH[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
    return days + day - 1;
}

constexpr long DAY_NUMBER_OF_DATE_ZERO = DayNumber(1899, 12, 30);

// The calendar date of a day counted from 30 December 1899.
void DateOfDay(long dayIndex, long& year, int& month, int& day) {
    const long n = dayIndex + DAY_NUMBER_OF_DATE_ZERO;
    // An estimate from the mean year length, corrected by at most a step either way.
    year = n * 400 / 146097 + 1;
    while (DayNumber(year, 1, 1) > n) --year;
    while (DayNumber(year + 1, 1, 1) <= n) ++year;
    month = 1;
    while (month < 12 && DayNumber(year, month + 1, 1) <= n) ++month;
    day = int(n - DayNumber(year, month, 1)) + 1;
}

}  // namespace

INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date) {
    if (time == nullptr || date == nullptr)
        return FALSE;
    long year = time->wYear;
    // Two-digit years are read in the platform's window: 0 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
    if (year < 30) {
        year += 2000;
    } else if (year < MIN_VARIANT_YEAR) {
        year += 1900;
    }
    if (year > MAX_VARIANT_YEAR)
        return FALSE;
    if (time->wMonth < 1 || time->wMonth > 12)
        return FALSE;
    if (time->wDay < 1 || time->wDay > DaysInMonth(year, time->wMonth))
        return FALSE;
    if (time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59)
        return FALSE;

    // The resolution is one second: milliseconds and the day of the week are not read.
    const long days = DayNumber(year, time->wMonth, time->wDay) - DAY_NUMBER_OF_DATE_ZERO;
    const double fraction =
        double(long(time->wHour) * 3600 + long(time->wMinute) * 60 + time->wSecond) / SECONDS_PER_DAY;
    *date = days >= 0 ? double(days) + fraction : double(days) - fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE date, LPSYSTEMTIME time) {
    if (time == nullptr)
        return FALSE;
    // Written so that a NaN fails too.
    if (!(date >= -657434.0 && date < 2958466.0))
        return FALSE;
    const double whole = std::trunc(date);
    long dayIndex = long(whole);
    long seconds = std::lround(std::fabs(date - whole) * SECONDS_PER_DAY);
    if (seconds >= SECONDS_PER_DAY) {  // rounded up to midnight: the next calendar day
        seconds -= SECONDS_PER_DAY;
        ++dayIndex;
    }
    long year = 0;
    int month = 0;
    int day = 0;
    DateOfDay(dayIndex, year, month, day);
    if (year > MAX_VARIANT_YEAR)
        return FALSE;
    time->wYear = WORD(year);
    time->wMonth = WORD(month);
    time->wDay = WORD(day);
    // 30 December 1899 was a Saturday (6).
    time->wDayOfWeek = WORD(((dayIndex % 7) + 7 + 6) % 7);
    time->wHour = WORD(seconds / 3600);
    time->wMinute = WORD(seconds / 60 % 60);
    time->wSecond = WORD(seconds % 60);
    time->wMilliseconds = 0;
    return TRUE;
}

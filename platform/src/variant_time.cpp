// OLE Automation dates and the calendar fields of SYSTEMTIME, through the one calendar of ole_date.h.
#include <platform/variant_time.h>

#include "ole_date.h"

#include <cmath>

namespace {

using namespace std::chrono;

constexpr long SECONDS_PER_DAY = 86400;
constexpr sys_days FIRST_OLE_DAY{year(100) / 1 / 1};
constexpr sys_days LAST_OLE_DAY{year(9999) / 12 / 31};

}  // namespace

bool IsOleDay(const year_month_day& date) {
    return date.ok() && sys_days(date) >= FIRST_OLE_DAY && sys_days(date) <= LAST_OLE_DAY;
}

bool OleMomentOf(double date, OleMoment& moment) {
    // Written so that a NaN fails too; the value bounds also keep the day number inside a long.
    if (!(date >= double((FIRST_OLE_DAY - OLE_DAY_ZERO).count()) &&
          date < double((LAST_OLE_DAY - OLE_DAY_ZERO).count() + 1)))
        return false;
    const double whole = std::trunc(date);
    sys_days day = OLE_DAY_ZERO + days(long(whole));
    long second = std::lround(std::fabs(date - whole) * SECONDS_PER_DAY);
    if (second >= SECONDS_PER_DAY) {  // rounded up to midnight: the next calendar day
        second -= SECONDS_PER_DAY;
        day += days(1);
    }
    if (day > LAST_OLE_DAY)
        return false;
    moment.day = day;
    moment.nSecond = second;
    return true;
}

double OleDateOf(const OleMoment& moment) {
    const long dayNumber = long((moment.day - OLE_DAY_ZERO).count());
    const double fraction = double(moment.nSecond) / SECONDS_PER_DAY;
    return dayNumber >= 0 ? double(dayNumber) + fraction : double(dayNumber) - fraction;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date) {
    if (time == nullptr || date == nullptr)
        return FALSE;
    int fullYear = time->wYear;
    // Two-digit years are read in the platform's window: 0 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
    if (fullYear < 30) {
        fullYear += 2000;
    } else if (fullYear < 100) {
        fullYear += 1900;
    }
    // A day past the month's end is carried into the next month and day 0 is the last of the previous one,
    // as Windows documents; a month outside 1 to 12, a day above 31 and a time of day past 23:59:59 are
    // refused.
    if (fullYear > 9999 || time->wMonth < 1 || time->wMonth > 12 || time->wDay > 31 || time->wHour > 23 ||
        time->wMinute > 59 || time->wSecond > 59)
        return FALSE;
    const sys_days first{year(fullYear) / month(time->wMonth) / 1};
    const year_month_day day{first + days(long(time->wDay) - 1)};
    if (!IsOleDay(day))
        return FALSE;
    // The resolution is one second: milliseconds and the day of the week are not read.
    OleMoment moment;
    moment.day = sys_days(day);
    moment.nSecond = long(time->wHour) * 3600 + long(time->wMinute) * 60 + time->wSecond;
    *date = OleDateOf(moment);
    return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE date, LPSYSTEMTIME time) {
    OleMoment moment;
    if (time == nullptr || !OleMomentOf(date, moment))
        return FALSE;
    const year_month_day day(moment.day);
    time->wYear = WORD(int(day.year()));
    time->wMonth = WORD(unsigned(day.month()));
    time->wDay = WORD(unsigned(day.day()));
    time->wDayOfWeek = WORD(weekday(moment.day).c_encoding());  // 0 is a Sunday
    time->wHour = WORD(moment.nSecond / 3600);
    time->wMinute = WORD(moment.nSecond / 60 % 60);
    time->wSecond = WORD(moment.nSecond % 60);
    time->wMilliseconds = 0;
    return TRUE;
}

// OLE Automation dates: days since 30 December 1899, the time of day as fraction.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/windef.h>

typedef double DATE;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// Returns TRUE and stores the date of `time` in `date`; FALSE (date untouched) when the fields form no date.
// A day past the month's end (up to 31) is carried into the next month, day 0 is the previous month's last.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date);
INT VariantTimeToSystemTime(DOUBLE date, LPSYSTEMTIME time);

#endif  // _WIN32

// The one calendar of OLE Automation dates, on std::chrono's: the proleptic Gregorian calendar counted in
// days from 30 December 1899, the valid days 1 January 100 to 31 December 9999. The time of day is a
// fraction counted forwards from midnight whatever the sign, so that a day before day 0 keeps its time of day
// as a positive fraction subtracted from the negative day number: 06:00 on 29 December 1899 is -1.25.
#pragma once

#include <chrono>

constexpr std::chrono::sys_days OLE_DAY_ZERO{std::chrono::year(1899) / 12 / 30};

// A moment of a valid day, to the second.
struct OleMoment {
    std::chrono::sys_days day = OLE_DAY_ZERO;
    long nSecond = 0;  // of the day, 0 to 86399
};

// Whether the fields form a valid day.
bool IsOleDay(const std::chrono::year_month_day& date);

// The moment a date names, rounded to the nearest second (23:59:59.5 is midnight of the next day); false
// for a NaN and for a value outside the valid days.
bool OleMomentOf(double date, OleMoment& moment);

// The date of a moment of a valid day.
double OleDateOf(const OleMoment& moment);

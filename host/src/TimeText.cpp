#include <host/TimeText.h>

#include <cmath>
#include <cstdio>

namespace {

// OLE dates count from 30 December 1899; the valid range is 1 January 100 to 31 December 9999.
constexpr double kFirstOleDate = -657434.0;
constexpr double kLastOleDate = 2958465.99999999;

const std::chrono::sys_days kOleEpoch = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);

std::string FormatDateTime(std::chrono::sys_days day, long long secondOfDay, const char* format) {
    std::chrono::year_month_day ymd(day);
    char text[40];
    std::snprintf(text, sizeof text, format, int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                  int(secondOfDay / 3600), int(secondOfDay / 60 % 60), int(secondOfDay % 60));
    return text;
}

}  // namespace

bool FormatOleDate(double date, std::string& text) {
    if (!(date >= kFirstOleDate && date <= kLastOleDate))
        return false;
    // The whole part names the day, also before the epoch; the fraction counts the time of day forwards
    // from midnight whatever the sign, so -1.25 is 06:00 on 29 December 1899.
    double whole = std::trunc(date);
    long long seconds = std::llround(std::fabs(date - whole) * 86400.0);
    std::chrono::sys_days day = kOleEpoch + std::chrono::days(static_cast<long long>(whole));
    if (seconds >= 86400) {
        day += std::chrono::days(1);
        seconds -= 86400;
    }
    text = FormatDateTime(day, seconds, "%04d-%02u-%02uT%02d:%02d:%02d");
    return true;
}

std::string FormatUtcTime(std::chrono::system_clock::time_point moment) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(moment);
    auto day = std::chrono::floor<std::chrono::days>(ms);
    long long msOfDay = (ms - day).count();
    std::string text = FormatDateTime(day, msOfDay / 1000, "%04d-%02u-%02uT%02d:%02d:%02d");
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", int(msOfDay % 1000));
    return text + fraction;
}

std::string FormatCompactUtcTime(std::chrono::system_clock::time_point moment) {
    auto s = std::chrono::floor<std::chrono::seconds>(moment);
    auto day = std::chrono::floor<std::chrono::days>(s);
    return FormatDateTime(day, (s - day).count(), "%04d%02u%02uT%02d%02d%02dZ");
}

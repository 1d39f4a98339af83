#include <host/TimeText.h>

#include <platform/variant_time.h>

#include <cstdio>

namespace {

std::string FormatDateTime(std::chrono::sys_days day, long long secondOfDay, const char* format) {
    std::chrono::year_month_day ymd(day);
    char text[40];
    std::snprintf(text, sizeof text, format, int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                  int(secondOfDay / 3600), int(secondOfDay / 60 % 60), int(secondOfDay % 60));
    return text;
}

}  // namespace

bool FormatOleDate(double date, std::string& text) {
    // The platform's own conversion: its calendar and rounding are the ones every date has. Its range is
    // the years 100 to 9999; some implementations (Wine) also convert what lies outside, or round into the
    // year 10000, so the range is checked here on both sides of the call.
    if (!(date > -657435.0 && date < 2958466.0))  // false for NaN too
        return false;
    SYSTEMTIME time;
    if (!VariantTimeToSystemTime(date, &time) || time.wYear < 100 || time.wYear > 9999)
        return false;
    const std::chrono::sys_days day{std::chrono::year(time.wYear) / time.wMonth / time.wDay};
    text = FormatDateTime(day, time.wHour * 3600LL + time.wMinute * 60 + time.wSecond,
                          "%04d-%02u-%02uT%02d:%02d:%02d");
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

const std::string& CUtcTimeText::Format(std::chrono::system_clock::time_point moment) {
    const auto millisecond = std::chrono::floor<std::chrono::milliseconds>(moment).time_since_epoch().count();
    if (!m_bHeld || millisecond != m_nMillisecond) {
        m_strText = FormatUtcTime(moment);
        m_nMillisecond = millisecond;
        m_bHeld = true;
    }
    return m_strText;
}

std::string FormatCompactUtcTime(std::chrono::system_clock::time_point moment) {
    auto s = std::chrono::floor<std::chrono::seconds>(moment);
    auto day = std::chrono::floor<std::chrono::days>(s);
    return FormatDateTime(day, (s - day).count(), "%04d%02u%02uT%02d%02d%02dZ");
}

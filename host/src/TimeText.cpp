#include <host/TimeText.h>

#include <platform/variant_time.h>

#include <cstdio>

namespace {

// Writes value in exactly `width` decimal digits, with leading zeros.
char* PutDigits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

// "2015-03-01T12:30:42", or "20150301T123042" without separators (0): the logs' dates and times are
// written by the thousand, where a printf call costs more than the rest of a log's line.
// Into `text`, of at least kDateTimeRoom bytes; gives the text's length.
constexpr size_t kDateTimeRoom = 40;
size_t FormatDateTimeInto(char* text, std::chrono::sys_days day, long long secondOfDay, char dateSeparator,
                          char timeSeparator) {
    std::chrono::year_month_day ymd(day);
    const int year = int(ymd.year());
    char* at = text;
    if (year >= 0 && year <= 9999) {
        at = PutDigits(at, unsigned(year), 4);
    } else {
        const int written = std::snprintf(text, kDateTimeRoom, "%04d", year);
        at += written > 0 ? written : 0;
    }
    if (dateSeparator)
        *at++ = dateSeparator;
    at = PutDigits(at, unsigned(ymd.month()), 2);
    if (dateSeparator)
        *at++ = dateSeparator;
    at = PutDigits(at, unsigned(ymd.day()), 2);
    *at++ = 'T';
    at = PutDigits(at, unsigned(secondOfDay / 3600), 2);
    if (timeSeparator)
        *at++ = timeSeparator;
    at = PutDigits(at, unsigned(secondOfDay / 60 % 60), 2);
    if (timeSeparator)
        *at++ = timeSeparator;
    at = PutDigits(at, unsigned(secondOfDay % 60), 2);
    return size_t(at - text);
}

std::string FormatDateTime(std::chrono::sys_days day, long long secondOfDay, char dateSeparator,
                           char timeSeparator) {
    char text[kDateTimeRoom];
    return std::string(text, FormatDateTimeInto(text, day, secondOfDay, dateSeparator, timeSeparator));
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
    // Into the caller's string, whose room may be kept from date to date.
    char written[kDateTimeRoom];
    text.assign(written, FormatDateTimeInto(
                             written, day, time.wHour * 3600LL + time.wMinute * 60 + time.wSecond, '-', ':'));
    return true;
}

std::string FormatUtcTime(std::chrono::system_clock::time_point moment) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(moment);
    auto day = std::chrono::floor<std::chrono::days>(ms);
    long long msOfDay = (ms - day).count();
    std::string text = FormatDateTime(day, msOfDay / 1000, '-', ':');
    char fraction[4] = {'.'};
    PutDigits(fraction + 1, unsigned(msOfDay % 1000), 3);
    text.append(fraction, sizeof fraction);
    return text += 'Z';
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
    return FormatDateTime(day, (s - day).count(), 0, 0) + 'Z';
}

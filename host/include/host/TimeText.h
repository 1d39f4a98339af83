// Dates and times as the host writes them: ISO 8601 text.
#pragma once

#include <chrono>
#include <string>

// An OLE Automation date (days since 30 December 1899, the time of day as fraction) as local time without
// zone, "2015-03-01T12:30:42", rounded to the nearest second. False, and the text untouched, for a value
// outside the years 100 to 9999 (or not a number).
bool FormatOleDate(double date, std::string& text);

// A moment in UTC with milliseconds: "2015-03-01T11:30:42.125Z".
std::string FormatUtcTime(std::chrono::system_clock::time_point moment);

// FormatUtcTime of moments that come many to a millisecond (the logs of one frame): the text of the last
// millisecond is kept and given again.
class CUtcTimeText {
  public:
    const std::string& Format(std::chrono::system_clock::time_point moment);

  private:
    std::chrono::system_clock::time_point::rep m_nMillisecond = 0;
    bool m_bHeld = false;
    std::string m_strText;
};

// A moment in UTC for file names: "20150301T113042Z".
std::string FormatCompactUtcTime(std::chrono::system_clock::time_point moment);

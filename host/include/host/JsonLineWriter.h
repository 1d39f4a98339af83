// Standard output of the host: one JSON object per event, one line each, flushed per line.
#pragma once

#include <host/HostEvent.h>

#include <cstdio>
#include <string>

// What the host adds to an event's line.
struct JsonLineExtras {
    bool bDuplicate = false;   // "duplicate": true, for a log that the database holds already
    std::string strImageFile;  // "image_file" instead of the argument "astrLogImage"
};

// The line without its newline: {"event": name, then every argument under its name, then the extras}.
// Integers are numbers, texts strings, dates ISO 8601 local time (null when out of range, or
// 0.0: no valid date). Texts are
// UTF-8; a byte sequence that is not is written as U+FFFD, so the line is always valid JSON. Empty only
// when there was no memory for it.
std::string FormatEventLine(const HostEvent& event, const JsonLineExtras& extras);

class CJsonLineWriter {
  public:
    explicit CJsonLineWriter(std::FILE* output) : m_pOutput(output) {}
    // 0, or an errno-style number when the line could not be written.
    int Write(const HostEvent& event, const JsonLineExtras& extras);

  private:
    std::FILE* m_pOutput;
};

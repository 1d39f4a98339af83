// Standard output of the host: one JSON object per event, one line each, flushed per line.
#pragma once

#include <host/HostEvent.h>
#include <host/OutputQueue.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// What the host adds to an event's line.
struct JsonLineExtras {
    bool bDuplicate = false;   // "duplicate": true, for a log that the database holds already
    std::string strImageFile;  // "image_file" instead of the argument "astrLogImage"
};

// The line without its newline: {"event": name, then every argument under its name, then "port" (the
// event's listening port, when known), then the extras}.
// Integers are numbers, texts strings, dates ISO 8601 local time (null when out of range, or 0.0: no
// valid date). Texts are
// UTF-8; a byte sequence that is not is written as U+FFFD, so the line is always valid JSON. Empty only
// when there was no memory for it.
std::string FormatEventLine(const HostEvent& event, const JsonLineExtras& extras);

enum JsonLineMode {
    JSON_LINES_QUEUED,   // with a database: the line is queued, never waited for, dropped when it cannot go
    JSON_LINES_WRITTEN,  // without one the line is the store: Write returns once it is written
};

class CJsonLineWriter {
  public:
    // Writes each line to the stream at once, in the caller's thread.
    explicit CJsonLineWriter(std::FILE* output) : m_pOutput(output) {}
    // Through the queue; for JSON_LINES_WRITTEN, stopRequested ends a wait for an output that takes nothing.
    CJsonLineWriter(COutputQueue& queue, JsonLineMode mode, std::function<bool()> stopRequested = {})
        : m_pQueue(&queue), m_mode(mode), m_stopRequested(std::move(stopRequested)) {}

    // 0, or an errno-style number when the line could not be written (ECANCELED: a stop was asked for while
    // it waited). A queued line answers 0 even when it is dropped later.
    int Write(const HostEvent& event, const JsonLineExtras& extras);
    // A line that reports rather than keeps (a connection event): queued in either mode, never waited for.
    void Post(const HostEvent& event, const JsonLineExtras& extras);
    // Several lines made by FormatEventLine, each ending in its newline (a frame's), as Write writes one:
    // queued, or written before it returns, handed over once. The vector is emptied.
    int WriteLines(std::vector<std::string>& lines);

  private:
    std::FILE* m_pOutput = nullptr;
    COutputQueue* m_pQueue = nullptr;
    JsonLineMode m_mode = JSON_LINES_QUEUED;
    std::function<bool()> m_stopRequested;
};

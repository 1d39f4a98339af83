// Standard output written by a thread of its own, so that a reader that is slow, stuck or gone never holds
// up the UI thread, and with it the devices' acknowledgements.
//
// A line that must be written before the caller goes on is handed over by a message sent to the writer's
// window: a round trip between two threads that the platform answers in microseconds, where a condition
// variable's two sleeps and wake-ups cost several times the write itself.
#pragma once

#include <platform/winuser.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Writes bytes to the output, waiting as long as the output makes it wait; 0, or an errno-style number.
typedef std::function<int(const std::string& bytes)> OutputWriteFunction;

// Writes to a stream and flushes it.
OutputWriteFunction StreamWriteFunction(std::FILE* stream);

class COutputQueue {
  public:
    // Lines waiting together hold at most maxBytes (one line more is taken when none waits). Messages about
    // the output go to errors.
    COutputQueue(OutputWriteFunction write, std::FILE* errors, size_t maxBytes = kDefaultMaxBytes);
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;
    // Waits for the writer. After a Finish that answered false, the output must let the writer go first,
    // or the queue is left to the end of the process.
    ~COutputQueue();

    static constexpr size_t kDefaultMaxBytes = 8u << 20;

    // Queues the line and returns at once. A line that does not fit, or that comes after the output has
    // failed, is dropped and counted; the first drop of each cause is said once on errors.
    void Post(std::string line);

    // Queues the lines together and returns at once, each dropped as Post drops it.
    void PostAll(std::vector<std::string>& lines);

    // Writes the line before returning: 0 once it is written, the output's error when it failed (this line
    // or an earlier one), ECANCELED when stopRequested answers true while it waits (asked every 100 ms).
    int PostAndWait(std::string line, const std::function<bool()>& stopRequested);
    // The same for several lines (a frame's), handed over and waited for once; they are written in order,
    // in one write when nothing else waits. The vector is emptied.
    int PostAllAndWait(std::vector<std::string>& lines, const std::function<bool()>& stopRequested);

    // Lets the writer write what waits, for at most milliseconds. True when everything was written (or the
    // output had failed) and the writer has ended; false when the output still holds it up: the lines left
    // are counted as dropped and the writer is left to the end of the process.
    bool Finish(unsigned milliseconds);

    uint64_t Written() const;
    uint64_t Dropped() const;
    // 0 while the output takes lines; the error it failed with.
    int OutputError() const;

  private:
    void Run();
    // Writes what waits, in the writer's thread; false once the writer has ended.
    bool WriteWaiting();
    // Queues one line under the lock; false when it is dropped.
    bool QueueLocked(std::string& line);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void NoteDropLocked(const char* cause, bool& said);

    OutputWriteFunction m_write;
    std::FILE* m_pErrors;
    size_t m_nMaxBytes;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    size_t m_nQueuedBytes = 0;
    size_t m_nWriting = 0;  // lines the writer has taken from the queue and is writing
    bool m_bClosing = false;
    bool m_bEnded = false;
    int m_nError = 0;
    uint64_t m_nWritten = 0;  // lines
    uint64_t m_nDropped = 0;
    uint64_t m_nPosted = 0;     // sequence of the last line queued
    uint64_t m_nDone = 0;       // sequence of the last line written or given up
    bool m_bAbandoned = false;  // Finish gave the writer up
    bool m_bSaidFull = false;
    HANDLE m_hWake = nullptr;  // set when lines wait or the queue closes
    HWND m_hWindow = nullptr;  // the writer's, for the lines waited for; null until it runs, or without one
    bool m_bStarted = false;   // the writer has made its window, or failed to
    std::thread m_writer;
};

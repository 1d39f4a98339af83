// What the host does with each event of the control: store it, write its line, say how to answer it.
#pragma once

#include <host/HostEvent.h>
#include <host/HostOptions.h>
#include <host/ImageFiles.h>
#include <host/JsonLineWriter.h>
#include <host/LogStore.h>
#include <host/SiteStatus.h>
#include <host/StoreAhead.h>
#include <host/TimeText.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// The event names and parameter names of the control's event interface that the host acts upon.
extern const char kEventGLogData[];
extern const char kEventGLogDataExtend[];
extern const char kEventGLogText[];
extern const char kEventGLogTextAndImage[];
extern const char kEventGLogTextOnDoorOpen[];
// Raised after the log events of each frame, before the device is answered.
extern const char kEventFrameDelivered[];

// A reply to send from inside the event's handler, through the named method of the control.
struct ReplyRequest {
    bool bReply = false;
    std::string strMethod;  // "SendRtLogResponseV1", "SendResponse" or "SendRtLogResponseV3"
    std::string strClientIP;
    int64_t nClientPort = 0;
    std::string strText;  // UTF-8
};

struct HostCounts {
    uint64_t nGLogs = 0;
    uint64_t nTextLogs = 0;
    uint64_t nTextImageLogs = 0;
    uint64_t nDoorOpenLogs = 0;
    uint64_t nDuplicates = 0;
    uint64_t nFailedReplies = 0;

    HostCounts& operator+=(const HostCounts& other);
};

// "3 general logs, 1 text log, 0 text-and-image logs, 0 door-open logs (1 duplicate)"; the duplicates only
// with a database; failed replies when there were any.
std::string DescribeCounts(const HostCounts& counts, bool bDuplicates);

// What HandleEvent came to.
enum HandleResult {
    HANDLE_DONE = 0,     // stored (or nothing to store): the log may be acknowledged
    HANDLE_FAILED = 1,   // not kept, for a reason that does not pass: the host stops with exit code 1
    HANDLE_STOPPED = 2,  // not stored yet when the host was told to stop while the store waited
};

// Counts a kept log in the site's status, as the log-kept callback gives it: a text log names its
// connection itself; a general log names its address only, and counts for the port its frame's end named.
void CountKeptLog(CSiteStatus& status, const HostEvent& event, int64_t nFramePort, bool bDuplicate,
                  double seconds, CSiteStatus::Time now);

class CLogCollector {
  public:
    // store and images may be null (--no-db, no --images); diagnostics go to errors.
    CLogCollector(const HostOptions& options, ILogStore* store, CJsonLineWriter& writer, CImageFolder* images,
                  std::FILE* errors);
    // Logs taken in and never ended are not stored.
    ~CLogCollector();

    // Handles one event: commits its log (unless the database holds it already), writes its line and fills
    // the reply to send. While the store waits (a lock, a lost server) the call waits with it, warning on
    // standard error. HANDLE_DONE, or a reason in LastError() why the log must not be acknowledged (it
    // could not be committed, or without a database its line could not be written).
    // With frames on, the log is only taken in: EndFrame does all of that for the frame's logs at once.
    int HandleEvent(HostEvent event, ReplyRequest& reply);

    // Whether an event of this name is left alone (the first form of a general log, without --all-events):
    // its arguments need not be read.
    bool Ignores(const std::string& name) const { return name == kEventGLogData && !m_options.bAllEvents; }

    // Whether the control tells where each frame ends (OnFrameDelivered): the logs then wait for EndFrame.
    void SetFrames(bool bFrames) { m_bFrames = bFrames; }
    // With frames and a store: the logs a hand-off must hold before they go to the store as they are taken
    // in, on a thread of the collector's own, while the events of the rest still come (0: never). The
    // frame's end then waits for that thread and commits; a try again after STORE_WAIT is made at the end,
    // as without it.
    void SetStoreAheadFrom(size_t nLogs) { m_nStoreAheadFrom = nLogs; }
    static constexpr size_t kDefaultStoreAheadFrom = 32;
    // The logs taken in since the last EndFrame are committed in one transaction (each stored once, a
    // duplicate among them as well), then their lines are written (without a database, handed over and
    // waited for once) and the replies they ask for filled in, in their order. The results of
    // HandleEvent; on a failure those logs are given up (none is acknowledged).
    // One hand-off of the control may end several frames, of several connections: all their log events
    // come first, then one OnFrameDelivered per frame. The first end commits all of them; each end names
    // its frame's connection (nFramePort) for its nFrameLogs logs, the next kept logs not named yet, in
    // the order they were taken in. Kept logs that no end named (the rest of the hand-off never came) go
    // to the log-kept callback with no connection port (0) before any log taken in after them.
    int EndFrame(std::vector<ReplyRequest>& replies, int64_t nFramePort, int64_t nFrameLogs);
    // The same with no frame's end to name the connection: every kept log goes with port 0 (the logs of
    // a control that went in the middle of a hand-off, kept when the host stops).
    int EndFrame(std::vector<ReplyRequest>& replies);
    // Logs taken in and not yet committed.
    size_t PendingLogs() const { return m_pending.size(); }
    // Kept logs whose frame's end has not named their connection yet.
    size_t UnnamedLogs() const { return m_unnamed.size() - m_nFirstUnnamed; }
    // Gives the kept logs that wait for their frame's end to the log-kept callback with port 0. Between
    // the control's hand-offs (no hand-off is under way) none of them can be named any more.
    void GiveUpNaming() { NameKeptLogs(0, INT64_MAX); }

    // Called for each log once it is kept (committed, its line written or queued) and its frame's end has
    // named its connection: the TCP port that end names (0 when none did), whether it was a duplicate and
    // how long it took from its event to being kept.
    void SetLogKept(
        std::function<void(const HostEvent&, int64_t nFramePort, bool bDuplicate, double seconds)> logKept) {
        m_logKept = std::move(logKept);
    }

    // Asked between tries while the store waits: true ends the wait with HANDLE_STOPPED.
    void SetStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    // Checks the store before the host listens, waiting while it is busy. 0, or 1 with LastError().
    int CheckStore();

    // Says what the store has to tell (TakeNotice) as a warning. With --keep-days, deletes the logs that
    // aged out, and their image files: at the first call, then once a day. Cheap to call often. Each call
    // deletes one slice of them, so that no call holds the UI thread (and every device's acknowledgement) for
    // long; true while older logs may be left, when the caller calls again soon. The deletion is said once,
    // when its last slice is done.
    bool MaintainStore(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // The most rows of each table that one call deletes.
    void SetDeleteSlice(uint64_t nRows) { m_nDeleteSlice = nRows; }
    static constexpr uint64_t kDefaultDeleteSlice = 1000;

    // Tells the collector what the reply method returned (0 is success).
    void ReplyDone(const ReplyRequest& reply, long result);

    const HostCounts& Counts() const { return m_counts; }
    // "lumaro-host: received 3 general logs, 1 text log, 0 text-and-image logs, 0 door-open logs (1
    // duplicate)"
    std::string Summary() const;
    const std::string& LastError() const { return m_strLastError; }

  private:
    // One event taken in, waiting for its frame's end.
    struct PendingLog {
        enum What { LINE_ONLY, GENERAL, TEXT } what = LINE_ONLY;
        HostEvent event;
        GLogEntry glog;
        TextLogEntry text;
        bool bWriteFile = false;  // the image goes to a file of its own
        std::string strWritten;   // the file written for it, once written
        JsonLineExtras extras;
        std::chrono::steady_clock::time_point received;
    };
    // A log kept, waiting for the frame's end that names its connection.
    struct KeptLog {
        HostEvent event;
        bool bDuplicate = false;
        double dSeconds = 0.0;
    };
    // Commits the logs taken in, writes their lines, fills in their replies and puts them at the end of
    // the kept logs to name.
    int KeepPending(std::vector<ReplyRequest>& replies);
    // Gives up to `logs` of the kept logs, the oldest first, to the callback with the port.
    void NameKeptLogs(int64_t port, int64_t logs);
    void TakeGLog(HostEvent&& event);
    void TakeTextLog(HostEvent&& event, TextLogKind kind);
    // One try at storing the frame's logs in one transaction.
    StoreResult StoreFrame();
    // Stores one log inside the frame's transaction; on a failure ends the transaction.
    StoreResult StoreOne(PendingLog& pending);
    // Once a hand-off has many logs, its logs go to the store ahead as they are taken in.
    void StoreAhead();
    // The try that the store ahead made: its result, and the commit when it succeeded.
    StoreResult FinishAhead();
    // Before this collector uses the store itself: the store ahead of another collector of the same store
    // (one per port) that holds its transaction (its hand-off never came to an end) gives it up first.
    void ClaimStore();
    // Waits for the store ahead and ends its transaction unstored; its logs wait for the next end.
    void SettleAhead();
    // Gives up the image files made for the frame's logs that no row names.
    void RemoveUnusedImageFiles(bool bCommitted);
    // Makes the lines of the logs taken in (into m_lines), then writes them: 0, or 1 when the logs must
    // not be acknowledged.
    int FormatLines();
    int WriteLines();
    // What a line that cannot be made or written comes to: 0 (said, passed over) or 1 (without a database).
    int LineFailed(int error);
    int WriteImageFile(TextLogEntry& log, const std::vector<unsigned char>& bytes);
    // Makes the call until it gives more than STORE_WAIT, or the host is told to stop. whenTakes ends the
    // waiting warning: what follows once the store takes the call.
    int Commit(const std::function<StoreResult()>& attempt, const char* whenTakes);

    const HostOptions& m_options;
    ILogStore* m_pStore;
    std::function<bool()> m_stopRequested;
    std::chrono::system_clock::time_point m_nextMaintenance{};
    uint64_t m_nDeleteSlice = kDefaultDeleteSlice;
    std::string m_strDeletingBefore;  // the deletion under way, in slices: the logs received before this
    uint64_t m_nDeletedLogs = 0, m_nRemovedFiles = 0;  // what its slices deleted so far
    CJsonLineWriter& m_writer;
    CImageFolder* m_pImages;
    std::FILE* m_pErrors;
    HostCounts m_counts;
    CUtcTimeText m_receivedText;  // the logs' time received, written once a millisecond
    std::string m_strLastError;
    bool m_bFrames = false;
    // Taken in on this thread; a log handed to the store ahead is its thread's until FinishAhead (a deque,
    // so that taking in more moves none).
    std::deque<PendingLog> m_pending;
    size_t m_nAhead = 0;  // the logs of m_pending handed to the store ahead
    size_t m_nStoreAheadFrom = kDefaultStoreAheadFrom;
    std::vector<std::string> m_lines;  // the frame's lines, on their way to the writer
    bool m_bLinesMade = false;         // m_lines are those of m_pending's logs as they were committed
    std::vector<KeptLog> m_unnamed;    // kept logs from m_nFirstUnnamed on wait for their frame's end
    size_t m_nFirstUnnamed = 0;
    std::function<void(const HostEvent&, int64_t, bool, double)> m_logKept;
    CStoreAhead m_ahead;  // last: its thread ends before the rest goes
};

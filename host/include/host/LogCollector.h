// What the host does with each event of the control: store it, write its line, say how to answer it.
#pragma once

#include <host/HostEvent.h>
#include <host/HostOptions.h>
#include <host/ImageFiles.h>
#include <host/JsonLineWriter.h>
#include <host/LogStore.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// The event names and parameter names of the control's event interface that the host acts upon.
extern const char kEventGLogData[];
extern const char kEventGLogDataExtend[];
extern const char kEventGLogText[];
extern const char kEventGLogTextAndImage[];
extern const char kEventGLogTextOnDoorOpen[];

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

class CLogCollector {
  public:
    // store and images may be null (--no-db, no --images); diagnostics go to errors.
    CLogCollector(const HostOptions& options, ILogStore* store, CJsonLineWriter& writer, CImageFolder* images,
                  std::FILE* errors);

    // Handles one event: commits its log (unless the database holds it already), writes its line and fills
    // the reply to send. While the store waits (a lock, a lost server) the call waits with it, warning on
    // standard error. HANDLE_DONE, or a reason in LastError() why the log must not be acknowledged (it
    // could not be committed, or without a database its line could not be written).
    int HandleEvent(const HostEvent& event, ReplyRequest& reply);

    // Asked between tries while the store waits: true ends the wait with HANDLE_STOPPED.
    void SetStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    // Checks the store before the host listens, waiting while it is busy. 0, or 1 with LastError().
    int CheckStore();

    // With --keep-days, deletes the logs that aged out, and their image files: at the first call, then once
    // a day. Cheap to call often.
    void MaintainStore(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // Tells the collector what the reply method returned (0 is success).
    void ReplyDone(const ReplyRequest& reply, long result);

    const HostCounts& Counts() const { return m_counts; }
    // "lumaro-host: received 3 general logs, 1 text log, 0 text-and-image logs, 0 door-open logs (1
    // duplicate)"
    std::string Summary() const;
    const std::string& LastError() const { return m_strLastError; }

  private:
    int HandleGLog(const HostEvent& event);
    int HandleTextLog(const HostEvent& event, TextLogKind kind, ReplyRequest& reply);
    int WriteLine(const HostEvent& event, const JsonLineExtras& extras);
    int WriteImageFile(TextLogEntry& log, const std::vector<unsigned char>& bytes);
    // Makes the call until it gives more than STORE_WAIT, or the host is told to stop.
    int Commit(const std::function<StoreResult()>& attempt);

    const HostOptions& m_options;
    ILogStore* m_pStore;
    std::function<bool()> m_stopRequested;
    std::chrono::system_clock::time_point m_nextMaintenance{};
    CJsonLineWriter& m_writer;
    CImageFolder* m_pImages;
    std::FILE* m_pErrors;
    HostCounts m_counts;
    std::string m_strLastError;
};

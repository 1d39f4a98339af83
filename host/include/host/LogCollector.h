// What the host does with each event of the control: store it, write its line, say how to answer it.
#pragma once

#include <host/HostEvent.h>
#include <host/HostOptions.h>
#include <host/ImageFiles.h>
#include <host/JsonLineWriter.h>
#include <host/LogStore.h>

#include <cstdint>
#include <cstdio>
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

class CLogCollector {
  public:
    // store and images may be null (--no-db, no --images); diagnostics go to errors.
    CLogCollector(const HostOptions& options, CLogStore* store, CJsonLineWriter& writer, CImageFolder* images,
                  std::FILE* errors);

    // Handles one event: commits its log (unless the database holds it already), writes its line and fills
    // the reply to send. 0 when done; non-zero when the log could not be committed (without a database:
    // its line could not be written), with the reason in LastError(): the host must then stop without
    // letting the log be acknowledged.
    int HandleEvent(const HostEvent& event, ReplyRequest& reply);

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

    const HostOptions& m_options;
    CLogStore* m_pStore;
    CJsonLineWriter& m_writer;
    CImageFolder* m_pImages;
    std::FILE* m_pErrors;
    HostCounts m_counts;
    std::string m_strLastError;
};

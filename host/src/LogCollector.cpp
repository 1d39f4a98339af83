#include <host/LogCollector.h>

#include <host/TimeText.h>

#include <cerrno>
#include <chrono>
#include <cstring>

const char kEventGLogData[] = "OnReceiveGLogData";
const char kEventGLogDataExtend[] = "OnReceiveGLogDataExtend";
const char kEventGLogText[] = "OnReceiveGLogText";
const char kEventGLogTextAndImage[] = "OnReceiveGLogTextAndImage";
const char kEventGLogTextOnDoorOpen[] = "OnReceiveGLogTextOnDoorOpen";

namespace {

const char kImageArgument[] = "astrLogImage";

std::string Plural(uint64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

CLogCollector::CLogCollector(const HostOptions& options, CLogStore* store, CJsonLineWriter& writer,
                             CImageFolder* images, std::FILE* errors)
    : m_options(options), m_pStore(store), m_writer(writer), m_pImages(images), m_pErrors(errors) {}

int CLogCollector::HandleEvent(const HostEvent& event, ReplyRequest& reply) {
    reply = ReplyRequest();
    const std::string& name = event.strName;
    if (name == kEventGLogDataExtend)
        return HandleGLog(event);
    if (name == kEventGLogText)
        return HandleTextLog(event, TEXT_LOG_TEXT, reply);
    if (name == kEventGLogTextAndImage)
        return HandleTextLog(event, TEXT_LOG_TEXT_AND_IMAGE, reply);
    if (name == kEventGLogTextOnDoorOpen)
        return HandleTextLog(event, TEXT_LOG_DOOR_OPEN, reply);
    // OnReceiveGLogData carries the same log as the OnReceiveGLogDataExtend that follows it.
    if (m_options.bAllEvents)
        return WriteLine(event, JsonLineExtras());
    return 0;
}

int CLogCollector::HandleGLog(const HostEvent& event) {
    ++m_counts.nGLogs;
    JsonLineExtras extras;
    if (m_pStore) {
        GLogEntry log;
        log.strReceivedUtc = FormatUtcTime(std::chrono::system_clock::now());
        log.strRootIP = event.TextOf("astrRootIP");
        log.strDeviceIP = event.TextOf("astrDeviceIP");
        log.nDevicePort = event.IntegerOf("anDevicePort");
        log.nDeviceID = event.IntegerOf("anDeviceID");
        log.nEnrollNumber = event.IntegerOf("anSEnrollNumber");
        log.nVerifyMode = event.IntegerOf("anVerifyMode");
        log.nInOutMode = event.IntegerOf("anInOutMode");
        log.dtLogDate = event.DateOf("anLogDate");
        FormatOleDate(log.dtLogDate, log.strLogDate);
        log.strSerialNo = event.TextOf("astrSerialNo");
        if (m_pStore->StoreGLog(log, extras.bDuplicate) != 0) {
            m_strLastError = m_pStore->LastError();
            return 1;
        }
        if (extras.bDuplicate)
            ++m_counts.nDuplicates;
    }
    return WriteLine(event, extras);
}

int CLogCollector::HandleTextLog(const HostEvent& event, TextLogKind kind, ReplyRequest& reply) {
    switch (kind) {
        case TEXT_LOG_TEXT:
            ++m_counts.nTextLogs;
            break;
        case TEXT_LOG_TEXT_AND_IMAGE:
            ++m_counts.nTextImageLogs;
            break;
        case TEXT_LOG_DOOR_OPEN:
            ++m_counts.nDoorOpenLogs;
            break;
    }
    TextLogEntry log;
    log.strReceivedUtc = FormatUtcTime(std::chrono::system_clock::now());
    log.kind = kind;
    log.strClientIP = event.TextOf("astrClientIP");
    log.nClientPort = event.IntegerOf("anClientPort");
    log.strLogText = event.TextOf("astrLogText");
    // The control gives the image as hexadecimal text, empty when there is none. Text that is not
    // hexadecimal is kept as it came, and no file is made of it.
    const std::string hex = kind == TEXT_LOG_TEXT ? std::string() : event.TextOf(kImageArgument);
    log.bHasImage = !hex.empty();
    bool decoded = log.bHasImage && DecodeHexText(hex, log.image);
    if (log.bHasImage && !decoded)
        log.image.assign(hex.begin(), hex.end());
    const bool writeFile = decoded && m_pImages;

    JsonLineExtras extras;
    if (m_pStore) {
        std::function<int(TextLogEntry&)> makeFile;
        if (writeFile)
            makeFile = [this](TextLogEntry& entry) { return WriteImageFile(entry, entry.image); };
        if (m_pStore->StoreTextLog(log, extras.bDuplicate, makeFile) != 0) {
            m_strLastError = m_pStore->LastError();
            return 1;
        }
        if (extras.bDuplicate)
            ++m_counts.nDuplicates;
    } else if (writeFile) {
        WriteImageFile(log, log.image);
    }
    extras.strImageFile = log.strImageFile;
    if (WriteLine(event, extras) != 0)
        return 1;

    const std::optional<std::string>& text = kind == TEXT_LOG_TEXT             ? m_options.strReplyV1
                                             : kind == TEXT_LOG_TEXT_AND_IMAGE ? m_options.strReplyV2
                                                                               : m_options.strReplyV3;
    if (text) {
        reply.bReply = true;
        reply.strMethod = kind == TEXT_LOG_TEXT             ? "SendRtLogResponseV1"
                          : kind == TEXT_LOG_TEXT_AND_IMAGE ? "SendResponse"
                                                            : "SendRtLogResponseV3";
        reply.strClientIP = log.strClientIP;
        reply.nClientPort = log.nClientPort;
        reply.strText = *text;
    }
    return 0;
}

int CLogCollector::WriteImageFile(TextLogEntry& log, const std::vector<unsigned char>& bytes) {
    std::string path, error;
    // A file that cannot be written leaves the image in the line and the database; the log is not lost.
    if (m_pImages->Write(TextLogKindName(log.kind), bytes, path, error) == 0)
        log.strImageFile = path;
    else
        std::fprintf(m_pErrors, "lumaro-host: %s\n", error.c_str());
    return 0;
}

int CLogCollector::WriteLine(const HostEvent& event, const JsonLineExtras& extras) {
    int result = m_writer.Write(event, extras);
    if (result == 0)
        return 0;
    // With a database the line only reports the log. Without one the line is all that keeps it: the log
    // must not be acknowledged.
    if (m_pStore) {
        std::fprintf(m_pErrors, "lumaro-host: cannot write to standard output (%s)\n", std::strerror(result));
        return 0;
    }
    m_strLastError = result == ECANCELED
                         ? std::string("stopping before the line was written")
                         : "cannot write to standard output (" + std::string(std::strerror(result)) + ")";
    return 1;
}

void CLogCollector::ReplyDone(const ReplyRequest& reply, long result) {
    if (result == 0)
        return;
    ++m_counts.nFailedReplies;
    std::fprintf(m_pErrors, "lumaro-host: %s to %s:%lld returned %ld\n", reply.strMethod.c_str(),
                 reply.strClientIP.c_str(), static_cast<long long>(reply.nClientPort), result);
}

HostCounts& HostCounts::operator+=(const HostCounts& other) {
    nGLogs += other.nGLogs;
    nTextLogs += other.nTextLogs;
    nTextImageLogs += other.nTextImageLogs;
    nDoorOpenLogs += other.nDoorOpenLogs;
    nDuplicates += other.nDuplicates;
    nFailedReplies += other.nFailedReplies;
    return *this;
}

std::string DescribeCounts(const HostCounts& counts, bool bDuplicates) {
    std::string text = Plural(counts.nGLogs, "general log") + ", " + Plural(counts.nTextLogs, "text log") +
                       ", " + Plural(counts.nTextImageLogs, "text-and-image log") + ", " +
                       Plural(counts.nDoorOpenLogs, "door-open log");
    if (bDuplicates)
        text += " (" + Plural(counts.nDuplicates, "duplicate") + ")";
    if (counts.nFailedReplies)
        text += ", " + Plural(counts.nFailedReplies, "failed reply");
    return text;
}

std::string CLogCollector::Summary() const {
    return "lumaro-host: received " + DescribeCounts(m_counts, m_pStore != nullptr);
}

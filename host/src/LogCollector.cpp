#include <host/LogCollector.h>

#include <host/TimeText.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

const char kEventGLogData[] = "OnReceiveGLogData";
const char kEventGLogDataExtend[] = "OnReceiveGLogDataExtend";
const char kEventGLogText[] = "OnReceiveGLogText";
const char kEventGLogTextAndImage[] = "OnReceiveGLogTextAndImage";
const char kEventGLogTextOnDoorOpen[] = "OnReceiveGLogTextOnDoorOpen";
const char kEventFrameDelivered[] = "OnFrameDelivered";

namespace {

const char kImageArgument[] = "astrLogImage";

// For each store, the collector whose store ahead holds its transaction: the collectors of one store (one
// per port) take turns on one thread, and a hand-off that never came to an end must not leave its
// transaction to the next collector's logs.
std::mutex g_aheadMutex;
std::map<const ILogStore*, CLogCollector*> g_aheadOwners;

CLogCollector* AheadOwner(const ILogStore* store) {
    std::lock_guard<std::mutex> hold(g_aheadMutex);
    auto found = g_aheadOwners.find(store);
    return found == g_aheadOwners.end() ? nullptr : found->second;
}

void SetAheadOwner(const ILogStore* store, CLogCollector* owner) {
    std::lock_guard<std::mutex> hold(g_aheadMutex);
    if (owner)
        g_aheadOwners[store] = owner;
    else
        g_aheadOwners.erase(store);
}

std::string Plural(uint64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// While the store waits: the first try again soon, then less often.
constexpr auto kFirstRetry = std::chrono::milliseconds(50);
constexpr auto kLongestRetry = std::chrono::seconds(2);
// How often a wait that repeats its warning says it again.
constexpr auto kWaitWarningEvery = std::chrono::seconds(5);
// How often the stop check is asked while a retry is pending.
constexpr auto kStopCheckEvery = std::chrono::milliseconds(50);

}  // namespace

CLogCollector::CLogCollector(const HostOptions& options, ILogStore* store, CJsonLineWriter& writer,
                             CImageFolder* images, std::FILE* errors)
    : m_options(options), m_pStore(store), m_writer(writer), m_pImages(images), m_pErrors(errors) {}

CLogCollector::~CLogCollector() {
    SettleAhead();
}

int CLogCollector::HandleEvent(HostEvent event, ReplyRequest& reply) {
    reply = ReplyRequest();
    // The control's hand-off that kept these logs is over and never named their connections: they are
    // given before the logs of the next one.
    if (m_nFirstUnnamed < m_unnamed.size())
        GiveUpNaming();
    const std::string& name = event.strName;
    if (name == kEventGLogDataExtend) {
        TakeGLog(std::move(event));
    } else if (name == kEventGLogText) {
        TakeTextLog(std::move(event), TEXT_LOG_TEXT);
    } else if (name == kEventGLogTextAndImage) {
        TakeTextLog(std::move(event), TEXT_LOG_TEXT_AND_IMAGE);
    } else if (name == kEventGLogTextOnDoorOpen) {
        TakeTextLog(std::move(event), TEXT_LOG_DOOR_OPEN);
    } else if (m_options.bAllEvents) {
        // OnReceiveGLogData carries the same log as the OnReceiveGLogDataExtend that follows it: a line only.
        PendingLog& line = m_pending.emplace_back();
        line.event = std::move(event);
    } else {
        return HANDLE_DONE;
    }
    if (m_bFrames) {
        StoreAhead();
        return HANDLE_DONE;
    }
    // Without frames each log is a frame of its own.
    std::vector<ReplyRequest> replies;
    const int result = EndFrame(replies);
    if (!replies.empty())
        reply = std::move(replies.front());
    return result;
}

void CLogCollector::TakeGLog(HostEvent&& taken) {
    ++m_counts.nGLogs;
    PendingLog& pending = m_pending.emplace_back();
    pending.what = PendingLog::GENERAL;
    pending.event = std::move(taken);
    const HostEvent& event = pending.event;
    pending.received = std::chrono::steady_clock::now();
    if (!m_pStore)
        return;
    GLogEntry& log = pending.glog;
    log.strReceivedUtc = m_receivedText.Format(std::chrono::system_clock::now());
    log.strRootIP = event.TextOf("astrRootIP");
    log.strDeviceIP = event.TextOf("astrDeviceIP");
    log.nDevicePort = event.IntegerOf("anDevicePort");
    log.nDeviceID = event.IntegerOf("anDeviceID");
    log.nEnrollNumber = event.IntegerOf("anSEnrollNumber");
    log.nVerifyMode = event.IntegerOf("anVerifyMode");
    log.nInOutMode = event.IntegerOf("anInOutMode");
    log.dtLogDate = event.DateOf("anLogDate");
    // A record whose date is no date carries 0.0; it is stored without one.
    if (log.dtLogDate == 0.0 || !FormatOleDate(log.dtLogDate, log.strLogDate)) {
        log.dtLogDate = 0.0;
        log.strLogDate.clear();
    }
    log.strSerialNo = event.TextOf("astrSerialNo");
    log.nListenPort = event.nListenPort;
}

void CLogCollector::TakeTextLog(HostEvent&& taken, TextLogKind kind) {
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
    PendingLog& pending = m_pending.emplace_back();
    pending.what = PendingLog::TEXT;
    pending.event = std::move(taken);
    const HostEvent& event = pending.event;
    pending.received = std::chrono::steady_clock::now();
    TextLogEntry& log = pending.text;
    log.strReceivedUtc = m_receivedText.Format(std::chrono::system_clock::now());
    log.kind = kind;
    log.strClientIP = event.TextOf("astrClientIP");
    log.nClientPort = event.IntegerOf("anClientPort");
    log.strLogText = event.TextOf("astrLogText");
    log.nListenPort = event.nListenPort;
    // The control gives the image as hexadecimal text, empty when there is none. Text that is not
    // hexadecimal is kept as it came, and no file is made of it.
    const std::string hex = kind == TEXT_LOG_TEXT ? std::string() : event.TextOf(kImageArgument);
    log.bHasImage = !hex.empty();
    bool decoded = log.bHasImage && DecodeHexText(hex, log.image);
    if (log.bHasImage && !decoded)
        log.image.assign(hex.begin(), hex.end());
    pending.bWriteFile = decoded && m_pImages;
    log.bImageInDbToo = m_options.bImagesInDb;
}

StoreResult CLogCollector::StoreOne(PendingLog& pending) {
    pending.extras.bDuplicate = false;
    StoreResult result = STORE_OK;
    if (pending.what == PendingLog::GENERAL) {
        result = m_pStore->StoreGLog(pending.glog, pending.extras.bDuplicate);
    } else if (pending.what == PendingLog::TEXT) {
        TextLogEntry& log = pending.text;
        // The file is written once, however often the frame is tried; a try that found the log stored
        // already named that copy's file, which the next try must not take for its own.
        log.strImageFile = pending.strWritten;
        std::function<int(TextLogEntry&)> makeFile;
        if (pending.bWriteFile)
            makeFile = [this, &pending](TextLogEntry& entry) {
                if (pending.strWritten.empty()) {
                    WriteImageFile(entry, entry.image);
                    pending.strWritten = entry.strImageFile;
                }
                entry.strImageFile = pending.strWritten;
                return 0;
            };
        result = m_pStore->StoreTextLog(log, pending.extras.bDuplicate, makeFile);
    }
    if (result != STORE_OK)
        m_pStore->AbandonFrame();
    return result;
}

StoreResult CLogCollector::StoreFrame() {
    ClaimStore();
    StoreResult result = m_pStore->BeginFrame();
    if (result != STORE_OK)
        return result;
    for (PendingLog& pending : m_pending)
        if ((result = StoreOne(pending)) != STORE_OK)
            return result;
    // Every log is told (a duplicate or not) before the commit, as in FinishAhead.
    if ((result = m_pStore->FinishStoring()) != STORE_OK) {
        m_pStore->AbandonFrame();
        return result;
    }
    return m_pStore->CommitFrame();
}

void CLogCollector::StoreAhead() {
    // A device's lone frame is stored at its end on this thread, where handing it over would cost more
    // than it saves.
    if (!m_pStore || m_nStoreAheadFrom == 0 || m_pending.size() < m_nStoreAheadFrom)
        return;
    if (m_nAhead == 0) {
        ClaimStore();
        SetAheadOwner(m_pStore, this);
        m_ahead.Add([this] { return m_pStore->BeginFrame(); });
    }
    for (; m_nAhead < m_pending.size(); ++m_nAhead) {
        PendingLog* pending = &m_pending[m_nAhead];
        m_ahead.Add([this, pending] { return StoreOne(*pending); });
    }
}

StoreResult CLogCollector::FinishAhead() {
    m_nAhead = 0;
    // The lines below tell which logs were duplicates: the store tells all before the commit begins.
    m_ahead.Add([this] {
        const StoreResult told = m_pStore->FinishStoring();
        if (told != STORE_OK)
            m_pStore->AbandonFrame();
        return told;
    });
    StoreResult result = m_ahead.Finish();
    if (result == STORE_OK) {
        // Every log is in: the thread commits while this one makes the lines, which tell what the store
        // found (a duplicate, an image's file) and are written only once the commit holds.
        m_ahead.Add([this] { return m_pStore->CommitFrame(); });
        FormatLines();
        result = m_ahead.Finish();
        if (result != STORE_OK)
            m_bLinesMade = false;
    }
    SetAheadOwner(m_pStore, nullptr);
    return result;
}

void CLogCollector::ClaimStore() {
    CLogCollector* owner = AheadOwner(m_pStore);
    if (owner && owner != this)
        owner->SettleAhead();
}

void CLogCollector::SettleAhead() {
    if (!m_ahead.Open())
        return;
    m_nAhead = 0;
    if (m_ahead.Finish() == STORE_OK)
        m_pStore->AbandonFrame();  // a failed step ended it already
    SetAheadOwner(m_pStore, nullptr);
}

void CLogCollector::RemoveUnusedImageFiles(bool bCommitted) {
    for (const PendingLog& pending : m_pending) {
        // A file that no committed row names: the frame failed, or the log was stored already (another
        // host got it first) with a file of its own.
        if (pending.strWritten.empty() || (bCommitted && pending.text.strImageFile == pending.strWritten))
            continue;
        std::error_code ignored;
        std::filesystem::remove(pending.strWritten, ignored);
    }
}

int CLogCollector::EndFrame(std::vector<ReplyRequest>& replies, int64_t nFramePort, int64_t nFrameLogs) {
    const int kept = KeepPending(replies);
    // A failed commit names no log: those kept before it are not this frame's.
    if (kept == HANDLE_DONE)
        NameKeptLogs(nFramePort, nFrameLogs);
    return kept;
}

int CLogCollector::EndFrame(std::vector<ReplyRequest>& replies) {
    const int kept = KeepPending(replies);
    NameKeptLogs(0, INT64_MAX);
    return kept;
}

void CLogCollector::NameKeptLogs(int64_t port, int64_t logs) {
    for (; logs > 0 && m_nFirstUnnamed < m_unnamed.size(); --logs) {
        const KeptLog& log = m_unnamed[m_nFirstUnnamed++];
        if (m_logKept)
            m_logKept(log.event, port, log.bDuplicate, log.dSeconds);
    }
    if (m_nFirstUnnamed == m_unnamed.size()) {
        m_unnamed.clear();
        m_nFirstUnnamed = 0;
    }
}

int CLogCollector::KeepPending(std::vector<ReplyRequest>& replies) {
    replies.clear();
    if (m_pending.empty())
        return HANDLE_DONE;
    if (m_pStore) {
        // The first try is the store ahead's, when it had the logs; a try again stores them all anew.
        bool ahead = m_ahead.Open();
        const int committed = Commit(
            [this, &ahead] {
                if (!ahead)
                    return StoreFrame();
                ahead = false;
                return FinishAhead();
            },
            "the log is acknowledged once it is stored");
        RemoveUnusedImageFiles(committed == HANDLE_DONE);
        if (committed != HANDLE_DONE) {
            m_pending.clear();
            return committed;
        }
    } else {
        for (PendingLog& pending : m_pending)
            if (pending.bWriteFile)
                WriteImageFile(pending.text, pending.text.image);
    }
    if (WriteLines() != 0) {
        m_pending.clear();
        return HANDLE_FAILED;
    }
    const auto now = std::chrono::steady_clock::now();
    for (PendingLog& pending : m_pending) {
        if (pending.what == PendingLog::LINE_ONLY)
            continue;
        if (pending.extras.bDuplicate)
            ++m_counts.nDuplicates;
        KeptLog& kept = m_unnamed.emplace_back();
        kept.event = std::move(pending.event);
        kept.bDuplicate = pending.extras.bDuplicate;
        kept.dSeconds = std::chrono::duration<double>(now - pending.received).count();
        if (pending.what != PendingLog::TEXT)
            continue;
        const TextLogKind kind = pending.text.kind;
        const std::optional<std::string>& text = kind == TEXT_LOG_TEXT             ? m_options.strReplyV1
                                                 : kind == TEXT_LOG_TEXT_AND_IMAGE ? m_options.strReplyV2
                                                                                   : m_options.strReplyV3;
        if (!text)
            continue;
        ReplyRequest& reply = replies.emplace_back();
        reply.bReply = true;
        reply.strMethod = kind == TEXT_LOG_TEXT             ? "SendRtLogResponseV1"
                          : kind == TEXT_LOG_TEXT_AND_IMAGE ? "SendResponse"
                                                            : "SendRtLogResponseV3";
        reply.strClientIP = pending.text.strClientIP;
        reply.nClientPort = pending.text.nClientPort;
        reply.strText = *text;
    }
    m_pending.clear();
    return HANDLE_DONE;
}

int CLogCollector::LineFailed(int error) {
    // With a database a line only reports its log, and a line that fails is said and passed over.
    // Without one the line is all that keeps the log: it must not be acknowledged.
    const std::string message = "cannot write to standard output (" + std::string(std::strerror(error)) + ")";
    if (m_pStore) {
        std::fprintf(m_pErrors, "lumaro-host: %s\n", message.c_str());
        return 0;
    }
    m_strLastError = error == ECANCELED ? std::string("stopping before the line was written") : message;
    return 1;
}

int CLogCollector::FormatLines() {
    m_lines.clear();
    m_bLinesMade = false;
    for (PendingLog& pending : m_pending) {
        if (pending.what == PendingLog::TEXT)
            pending.extras.strImageFile = pending.text.strImageFile;
        std::string line = FormatEventLine(pending.event, pending.extras);
        if (line.empty()) {
            if (LineFailed(ENOMEM) != 0)
                return 1;
            continue;
        }
        line += '\n';
        m_lines.push_back(std::move(line));
    }
    m_bLinesMade = true;
    return 0;
}

int CLogCollector::WriteLines() {
    // Lines made while the store committed are the ones to write; after another try they are made anew.
    if (!m_bLinesMade && FormatLines() != 0)
        return 1;
    m_bLinesMade = false;
    const int result = m_writer.WriteLines(m_lines);
    return result == 0 ? 0 : LineFailed(result);
}

int CLogCollector::Commit(const std::function<StoreResult()>& attempt, const char* whenTakes) {
    StoreResult result = attempt();
    if (result == STORE_WAIT) {
        const auto began = std::chrono::steady_clock::now();
        auto warned = began - kWaitWarningEvery;
        bool said = false;
        auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFirstRetry);
        while (result == STORE_WAIT) {
            const auto now = std::chrono::steady_clock::now();
            if (!said || (m_pStore->RepeatsWaitWarning() && now - warned >= kWaitWarningEvery)) {
                std::fprintf(m_pErrors, "lumaro-host: warning: waiting for the database (%s); %s\n",
                             m_pStore->LastError().c_str(), whenTakes);
                std::fflush(m_pErrors);
                warned = now;
                said = true;
            }
            for (auto slept = std::chrono::steady_clock::duration::zero(); slept < delay;
                 slept += kStopCheckEvery) {
                if (m_stopRequested && m_stopRequested()) {
                    m_strLastError = "stopped while waiting for the database: " + m_pStore->LastError();
                    return HANDLE_STOPPED;
                }
                std::this_thread::sleep_for(kStopCheckEvery);
            }
            delay = std::min<std::chrono::steady_clock::duration>(delay * 2, kLongestRetry);
            result = attempt();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::fprintf(m_pErrors, "lumaro-host: the database takes logs again after %.1f s\n", seconds);
        std::fflush(m_pErrors);
    }
    if (result != STORE_OK) {
        m_strLastError = m_pStore->LastError();
        return HANDLE_FAILED;
    }
    return HANDLE_DONE;
}

int CLogCollector::CheckStore() {
    if (!m_pStore)
        return 0;
    ClaimStore();
    // At the start no log is in hand yet: what waits is the listening.
    const int checked =
        Commit([this] { return m_pStore->Check(); }, "the host listens once it can store logs");
    return checked == HANDLE_DONE ? 0 : 1;
}

bool CLogCollector::MaintainStore(std::chrono::system_clock::time_point now) {
    // A hand-off's logs in a store ahead hold the store's transaction: the old logs go once they are
    // committed, and what the store has to say is asked once no other thread uses it.
    if (!m_pStore || AheadOwner(m_pStore))
        return false;
    if (const std::string notice = m_pStore->TakeNotice(); !notice.empty())
        std::fprintf(m_pErrors, "lumaro-host: warning: %s\n", notice.c_str());
    if (m_options.nKeepDays <= 0)
        return false;
    if (m_strDeletingBefore.empty()) {
        if (now < m_nextMaintenance)
            return false;
        // Days back past 1970 (soon past what the clock's nanoseconds can count, which would wrap into the
        // future and take every log) reach before any log the host received: nothing is that old.
        const std::chrono::hours keep = std::chrono::hours(24) * m_options.nKeepDays;
        if (keep >= std::chrono::duration_cast<std::chrono::hours>(now.time_since_epoch())) {
            m_nextMaintenance = now + std::chrono::hours(24);
            return false;
        }
        m_strDeletingBefore = FormatUtcTime(now - keep);
        m_nDeletedLogs = m_nRemovedFiles = 0;
    }
    uint64_t deleted = 0;
    bool more = false;
    std::vector<std::string> files;
    StoreResult result =
        m_pStore->DeleteReceivedBefore(m_strDeletingBefore, m_nDeleteSlice, deleted, files, more);
    if (result == STORE_OK) {
        m_nDeletedLogs += deleted;
        // The rows are gone first, so that no row ever names a file that is gone.
        for (const std::string& file : files) {
            std::error_code error;
            if (std::filesystem::remove(file, error))
                ++m_nRemovedFiles;
        }
        if (more)
            return true;
    }
    const std::string before = std::move(m_strDeletingBefore);
    m_strDeletingBefore.clear();
    if (m_nDeletedLogs)
        std::fprintf(m_pErrors, "lumaro-host: deleted %s received before %s (%s)\n",
                     Plural(m_nDeletedLogs, "log").c_str(), before.c_str(),
                     Plural(m_nRemovedFiles, "image file").c_str());
    if (result != STORE_OK) {
        // Nothing is lost by deleting later: a busy store is tried again in a minute, a failure in an hour.
        std::fprintf(m_pErrors, "lumaro-host: warning: cannot delete the logs received before %s: %s\n",
                     before.c_str(), m_pStore->LastError().c_str());
        m_nextMaintenance = now + (result == STORE_WAIT ? std::chrono::minutes(1) : std::chrono::hours(1));
        return false;
    }
    m_nextMaintenance = now + std::chrono::hours(24);
    return false;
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

void CLogCollector::ReplyDone(const ReplyRequest& reply, long result) {
    if (result == 0)
        return;
    ++m_counts.nFailedReplies;
    std::fprintf(m_pErrors, "lumaro-host: %s to %s:%lld returned %ld\n", reply.strMethod.c_str(),
                 reply.strClientIP.c_str(), static_cast<long long>(reply.nClientPort), result);
}

void CountKeptLog(CSiteStatus& status, const HostEvent& event, int64_t nFramePort, bool bDuplicate,
                  double seconds, CSiteStatus::Time now) {
    const std::string& name = event.strName;
    SiteLogKind kind;
    if (name == kEventGLogDataExtend)
        kind = SITE_LOG_GENERAL;
    else if (name == kEventGLogText)
        kind = SITE_LOG_TEXT;
    else if (name == kEventGLogTextAndImage)
        kind = SITE_LOG_TEXT_AND_IMAGE;
    else if (name == kEventGLogTextOnDoorOpen)
        kind = SITE_LOG_DOOR_OPEN;
    else
        return;
    const bool general = kind == SITE_LOG_GENERAL;
    status.LogReceived(event.nListenPort, kind, event.TextOf(general ? "astrRootIP" : "astrClientIP"),
                       general ? nFramePort : event.IntegerOf("anClientPort"), event.TextOf("astrSerialNo"),
                       bDuplicate, seconds, now);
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

#include <host/WalCheckpointer.h>

// SQLite from Debian's libsqlite3-dev; the Windows build has no local store.
#ifdef LUMARO_HAVE_SQLITE
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// What a round copies with the writer held back at most, in pages, an eighth of the start size: the rest
// of the log is copied while the writer goes on, in a few passes, each of which leaves what the writer
// added during it.
constexpr int kHeldBackPages = CWalCheckpointer::kDefaultStartPages / 8;
constexpr int kPassesWhileWriting = 4;
// A round that could not let the log start again (another program reading an old snapshot, or copying
// the log back itself) is tried again after this, not at every commit.
constexpr auto kRetryAfter = std::chrono::milliseconds(100);

// Waits for readers (and for a writer's transaction that the copy did not wait for), in sleeps of 0.1 ms,
// and gives up after 20 ms of them: the writer, held back meanwhile, must not wait longer for a copy.
int ShortBusyWait(void*, int count) {
    if (count >= 200)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 1;
}

}  // namespace

bool CWalCheckpointer::Start(const std::string& path, std::string& error) {
    Stop();
    m_nFailures = 0;
    m_bFailed = false;
    m_pFailureReason = "";
    int result = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    if (result != SQLITE_OK) {
        error = "cannot open " + path +
                " to copy its log back: " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(result));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    // A connection finds the database in WAL mode when it first reads it. Another program may hold the
    // database for a moment then (it copies the log back itself, or rebuilds the log's index): the first
    // read waits as the writer's statements do, so that a passing lock does not leave the copy to the
    // writer for the whole run.
    sqlite3_busy_timeout(m_db, 1000);
    std::string mode;
    sqlite3_stmt* query = nullptr;
    result = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK &&
        (result = sqlite3_prepare_v2(m_db, "PRAGMA journal_mode", -1, &query, nullptr)) == SQLITE_OK) {
        result = sqlite3_step(query);
        if (result == SQLITE_ROW && sqlite3_column_text(query, 0))
            mode = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        result = result == SQLITE_ROW ? SQLITE_OK : result;
    }
    sqlite3_finalize(query);
    if (result != SQLITE_OK || mode != "wal") {
        error = "cannot copy the log of " + path +
                " back: " + (result != SQLITE_OK ? sqlite3_errmsg(m_db) : "the database is not in WAL mode");
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    // The copy flushes the log to the disk before it and the database after it, whatever this build of
    // SQLite does by default: the log may begin again only once what it held is in the database for good.
    sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_busy_handler(m_db, ShortBusyWait, nullptr);
    m_bStop = false;
    m_bPending = false;
    m_bSignalled = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CWalCheckpointer::Stop() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_one();
        m_parked.notify_one();
        m_thread.join();
    }
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void CWalCheckpointer::OnCommit(int nLogPages) {
    if (nLogPages < m_nStartPages || m_bSignalled.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bPending = true;
    }
    m_wake.notify_one();
}

void CWalCheckpointer::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bPending || m_bStop; });
        if (m_bStop)
            return;
        m_bPending = false;
        lock.unlock();
        const uint64_t restarts = m_nRestarts.load();
        CopyBack();
        lock.lock();
        if (m_nRestarts.load() == restarts && m_wake.wait_for(lock, kRetryAfter, [this] { return m_bStop; }))
            return;
        // Commits from here on may set the next round going.
        m_bSignalled = false;
    }
}

void CWalCheckpointer::CopyBack() {
    int nLog = 0;
    int nCopied = 0;
    int nCopiedBefore = -1;
    for (int pass = 0; pass < kPassesWhileWriting; ++pass) {
        if (!Succeeds(sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &nLog, &nCopied)))
            return;
        if (nLog - nCopied <= std::max(1, std::min(kHeldBackPages, m_nStartPages / 8)))
            break;
        // A pass that copied nothing more: a reader of an old snapshot holds the rest back, and the writer
        // is not held for a copy that cannot end.
        if (nCopied == nCopiedBefore)
            return;
        nCopiedBefore = nCopied;
    }
    // What the passes copied into the database, and the log the writer added meanwhile, go to the disk
    // now, so that the flushes made with the writer held back find little left to write.
    SyncFile(SQLITE_FCNTL_FILE_POINTER);
    SyncFile(SQLITE_FCNTL_JOURNAL_POINTER);
    // The writer takes its lock again for every hand-off of frames, a moment after it let it go: it is
    // asked to wait before its next one. The copy takes the lock between two hand-offs, or, when a
    // transaction in progress outlasts its wait, once the writer waits (or after a second without a
    // hand-off).
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHoldWriter = true;
    }
    ++m_nHolds;
    int result = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_RESTART, &nLog, &nCopied);
    if (result == SQLITE_BUSY) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_parked.wait_for(lock, std::chrono::seconds(1), [this] { return m_bWriterParked || m_bStop; });
        }
        result = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_RESTART, &nLog, &nCopied);
    }
    if (Succeeds(result))
        ++m_nRestarts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHoldWriter = false;
    }
    m_released.notify_all();
}

bool CWalCheckpointer::Succeeds(int result) {
    if (result == SQLITE_OK) {
        m_nFailures = 0;
        return true;
    }
    // Another connection's lock passes; anything else (the disk, the file) may not, and the writer then
    // copies the log back itself rather than let it grow.
    if (result != SQLITE_BUSY && result != SQLITE_LOCKED && ++m_nFailures >= kFailuresToGiveUp &&
        !m_bFailed.load()) {
        m_pFailureReason = sqlite3_errstr(result);
        m_bFailed = true;
    }
    return false;
}

void CWalCheckpointer::SyncFile(int pointerOp) {
    // The connection's own handle of the file: its flush writes what any connection wrote to it.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_db, "main", pointerOp, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr)
        file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

void CWalCheckpointer::WaitWhileHeld() {
    if (!m_bHoldWriter.load())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bWriterParked = true;
    m_parked.notify_one();
    m_released.wait_for(lock, std::chrono::seconds(1), [this] { return !m_bHoldWriter.load(); });
    m_bWriterParked = false;
}

#endif  // LUMARO_HAVE_SQLITE

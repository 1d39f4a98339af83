// Copies an SQLite database's write-ahead log back into the database on a thread of its own, so that the
// thread that commits the logs never waits for the copy or for the disk flushes that go with it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

class CWalCheckpointer {
  public:
    // The log's size, in pages, at which a commit sets the copy going: 16 MiB of 4 KiB pages.
    static constexpr int kDefaultStartPages = 4096;

    explicit CWalCheckpointer(int nStartPages = kDefaultStartPages) : m_nStartPages(nStartPages) {}
    CWalCheckpointer(const CWalCheckpointer&) = delete;
    CWalCheckpointer& operator=(const CWalCheckpointer&) = delete;
    ~CWalCheckpointer() { Stop(); }

    // Opens a connection of its own to the database at path (already in WAL mode) and starts the thread.
    // False, with the reason in error, when the connection cannot be opened or the database is not in WAL
    // mode: the writer then goes on copying the log back itself.
    bool Start(const std::string& path, std::string& error);
    // Ends the thread after the copy in progress, if any, and closes its connection.
    void Stop();
    bool Running() const { return m_db != nullptr; }

    // The writer's connection, after each of its commits, with the log's size in pages: cheap, and wakes
    // the thread only once the log has reached the start size.
    void OnCommit(int nLogPages);

    // The writer, before it begins a transaction: while the thread copies the last of the log, waits for
    // it (for a second at most), so that the log is copied whole and begins again at its start.
    void WaitWhileHeld();

    // How many times the log was copied back whole and the next commit could begin it again at its start.
    uint64_t Restarts() const { return m_nRestarts.load(); }
    // Whether the copy failed in several rounds in a row for a reason that is no lock (the disk, the
    // file): the writer should then copy the log back itself.
    bool Failed() const { return m_bFailed.load(); }
    // Once Failed: SQLite's words for the failure that made it so.
    const char* FailureReason() const { return m_pFailureReason.load(); }
    // Rounds that fail in a row before Failed.
    static constexpr int kFailuresToGiveUp = 3;

    // How many times the writer was asked to wait for the last of a copy.
    uint64_t Holds() const { return m_nHolds.load(); }

  private:
    void Run();
    // One round: copies what the log holds while the writer goes on, then the rest with the writer held
    // back for a moment, so that the log starts again instead of growing.
    void CopyBack();
    // Flushes the database file or its log (SQLITE_FCNTL_FILE_POINTER or SQLITE_FCNTL_JOURNAL_POINTER) to
    // the disk.
    void SyncFile(int pointerOp);
    // True for SQLITE_OK; counts the failures that are no lock.
    bool Succeeds(int result);

    const int m_nStartPages;
    sqlite3* m_db = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_released;  // m_bHoldWriter went false
    std::condition_variable m_parked;    // m_bWriterParked went true
    bool m_bWriterParked = false;        // the writer waits in WaitWhileHeld; under m_mutex
    bool m_bPending = false;             // under m_mutex
    bool m_bStop = false;                // under m_mutex
    std::atomic<bool> m_bSignalled{false};
    std::atomic<bool> m_bHoldWriter{false};  // changed under m_mutex
    std::atomic<uint64_t> m_nRestarts{0};
    std::atomic<uint64_t> m_nHolds{0};
    int m_nFailures = 0;  // the thread's
    std::atomic<bool> m_bFailed{false};
    std::atomic<const char*> m_pFailureReason{""};  // set before m_bFailed
};

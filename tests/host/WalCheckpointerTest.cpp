// The WAL's copy back into the database on a thread of its own: the log begins again at its start, a
// reader of another program or another program's own copy holds it back without failing a commit, and
// the store stays whole whenever the thread is stopped.
#include <host/LogStore.h>
#include <host/WalCheckpointer.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "SampleLogs.h"
#include "TempFolder.h"

namespace {

// A small start size keeps the cases quick: a frame of a few logs writes several pages.
constexpr int kStartPages = 32;
constexpr auto kDeadline = std::chrono::seconds(120);

uintmax_t WalSize(const std::string& path) {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(path + "-wal", ignored);
    return size == uintmax_t(-1) ? 0 : size;
}

// What the WAL holds at least once it has reached the start size: its header and that many frames.
constexpr uintmax_t kStartWalBytes = 32 + uintmax_t(kStartPages) * (24 + 4096);

// A connection of another program: reads, holds a snapshot open, or writes.
class CConnection {
  public:
    explicit CConnection(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
        sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    }
    ~CConnection() { sqlite3_close_v2(m_db); }
    int Execute(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
    std::string Text(const std::string& sql) {
        std::string result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return result;
    }
    long long Number(const std::string& sql) { return std::stoll("0" + Text(sql)); }
    sqlite3* Handle() const { return m_db; }

  private:
    sqlite3* m_db = nullptr;
};

// The host's store with a small start size, and what it was given to store.
class WalCheckpointerTest : public testing::TestWithParam<StoreSync> {
  protected:
    void SetUp() override { ASSERT_EQ(m_store.Open(Path(), GetParam()), 0) << m_store.LastError(); }
    std::string Path() const { return m_folder.File("logs.sqlite"); }

    // One frame of count logs, committed.
    void StoreFrame(int count = 5) {
        ASSERT_EQ(m_store.BeginFrame(), STORE_OK) << m_store.LastError();
        for (int i = 0; i < count; ++i) {
            bool duplicate = true;
            ASSERT_EQ(m_store.StoreGLog(SampleGLog(m_nStored + i), duplicate), STORE_OK)
                << m_store.LastError();
            ASSERT_FALSE(duplicate);
        }
        ASSERT_EQ(m_store.CommitFrame(), STORE_OK) << m_store.LastError();
        m_nStored += count;
    }

    // Frames until done() holds; false when the deadline passes first.
    template <class Done>
    bool StoreFramesUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            StoreFrame();
            if (testing::Test::HasFatalFailure())
                return false;
        }
        return true;
    }

    // Once the log has been copied back whole, the next commits write it from its start: a few logs, fewer
    // pages than the start size, leave the file as long as it was.
    void ExpectTheLogBeginsAgainAtItsStart() {
        const uintmax_t before = WalSize(Path());
        ASSERT_GE(before, kStartWalBytes);
        StoreFrame(1);
        StoreFrame(1);
        EXPECT_LE(WalSize(Path()), before);
    }

    // Every log stored is there, and the file is sound, as another program reads it after the host ended.
    void ExpectAllStoredAfterClose() {
        m_store.Close();
        CConnection reader(Path(), SQLITE_OPEN_READONLY);
        EXPECT_EQ(reader.Number("SELECT count(*) FROM glog"), m_nStored);
        EXPECT_EQ(reader.Text("PRAGMA quick_check"), "ok");
    }

    CTempFolder m_folder;
    CLogStore m_store{kStartPages};
    int64_t m_nStored = 0;
};

INSTANTIATE_TEST_SUITE_P(Sync, WalCheckpointerTest, testing::Values(STORE_SYNC_FULL, STORE_SYNC_NORMAL),
                         [](const testing::TestParamInfo<StoreSync>& info) {
                             return std::string(info.param == STORE_SYNC_FULL ? "Full" : "Normal");
                         });

TEST_P(WalCheckpointerTest, StreamOfFramesRestartsTheLogAgainAndAgainAndLosesNoLog) {
    ASSERT_TRUE(m_store.Checkpointer().Running());
    ASSERT_TRUE(StoreFramesUntil([this] { return m_store.Checkpointer().Restarts() >= 1; }));
    ExpectTheLogBeginsAgainAtItsStart();
    ASSERT_TRUE(StoreFramesUntil([this] { return m_store.Checkpointer().Restarts() >= 4; }));
    ExpectAllStoredAfterClose();
}

TEST_P(WalCheckpointerTest, ReaderOnAnOldSnapshotHoldsTheRestartBackButNoCommit) {
    StoreFrame(1);
    CConnection reader(Path(), SQLITE_OPEN_READONLY);
    ASSERT_EQ(reader.Execute("BEGIN"), SQLITE_OK);
    ASSERT_EQ(reader.Number("SELECT count(*) FROM glog"), 1);
    // The log cannot begin again while the reader may need its start: it grows, and every commit succeeds.
    // The rounds copy what they can and never hold the writer back for a copy that cannot end.
    const uint64_t holds = m_store.Checkpointer().Holds();
    ASSERT_TRUE(StoreFramesUntil([this] { return WalSize(Path()) >= 8 * kStartWalBytes; }));
    EXPECT_EQ(m_store.Checkpointer().Restarts(), 0u);
    EXPECT_EQ(m_store.Checkpointer().Holds(), holds);
    EXPECT_EQ(reader.Number("SELECT count(*) FROM glog"), 1);
    ASSERT_EQ(reader.Execute("COMMIT"), SQLITE_OK);
    // Once the reader is done, the next rounds copy the log back whole.
    ASSERT_TRUE(StoreFramesUntil([this] { return m_store.Checkpointer().Restarts() >= 1; }));
    ExpectTheLogBeginsAgainAtItsStart();
    EXPECT_EQ(reader.Number("SELECT count(*) FROM glog"), m_nStored);
    ExpectAllStoredAfterClose();
}

TEST_P(WalCheckpointerTest, CloseDuringARoundLeavesTheStoreWholeAndItsNextOpenCopiesAgain) {
    const struct {
        const char* what;
        bool reader;  // a reader holds the rounds back, so that they are tried again when Close comes
    } cases[] = {
        // First, on the new store: Close follows the commit that brought the log to the start size.
        {"a round set going by the last commit", false},
        {"a round held back by a reader", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CConnection reader(Path(), SQLITE_OPEN_READONLY);
            if (c.reader) {
                ASSERT_EQ(reader.Execute("BEGIN"), SQLITE_OK);
                ASSERT_EQ(reader.Number("SELECT count(*) FROM glog"), m_nStored);
            }
            // Behind the reader the log only grows.
            const uintmax_t until = c.reader ? WalSize(Path()) + 2 * kStartWalBytes : kStartWalBytes;
            ASSERT_TRUE(StoreFramesUntil([&] { return WalSize(Path()) >= until; }));
            m_store.Close();
        }
        ExpectAllStoredAfterClose();
        // The same store opened again copies the log back as before.
        ASSERT_EQ(m_store.Open(Path(), GetParam()), 0) << m_store.LastError();
        ASSERT_EQ(m_store.Check(), STORE_OK) << m_store.LastError();
        ASSERT_TRUE(m_store.Checkpointer().Running());
        const uint64_t restarts = m_store.Checkpointer().Restarts();
        ASSERT_TRUE(StoreFramesUntil([&] { return m_store.Checkpointer().Restarts() > restarts; }));
    }
    ExpectAllStoredAfterClose();
}

// A connection that commits as the store does: its commits tell the checkpointer the log's size.
class CHookedWriter : public CConnection {
  public:
    CHookedWriter(const std::string& path, CWalCheckpointer& checkpointer)
        : CConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), m_checkpointer(checkpointer) {
        sqlite3_busy_timeout(Handle(), 1000);
        Execute("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t (x BLOB)");
    }
    void Hook() {
        sqlite3_wal_hook(
            Handle(),
            [](void* checkpointer, sqlite3*, const char*, int pages) {
                static_cast<CWalCheckpointer*>(checkpointer)->OnCommit(pages);
                return SQLITE_OK;
            },
            &m_checkpointer);
    }
    int Commit() {
        m_checkpointer.WaitWhileHeld();
        return Execute("INSERT INTO t VALUES (randomblob(3000))");
    }

  private:
    CWalCheckpointer& m_checkpointer;
};

// Another program copying the log back itself, held in the middle of its copy: a full checkpoint waits,
// in its busy handler, for a writer that holds the write lock, while it holds the checkpoint's own lock.
class CCopyHeldByAnotherProgram {
  public:
    explicit CCopyHeldByAnotherProgram(const std::string& path) : m_writer(path), m_copier(path) {
        m_writer.Execute("BEGIN IMMEDIATE");
        m_copier.Execute("SELECT count(*) FROM sqlite_master");  // finds the log
        sqlite3_busy_handler(m_copier.Handle(), &CCopyHeldByAnotherProgram::Busy, this);
        m_thread = std::thread([this] {
            sqlite3_wal_checkpoint_v2(m_copier.Handle(), nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kDeadline, [this] { return m_bWaiting; });
    }
    ~CCopyHeldByAnotherProgram() { Release(); }
    bool Holding() const { return m_bWaiting; }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bReleased = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        m_writer.Execute("COMMIT");
    }

  private:
    static int Busy(void* self, int) {
        auto* held = static_cast<CCopyHeldByAnotherProgram*>(self);
        std::unique_lock<std::mutex> lock(held->m_mutex);
        held->m_bWaiting = true;
        held->m_changed.notify_all();
        held->m_changed.wait(lock, [held] { return held->m_bReleased; });
        return 0;  // gives up: the copy ends as a passive one
    }

    CConnection m_writer;
    CConnection m_copier;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bWaiting = false;   // under m_mutex
    bool m_bReleased = false;  // under m_mutex
};

TEST(WalCheckpointer, StartsWhileAnotherProgramCopiesTheLogBackAndRestartsTheLogOnceItIsDone) {
    CTempFolder folder;
    const std::string path = folder.File("logs.sqlite");
    CWalCheckpointer checkpointer(kStartPages);
    CHookedWriter writer(path, checkpointer);
    ASSERT_EQ(writer.Commit(), SQLITE_OK);
    {
        CCopyHeldByAnotherProgram other(path);
        ASSERT_TRUE(other.Holding());
        std::string error;
        EXPECT_TRUE(checkpointer.Start(path, error)) << error;
    }
    ASSERT_TRUE(checkpointer.Running());
    writer.Hook();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (checkpointer.Restarts() == 0 && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(writer.Commit(), SQLITE_OK);
    EXPECT_GE(checkpointer.Restarts(), 1u);
    checkpointer.Stop();
    EXPECT_FALSE(checkpointer.Running());
}

TEST(WalCheckpointer, RefusesWhatIsNotADatabaseInWalModeAndLeavesItAsItWas) {
    CTempFolder folder;
    const std::string rollback = folder.File("rollback.sqlite");
    {
        CConnection other(rollback, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_EQ(other.Execute("CREATE TABLE t (x); INSERT INTO t VALUES (1)"), SQLITE_OK);
    }
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"a database in rollback-journal mode", rollback, "WAL"},
        {"a file that is not there", folder.File("missing.sqlite"), "missing.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CWalCheckpointer checkpointer(kStartPages);
        std::string error;
        EXPECT_FALSE(checkpointer.Start(c.path, error));
        EXPECT_FALSE(checkpointer.Running());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        checkpointer.OnCommit(10 * kStartPages);  // nothing to wake: no effect
        checkpointer.WaitWhileHeld();
        EXPECT_EQ(checkpointer.Restarts(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing.sqlite")));
    CConnection other(rollback);
    EXPECT_EQ(other.Text("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(other.Execute("INSERT INTO t VALUES (2)"), SQLITE_OK);
    EXPECT_EQ(other.Number("SELECT count(*) FROM t"), 2);
}

// One frame of 100 logs with long serial numbers, about 40 KiB of pages, committed.
void StoreLargeFrame(CLogStore& store, int64_t& stored) {
    ASSERT_EQ(store.BeginFrame(), STORE_OK) << store.LastError();
    for (int i = 0; i < 100; ++i) {
        GLogEntry log = SampleGLog(stored++);
        log.strSerialNo = std::string(200, 'S') + std::to_string(stored);
        bool duplicate = true;
        ASSERT_EQ(store.StoreGLog(log, duplicate), STORE_OK) << store.LastError();
    }
    ASSERT_EQ(store.CommitFrame(), STORE_OK) << store.LastError();
}

// After some 8 MiB of frames that the commits copied back themselves: the log is smaller than the
// database, and after Close every row is there.
void ExpectTheCommitsCopiedTheLogBack(CLogStore& store, const std::string& path, int64_t stored) {
    std::error_code ignored;
    const uintmax_t database = std::filesystem::file_size(path, ignored);
    EXPECT_GT(database, uintmax_t(4) << 20);
    EXPECT_LT(WalSize(path), database);
    store.Close();
    CConnection reader(path, SQLITE_OPEN_READONLY);
    EXPECT_EQ(reader.Number("SELECT count(*) FROM glog"), stored);
    EXPECT_EQ(reader.Text("PRAGMA quick_check"), "ok");
}

// SQLite's default file system, copied and made the default in its place for the life of the object;
// Shim (the class derived from it) changes the copy's functions before it calls Register. The second
// open of the main database file is what the shims tell apart: the checkpointer's own connection.
template <class Shim>
class CDefaultVfsShim {
  protected:
    explicit CDefaultVfsShim(const char* name) {
        s_pBase = sqlite3_vfs_find(nullptr);
        s_vfs = *s_pBase;
        s_vfs.zName = name;
        s_nMainOpens = 0;
    }
    ~CDefaultVfsShim() {
        sqlite3_vfs_register(s_pBase, 1);
        sqlite3_vfs_unregister(&s_vfs);
    }
    void Register() { sqlite3_vfs_register(&s_vfs, 1); }

    static inline sqlite3_vfs* s_pBase = nullptr;
    static inline sqlite3_vfs s_vfs{};
    static inline int s_nMainOpens = 0;
};

// The default file system of SQLite, refusing to open the database a second time: the checkpointer's
// connection cannot be had, as when the process has no file descriptor left.
class CSecondOpenRefused : CDefaultVfsShim<CSecondOpenRefused> {
  public:
    CSecondOpenRefused() : CDefaultVfsShim("lumaro-test-second-open-refused") {
        s_vfs.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
            if ((flags & SQLITE_OPEN_MAIN_DB) && s_nMainOpens++ >= 1)
                return SQLITE_CANTOPEN;
            return s_pBase->xOpen(s_pBase, name, file, flags, outFlags);
        };
        Register();
    }
};

TEST(WalCheckpointer, StoreWhoseCheckpointerCannotStartCopiesTheLogBackAtItsCommits) {
    CTempFolder folder;
    const std::string path = folder.File("logs.sqlite");
    // FULL: SQLite's own copy begins at 1,000 pages of log.
    CLogStore store(kStartPages);
    {
        CSecondOpenRefused refused;
        ASSERT_EQ(store.Open(path, STORE_SYNC_FULL), 0) << store.LastError();
    }
    ASSERT_FALSE(store.Checkpointer().Running());
    // Said once: why, and what happens instead.
    const std::string notice = store.TakeNotice();
    EXPECT_NE(notice.find("cannot open " + path + " to copy its log back"), std::string::npos) << notice;
    EXPECT_NE(notice.find("SQLite copies the log back in the commits instead"), std::string::npos) << notice;
    EXPECT_EQ(store.TakeNotice(), "");
    ASSERT_EQ(store.Check(), STORE_OK) << store.LastError();
    // Logs with long serial numbers, about 8 MiB of pages in all, twice what the log reaches before
    // SQLite copies it back.
    int64_t stored = 0;
    for (int frame = 0; frame < 200; ++frame) ASSERT_NO_FATAL_FAILURE(StoreLargeFrame(store, stored));
    EXPECT_EQ(store.Checkpointer().Restarts(), 0u);
    ExpectTheCommitsCopiedTheLogBack(store, path, stored);
}

// The default file system of SQLite, where the database opened a second time (the checkpointer's) cannot
// be written: its copy fails as on a disk that fails.
class CSecondOpenCannotWrite : CDefaultVfsShim<CSecondOpenCannotWrite> {
  public:
    CSecondOpenCannotWrite() : CDefaultVfsShim("lumaro-test-second-open-cannot-write") {
        s_vfs.szOsFile = int(sizeof(CWrapped)) + s_pBase->szOsFile;
        s_vfs.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
            auto* wrapped = reinterpret_cast<CWrapped*>(file);
            wrapped->pReal = reinterpret_cast<sqlite3_file*>(wrapped + 1);
            const int result = s_pBase->xOpen(s_pBase, name, wrapped->pReal, flags, outFlags);
            if (result != SQLITE_OK || wrapped->pReal->pMethods == nullptr) {
                file->pMethods = nullptr;
                return result;
            }
            wrapped->bFailWrites = (flags & SQLITE_OPEN_MAIN_DB) != 0 && s_nMainOpens++ >= 1;
            s_methods = *wrapped->pReal->pMethods;
            s_methods.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
            s_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return Real(f)->pMethods->xRead(Real(f), b, n, o);
            };
            s_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                if (reinterpret_cast<CWrapped*>(f)->bFailWrites)
                    return SQLITE_IOERR_WRITE;
                return Real(f)->pMethods->xWrite(Real(f), b, n, o);
            };
            s_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
                return Real(f)->pMethods->xTruncate(Real(f), n);
            };
            s_methods.xSync = [](sqlite3_file* f, int flags) {
                return Real(f)->pMethods->xSync(Real(f), flags);
            };
            s_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
                return Real(f)->pMethods->xFileSize(Real(f), n);
            };
            s_methods.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
            s_methods.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
            s_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
            };
            s_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return Real(f)->pMethods->xFileControl(Real(f), op, arg);
            };
            s_methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
            s_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
                return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
            };
            s_methods.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
                return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
            };
            s_methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
            };
            s_methods.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
            s_methods.xShmUnmap = [](sqlite3_file* f, int remove) {
                return Real(f)->pMethods->xShmUnmap(Real(f), remove);
            };
            // No memory mapping: every page goes through xRead and xWrite.
            s_methods.iVersion = 2;
            file->pMethods = &s_methods;
            return SQLITE_OK;
        };
        Register();
    }

  private:
    struct CWrapped {
        sqlite3_file base;
        sqlite3_file* pReal;
        bool bFailWrites;
    };
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CWrapped*>(f)->pReal; }

    static inline sqlite3_io_methods s_methods{};
};

TEST(WalCheckpointer, ACopyThatKeepsFailingLeavesTheCopyBackToTheCommits) {
    CTempFolder folder;
    const std::string path = folder.File("logs.sqlite");
    CSecondOpenCannotWrite cannotWrite;  // for as long as the store's files are open
    CLogStore store(kStartPages);
    ASSERT_EQ(store.Open(path, STORE_SYNC_FULL), 0) << store.LastError();
    ASSERT_EQ(store.Check(), STORE_OK) << store.LastError();
    ASSERT_TRUE(store.Checkpointer().Running());
    // Logs with long serial numbers: each frame about 40 KiB of pages. The thread's copies fail until it
    // gives up; the commits then copy the log back themselves, and it stops growing.
    int64_t stored = 0;
    auto storeFrame = [&] { StoreLargeFrame(store, stored); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!store.Checkpointer().Failed() && std::chrono::steady_clock::now() < until) {
        storeFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(store.Checkpointer().Failed());
    EXPECT_EQ(store.Checkpointer().Restarts(), 0u);
    EXPECT_EQ(store.TakeNotice(), "") << "said when the writer takes the copy back, not before";
    storeFrame();
    EXPECT_FALSE(store.Checkpointer().Running()) << "the commits copy the log back from now on";
    const std::string notice = store.TakeNotice();
    EXPECT_NE(notice.find("cannot copy the log of " + path + " back on a thread of its own: disk I/O error"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("in the commits from now on"), std::string::npos) << notice;
    for (int frame = 0; frame < 200; ++frame) storeFrame();
    EXPECT_EQ(store.TakeNotice(), "") << "said once";
    ExpectTheCommitsCopiedTheLogBack(store, path, stored);
}

}  // namespace

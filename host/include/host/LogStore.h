// The host's database: general logs and text logs, each stored once. One interface, two stores: SQLite
// (a file, the default) and PostgreSQL (a server that several hosts share).
#pragma once

#include <host/WalCheckpointer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A general log as it is stored. Texts are UTF-8.
struct GLogEntry {
    std::string strReceivedUtc;  // when the host received it, "2015-03-01T11:30:42.125Z"
    std::string strRootIP;       // the connection's peer
    std::string strDeviceIP;     // the address inside the record
    int64_t nDevicePort = 0;
    int64_t nDeviceID = 0;
    int64_t nEnrollNumber = 0;
    int64_t nVerifyMode = 0;
    int64_t nInOutMode = 0;
    // The device's own time, local, "2015-03-01T12:30:42", and the same as an OLE Automation date. A record
    // without a valid date carries 0.0: it is stored with no date (NULL) and never taken for a duplicate.
    std::string strLogDate;
    double dtLogDate = 0.0;
    std::string strSerialNo;
    int64_t nListenPort = 0;  // the host's port that received it; 0 when not known
};

// Whether a general log's date is a date at all: the decoder gives 0.0 for one that is not.
inline bool HasValidLogDate(const GLogEntry& log) {
    return log.dtLogDate != 0.0 && !log.strLogDate.empty();
}

enum TextLogKind { TEXT_LOG_TEXT, TEXT_LOG_TEXT_AND_IMAGE, TEXT_LOG_DOOR_OPEN };
const char* TextLogKindName(TextLogKind kind);

struct TextLogEntry {
    std::string strReceivedUtc;
    TextLogKind kind = TEXT_LOG_TEXT;
    std::string strClientIP;
    int64_t nClientPort = 0;
    std::string strLogText;
    bool bHasImage = false;
    std::vector<unsigned char> image;
    std::string strImageFile;  // where --images wrote the image; empty when not written
    // Whether the row keeps the image's bytes as well when a file holds them (--images-in-db). Without a
    // file the bytes are always kept.
    bool bImageInDbToo = false;
    int64_t nListenPort = 0;
};

// What a store call came to. STORE_WAIT is a condition that passes (a busy or locked database, a lost
// connection to the server): nothing was stored and the same call may be made again.
enum StoreResult { STORE_OK = 0, STORE_WAIT = 1, STORE_ERROR = 2 };

// How each commit reaches the disk.
enum StoreSync {
    STORE_SYNC_FULL,    // on disk (fsync) before the acknowledgement: survives the machine's power loss
    STORE_SYNC_NORMAL,  // in the operating system: survives the host's crash, not the machine's
};

// The schema version this build writes; a database of an earlier version is upgraded when opened.
constexpr int kStoreSchemaVersion = 2;

class ILogStore {
  public:
    virtual ~ILogStore() = default;

    // Looks at the store before the host listens: its pages are sound and a write commits. STORE_OK or
    // STORE_ERROR with the reason in LastError().
    virtual StoreResult Check() = 0;

    // Commits the log unless the same log is stored already; bDuplicate tells which. Inside a frame a
    // store may tell bDuplicate later, by FinishStoring or CommitFrame at the latest (a failure it finds
    // then may be this log's): the flag must stay where it is until then.
    virtual StoreResult StoreGLog(const GLogEntry& log, bool& bDuplicate) = 0;

    // As StoreGLog. For a new log, makeImageFile (if given) runs first and may fill log.strImageFile, so
    // that a resend neither writes the image again nor loses the name: for a duplicate, log.strImageFile
    // receives the name stored with the first copy. A non-zero result of makeImageFile stores nothing and
    // gives STORE_ERROR. makeImageFile runs again when a call is repeated after STORE_WAIT, with
    // log.strImageFile as the earlier call left it.
    virtual StoreResult StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                                     const std::function<int(TextLogEntry&)>& makeImageFile = {}) = 0;

    // One frame's logs in one transaction: the logs stored between BeginFrame and CommitFrame are committed
    // together or not at all, and a duplicate within the frame is found as one across frames is. After a
    // failure inside the frame (of a store call or of CommitFrame) nothing of it is stored; AbandonFrame
    // ends it, keeping LastError(), and the whole frame may be tried again after STORE_WAIT. Outside a
    // frame each store call commits on its own.
    virtual StoreResult BeginFrame() = 0;
    virtual StoreResult CommitFrame() = 0;
    virtual void AbandonFrame() = 0;
    // Within a frame: every bDuplicate of the store calls so far is told. A failure is a failure inside
    // the frame, as above. CommitFrame does this first itself; AbandonFrame tells nothing more.
    virtual StoreResult FinishStoring() { return STORE_OK; }

    // Deletes rows received before receivedBeforeUtc (a text as FormatUtcTime writes it), the oldest first
    // and at most nMostRows of each table, and gives the image files they named. bMore: a table gave that
    // many, so that more such rows may be left for another call. A slice keeps each call short, and with
    // it the time that no log can be stored.
    virtual StoreResult DeleteReceivedBefore(const std::string& receivedBeforeUtc, uint64_t nMostRows,
                                             uint64_t& nDeleted, std::vector<std::string>& imageFiles,
                                             bool& bMore) = 0;

    // A change in how the store works that whoever runs the host should hear of, given once; empty when
    // there is none. Asked between hand-offs, when no other thread uses the store.
    virtual std::string TakeNotice() { return std::string(); }

    // Whether the wait warning is repeated every few seconds (a lock another program holds) or said once
    // per outage (a server that went away).
    virtual bool RepeatsWaitWarning() const = 0;

    // The last failure in words.
    virtual const std::string& LastError() const = 0;
};

// The SQLite store: one file in WAL mode.
class CLogStore : public ILogStore {
  public:
    // nCheckpointStartPages: the WAL's size, in pages, at which its copy back into the database begins.
    explicit CLogStore(int nCheckpointStartPages = CWalCheckpointer::kDefaultStartPages)
        : m_checkpointer(nCheckpointStartPages) {}
    CLogStore(const CLogStore&) = delete;
    CLogStore& operator=(const CLogStore&) = delete;
    ~CLogStore() override;

    // Opens or creates the database in WAL mode with both tables, upgrading one of an earlier schema.
    // 0, or the SQLite result code. A database that another program holds locked is opened, and made ready
    // by the first call once the lock is gone (until then each call gives STORE_WAIT).
    int Open(const std::string& path, StoreSync sync = STORE_SYNC_FULL);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    StoreResult Check() override;
    StoreResult StoreGLog(const GLogEntry& log, bool& bDuplicate) override;
    StoreResult StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                             const std::function<int(TextLogEntry&)>& makeImageFile = {}) override;
    StoreResult BeginFrame() override;
    StoreResult CommitFrame() override;
    void AbandonFrame() override;
    StoreResult DeleteReceivedBefore(const std::string& receivedBeforeUtc, uint64_t nMostRows,
                                     uint64_t& nDeleted, std::vector<std::string>& imageFiles,
                                     bool& bMore) override;
    std::string TakeNotice() override { return std::exchange(m_strNotice, std::string()); }
    bool RepeatsWaitWarning() const override { return true; }
    const std::string& LastError() const override { return m_strLastError; }

    // What copies the WAL back: whether it runs, and how often it let the WAL begin again.
    const CWalCheckpointer& Checkpointer() const { return m_checkpointer; }

  private:
    StoreResult Fail(int result, const char* what);
    int Execute(const char* sql);
    int Prepare(const char* sql, sqlite3_stmt** statement);
    int PrepareSchema();
    // Switches to WAL, prepares the schema and the statements: 0, or the SQLite result code (a lock that
    // another program holds among them).
    int MakeReady();
    // STORE_OK once MakeReady has succeeded, trying it again while it has not.
    StoreResult EnsureReady();
    void FinalizeStatements();
    void RollBack();

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_pInsertGLog = nullptr;
    sqlite3_stmt* m_pFindTextLog = nullptr;
    sqlite3_stmt* m_pInsertTextLog = nullptr;
    bool m_bInFrame = false;  // a frame's transaction is open
    bool m_bReady = false;    // MakeReady has succeeded
    std::string m_strPath;
    StoreSync m_sync = STORE_SYNC_FULL;
    std::string m_strLastError;
    std::string m_strNotice;  // for TakeNotice
    // Copies the log back into the database off the committing thread; when it cannot run, SQLite's own
    // copy at a commit does.
    CWalCheckpointer m_checkpointer;
};

// Whether --db names a PostgreSQL server (postgresql://... or postgres://...) rather than a file.
bool IsPostgresTarget(const std::string& target);

// Whether this build can store in PostgreSQL.
bool HavePostgresStore();

// Opens the store that target names: a PostgreSQL connection string or an SQLite file. Null, with the
// reason in error, when it cannot be opened.
std::unique_ptr<ILogStore> OpenLogStore(const std::string& target, StoreSync sync, std::string& error);

// The 64-bit FNV-1a digest of a text log's kind, text and image, which the lookup index holds.
int64_t TextLogDigest(TextLogKind kind, const std::string& text, bool hasImage,
                      const std::vector<unsigned char>& image);

// Whether the file holds exactly these bytes.
bool FileHoldsBytes(const std::string& path, const std::vector<unsigned char>& bytes);

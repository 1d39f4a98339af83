#include <host/LogStore.h>

// SQLite from Debian's libsqlite3-dev; Debian has no Windows build of it, so the Windows build of the host
// has no local store (it serves --no-db).
#ifdef LUMARO_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

// The schema of this version; the README's "Database" section describes the same tables. A date that is
// not a valid date is NULL, so the unique key never takes two such logs for one. The key begins with the
// date: the logs of one commit, from many devices but of about the same time, then go to a few pages of
// its index, where with the serial number first each device's logs went to a page of their own.
const char kSchema[] =
    "CREATE TABLE glog ("
    " id INTEGER PRIMARY KEY,"
    " received_utc TEXT NOT NULL,"
    " root_ip TEXT NOT NULL,"
    " device_ip TEXT NOT NULL,"
    " device_port INTEGER NOT NULL,"
    " device_id INTEGER NOT NULL,"
    " enroll_number INTEGER NOT NULL,"
    " verify_mode INTEGER NOT NULL,"
    " inout_mode INTEGER NOT NULL,"
    " log_date TEXT,"
    " log_date_ole REAL,"
    " serial_no TEXT NOT NULL,"
    " listen_port INTEGER,"
    " UNIQUE (log_date_ole, serial_no, device_id, enroll_number, verify_mode, inout_mode));"
    "CREATE TABLE text_log ("
    " id INTEGER PRIMARY KEY,"
    " received_utc TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('text', 'text_and_image', 'door_open')),"
    " client_ip TEXT NOT NULL,"
    " client_port INTEGER NOT NULL,"
    " log_text TEXT NOT NULL,"
    " image BLOB,"
    " image_file TEXT,"
    " digest INTEGER NOT NULL,"
    " listen_port INTEGER);"
    "CREATE INDEX text_log_digest ON text_log (digest);";

// What version 2 adds to both a new database and an upgraded one.
const char kVersion2Additions[] =
    "CREATE INDEX IF NOT EXISTS glog_log_date ON glog (log_date);"
    "CREATE INDEX IF NOT EXISTS glog_received ON glog (received_utc);"
    "CREATE INDEX IF NOT EXISTS text_log_received ON text_log (received_utc);"
    "CREATE TABLE IF NOT EXISTS store_check (id INTEGER PRIMARY KEY CHECK (id = 1), checked_utc TEXT NOT "
    "NULL);"
    "PRAGMA user_version = 2;";

// Version 1 (no user_version) declared both date columns NOT NULL. Dropping a NOT NULL constraint changes
// nothing on disk, so the table's declaration is edited in place, as SQLite documents for this change,
// rather than the table copied.
const char kRelaxDateColumns[] =
    "UPDATE sqlite_master SET sql = replace(replace(sql, ' log_date TEXT NOT NULL,', ' log_date TEXT,'),"
    " ' log_date_ole REAL NOT NULL,', ' log_date_ole REAL,') WHERE type = 'table' AND name = 'glog'";
const char kUpgradeColumns[] =
    "ALTER TABLE glog ADD COLUMN listen_port INTEGER;"
    "ALTER TABLE text_log ADD COLUMN listen_port INTEGER;";

const char kInsertGLog[] =
    "INSERT INTO glog (received_utc, root_ip, device_ip, device_port, device_id, enroll_number,"
    " verify_mode, inout_mode, log_date, log_date_ole, serial_no, listen_port)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
    " ON CONFLICT DO NOTHING";

// The same log is the same kind, from the same address, with the same text and the same image; the digest
// only narrows the search. The image is in the row, or only in the file the row names.
const char kFindTextLog[] =
    "SELECT image, image_file FROM text_log"
    " WHERE digest = ?1 AND kind = ?2 AND client_ip = ?3 AND log_text = ?4";

const char kInsertTextLog[] =
    "INSERT INTO text_log (received_utc, kind, client_ip, client_port, log_text, image, image_file, digest,"
    " listen_port) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

#ifdef LUMARO_HAVE_SQLITE
// The text stays where it is until the statement is reset and its bindings cleared (CStatementReset, or
// finalized): SQLite reads it in place rather than copying it.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void BindPort(sqlite3_stmt* statement, int index, int64_t port) {
    if (port == 0)
        sqlite3_bind_null(statement, index);
    else
        sqlite3_bind_int64(statement, index, port);
}

// Resets a statement on every way out, so that it holds no read lock between logs.
struct CStatementReset {
    sqlite3_stmt* pStatement;
    ~CStatementReset() {
        sqlite3_reset(pStatement);
        sqlite3_clear_bindings(pStatement);
    }
};

#endif  // LUMARO_HAVE_SQLITE

void FeedDigest(uint64_t& hash, const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
}

#ifdef LUMARO_HAVE_SQLITE
// A lock another connection holds passes; anything else does not.
bool Passes(int result) {
    int primary = result & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The database's schema version (PRAGMA user_version), or -1 when it cannot be read.
int SchemaVersion(sqlite3* db) {
    sqlite3_stmt* query = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        version = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
    return version;
}

// Whether a stored row holds the log's image: in its own bytes, or in the file it names.
bool RowHoldsImage(sqlite3_stmt* row, const TextLogEntry& log) {
    const bool rowBytes = sqlite3_column_type(row, 0) != SQLITE_NULL;
    const bool rowFile = sqlite3_column_type(row, 1) != SQLITE_NULL;
    if (!log.bHasImage)
        return !rowBytes && !rowFile;
    if (rowBytes) {
        const size_t size = size_t(sqlite3_column_bytes(row, 0));
        const void* bytes = sqlite3_column_blob(row, 0);
        return size == log.image.size() && (size == 0 || std::memcmp(bytes, log.image.data(), size) == 0);
    }
    return rowFile && FileHoldsBytes(reinterpret_cast<const char*>(sqlite3_column_text(row, 1)), log.image);
}

#endif  // LUMARO_HAVE_SQLITE

}  // namespace

const char* TextLogKindName(TextLogKind kind) {
    switch (kind) {
        case TEXT_LOG_TEXT:
            return "text";
        case TEXT_LOG_TEXT_AND_IMAGE:
            return "text_and_image";
        case TEXT_LOG_DOOR_OPEN:
            return "door_open";
    }
    return "text";
}

int64_t TextLogDigest(TextLogKind kind, const std::string& text, bool hasImage,
                      const std::vector<unsigned char>& image) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    const unsigned char head[2] = {static_cast<unsigned char>(kind), static_cast<unsigned char>(hasImage)};
    FeedDigest(hash, head, sizeof head);
    // The text's length keeps "ab" + image "c" apart from "abc" + image "".
    const uint64_t length = text.size();
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<unsigned char>(length >> (8 * i));
    FeedDigest(hash, lengthBytes, sizeof lengthBytes);
    FeedDigest(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    FeedDigest(hash, image.data(), image.size());
    return static_cast<int64_t>(hash);
}

bool FileHoldsBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> block(64 * 1024);
    size_t offset = 0;
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        const size_t got = size_t(in.gcount());
        if (got > bytes.size() - offset || std::memcmp(block.data(), bytes.data() + offset, got) != 0)
            return false;
        offset += got;
    }
    return offset == bytes.size();
}

bool IsPostgresTarget(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

#ifdef LUMARO_HAVE_SQLITE
CLogStore::~CLogStore() {
    Close();
}

StoreResult CLogStore::Fail(int result, const char* what) {
    m_strLastError = std::string(what) + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(result));
    return Passes(result) ? STORE_WAIT : STORE_ERROR;
}

int CLogStore::Execute(const char* sql) {
    char* message = nullptr;
    int result = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        m_strLastError = message ? message : sqlite3_errstr(result);
        sqlite3_free(message);
    }
    return result;
}

// Ends an open transaction without a word: the error that led here is the one to report, and after some
// errors (a full disk) SQLite has rolled back already.
void CLogStore::RollBack() {
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

int CLogStore::Prepare(const char* sql, sqlite3_stmt** statement) {
    int result = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
    if (result != SQLITE_OK)
        Fail(result, "cannot prepare a statement");
    return result;
}

// Creates the tables in a new database, or brings one of an earlier version to this one, in one
// transaction, so that two hosts starting on one file do it once.
int CLogStore::PrepareSchema() {
    // A database of this version needs no write, and so no lock: one that another program holds is
    // waited for by the start's test write and the logs, which can wait, not here.
    if (SchemaVersion(m_db) == kStoreSchemaVersion)
        return SQLITE_OK;
    int result = Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return result;
    sqlite3_stmt* query = nullptr;
    int tables = 0;
    const int version = SchemaVersion(m_db);
    if (sqlite3_prepare_v2(m_db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'glog'",
                           -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        tables = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
    if (version < 0) {
        Fail(SQLITE_ERROR, "cannot read the schema version");
        RollBack();
        return SQLITE_ERROR;
    }
    if (version > kStoreSchemaVersion) {
        m_strLastError = "the database has schema version " + std::to_string(version) +
                         ", made by a newer lumaro-host; this one writes version " +
                         std::to_string(kStoreSchemaVersion);
        RollBack();
        return SQLITE_ERROR;
    }
    if (version == 0 && tables == 0) {
        result = Execute(kSchema);
    } else if (version == 0) {
        // Version 1: the tables as the first release made them.
        int schemaVersion = 0;
        if (sqlite3_prepare_v2(m_db, "PRAGMA schema_version", -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            schemaVersion = sqlite3_column_int(query, 0);
        sqlite3_finalize(query);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, nullptr);
        result = Execute(kRelaxDateColumns);
        if (result == SQLITE_OK && sqlite3_changes(m_db) != 1) {
            m_strLastError = "the glog table is not one this host knows";
            result = SQLITE_ERROR;
        }
        if (result == SQLITE_OK)
            result = Execute(("PRAGMA schema_version = " + std::to_string(schemaVersion + 1)).c_str());
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0, nullptr);
        if (result == SQLITE_OK)
            result = Execute(kUpgradeColumns);
        if (result != SQLITE_OK)
            m_strLastError = "cannot upgrade the database from schema version 1: " + m_strLastError;
    }
    if (result == SQLITE_OK && version < kStoreSchemaVersion)
        result = Execute(kVersion2Additions);
    if (result == SQLITE_OK)
        result = Execute("COMMIT");
    if (result != SQLITE_OK)
        RollBack();
    return result;
}

int CLogStore::Open(const std::string& path, StoreSync sync) {
    Close();
    // The connection is used by one thread at a time (the checkpointer has a connection of its own), so
    // SQLite need not lock it at every call.
    int result = sqlite3_open_v2(path.c_str(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        Fail(result, ("cannot open " + path).c_str());
        Close();
        return result;
    }
    // Another program's lock is waited for a second at a time; the collector retries beyond that.
    sqlite3_busy_timeout(m_db, 1000);
    m_strPath = path;
    m_sync = sync;
    // A database that another program holds locked cannot be switched to WAL or upgraded yet: it stays open,
    // and the first call that needs it (the start's check) waits as for any lock.
    result = MakeReady();
    if (result != SQLITE_OK && !Passes(result)) {
        std::string error = m_strLastError;
        Close();
        m_strLastError = error;
        return result;
    }
    return SQLITE_OK;
}

int CLogStore::MakeReady() {
    // WAL keeps readers of the database from holding up the host. FULL makes every commit durable before
    // the device is acknowledged; NORMAL leaves the last commits to the operating system.
    sqlite3_stmt* mode = nullptr;
    int result = sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &mode, nullptr);
    bool wal = false;
    if (result == SQLITE_OK) {
        result = sqlite3_step(mode);
        if (result == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(mode, 0);
            wal = text && std::string(reinterpret_cast<const char*>(text)) == "wal";
            result = SQLITE_OK;
        }
    }
    sqlite3_finalize(mode);
    if (!wal) {
        m_strLastError = "cannot switch " + m_strPath + " to WAL mode: " + sqlite3_errmsg(m_db);
        return result == SQLITE_OK ? SQLITE_ERROR : result;
    }
    // With NORMAL the disk is flushed only when the WAL is copied back into the database: a longer WAL
    // (32 MiB) flushes a tenth as often, when SQLite copies it at a commit.
    if ((result = Execute(m_sync == STORE_SYNC_FULL
                              ? "PRAGMA synchronous=FULL"
                              : "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=8192")) != SQLITE_OK ||
        (result = PrepareSchema()) != SQLITE_OK ||
        (result = Prepare(kInsertGLog, &m_pInsertGLog)) != SQLITE_OK ||
        (result = Prepare(kFindTextLog, &m_pFindTextLog)) != SQLITE_OK ||
        (result = Prepare(kInsertTextLog, &m_pInsertTextLog)) != SQLITE_OK) {
        FinalizeStatements();
        m_strLastError = m_strPath + ": " + m_strLastError;
        return result;
    }
    // The copy back and its disk flushes go to a thread of their own: a commit only tells it the WAL's
    // size. Without it SQLite copies at the commit that passes the size set above.
    std::string error;
    if (!m_checkpointer.Start(m_strPath, error))
        m_strNotice = error + "; SQLite copies the log back in the commits instead, which then take longer";
    else
        sqlite3_wal_hook(
            m_db,
            [](void* checkpointer, sqlite3*, const char*, int nLogPages) {
                static_cast<CWalCheckpointer*>(checkpointer)->OnCommit(nLogPages);
                return SQLITE_OK;
            },
            &m_checkpointer);
    m_bReady = true;
    return SQLITE_OK;
}

StoreResult CLogStore::EnsureReady() {
    if (!m_db)
        return Fail(SQLITE_MISUSE, "the database is not open");
    if (m_bReady)
        return STORE_OK;
    const int result = MakeReady();
    if (result == SQLITE_OK)
        return STORE_OK;
    return Passes(result) ? STORE_WAIT : STORE_ERROR;
}

void CLogStore::FinalizeStatements() {
    sqlite3_finalize(m_pInsertGLog);
    sqlite3_finalize(m_pFindTextLog);
    sqlite3_finalize(m_pInsertTextLog);
    m_pInsertGLog = m_pFindTextLog = m_pInsertTextLog = nullptr;
}

void CLogStore::Close() {
    // The last connection to close copies the rest of the WAL back and removes it.
    m_checkpointer.Stop();
    FinalizeStatements();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_bReady = false;
}

StoreResult CLogStore::Check() {
    if (StoreResult ready = EnsureReady(); ready != STORE_OK)
        return ready;
    sqlite3_stmt* check = nullptr;
    int result = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &check, nullptr);
    std::string verdict;
    if (result == SQLITE_OK && (result = sqlite3_step(check)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(check, 0);
        verdict = text ? reinterpret_cast<const char*>(text) : "";
        result = SQLITE_OK;
    }
    sqlite3_finalize(check);
    if (result != SQLITE_OK && result != SQLITE_DONE) {
        Fail(result, "the database cannot be checked");
        return STORE_ERROR;
    }
    if (verdict != "ok") {
        m_strLastError = "the database is damaged (quick_check: " + verdict + ")";
        return STORE_ERROR;
    }
    // A write that reaches the disk as a log would: a full disk or a read-only file shows here.
    result = Execute(
        "BEGIN IMMEDIATE;"
        "INSERT INTO store_check (id, checked_utc) VALUES (1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"
        " ON CONFLICT (id) DO UPDATE SET checked_utc = excluded.checked_utc;"
        "COMMIT");
    if (result != SQLITE_OK) {
        StoreResult failed = Fail(result, "a test write to the database failed");
        RollBack();
        return failed;
    }
    return STORE_OK;
}

StoreResult CLogStore::StoreGLog(const GLogEntry& log, bool& bDuplicate) {
    bDuplicate = false;
    if (StoreResult ready = EnsureReady(); ready != STORE_OK)
        return ready;
    CStatementReset reset{m_pInsertGLog};
    BindText(m_pInsertGLog, 1, log.strReceivedUtc);
    BindText(m_pInsertGLog, 2, log.strRootIP);
    BindText(m_pInsertGLog, 3, log.strDeviceIP);
    sqlite3_bind_int64(m_pInsertGLog, 4, log.nDevicePort);
    sqlite3_bind_int64(m_pInsertGLog, 5, log.nDeviceID);
    sqlite3_bind_int64(m_pInsertGLog, 6, log.nEnrollNumber);
    sqlite3_bind_int64(m_pInsertGLog, 7, log.nVerifyMode);
    sqlite3_bind_int64(m_pInsertGLog, 8, log.nInOutMode);
    if (HasValidLogDate(log)) {
        BindText(m_pInsertGLog, 9, log.strLogDate);
        sqlite3_bind_double(m_pInsertGLog, 10, log.dtLogDate);
    }  // else both stay NULL
    BindText(m_pInsertGLog, 11, log.strSerialNo);
    BindPort(m_pInsertGLog, 12, log.nListenPort);
    int result = sqlite3_step(m_pInsertGLog);
    if (result != SQLITE_DONE)
        return Fail(result, "cannot store a general log");
    bDuplicate = sqlite3_changes(m_db) == 0;
    return STORE_OK;
}

StoreResult CLogStore::StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                                    const std::function<int(TextLogEntry&)>& makeImageFile) {
    bDuplicate = false;
    if (StoreResult ready = EnsureReady(); ready != STORE_OK)
        return ready;
    // Lookup and insert form one write transaction, so that a second writer cannot slip a copy between;
    // inside a frame, the frame's.
    int result = m_bInFrame ? SQLITE_OK : Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return Fail(result, "cannot begin storing a text log");
    const int64_t digest = TextLogDigest(log.kind, log.strLogText, log.bHasImage, log.image);
    {
        CStatementReset reset{m_pFindTextLog};
        sqlite3_bind_int64(m_pFindTextLog, 1, digest);
        sqlite3_bind_text(m_pFindTextLog, 2, TextLogKindName(log.kind), -1, SQLITE_STATIC);
        BindText(m_pFindTextLog, 3, log.strClientIP);
        BindText(m_pFindTextLog, 4, log.strLogText);
        while ((result = sqlite3_step(m_pFindTextLog)) == SQLITE_ROW) {
            if (RowHoldsImage(m_pFindTextLog, log)) {
                bDuplicate = true;
                const unsigned char* file = sqlite3_column_text(m_pFindTextLog, 1);
                log.strImageFile = file ? reinterpret_cast<const char*>(file) : "";
                break;
            }
        }
        if (!bDuplicate && result != SQLITE_DONE) {
            StoreResult failed = Fail(result, "cannot look up a text log");
            RollBack();
            return failed;
        }
    }
    if (!bDuplicate) {
        if (makeImageFile) {
            int made = makeImageFile(log);
            if (made != 0) {
                RollBack();
                m_strLastError = "cannot write the image file (" + std::to_string(made) + ")";
                return STORE_ERROR;
            }
        }
        CStatementReset reset{m_pInsertTextLog};
        BindText(m_pInsertTextLog, 1, log.strReceivedUtc);
        sqlite3_bind_text(m_pInsertTextLog, 2, TextLogKindName(log.kind), -1, SQLITE_STATIC);
        BindText(m_pInsertTextLog, 3, log.strClientIP);
        sqlite3_bind_int64(m_pInsertTextLog, 4, log.nClientPort);
        BindText(m_pInsertTextLog, 5, log.strLogText);
        if (log.bHasImage && (log.strImageFile.empty() || log.bImageInDbToo))
            sqlite3_bind_blob64(m_pInsertTextLog, 6, log.image.data(), log.image.size(), SQLITE_STATIC);
        if (!log.strImageFile.empty())
            BindText(m_pInsertTextLog, 7, log.strImageFile);
        sqlite3_bind_int64(m_pInsertTextLog, 8, digest);
        BindPort(m_pInsertTextLog, 9, log.nListenPort);
        result = sqlite3_step(m_pInsertTextLog);
        if (result != SQLITE_DONE) {
            StoreResult failed = Fail(result, "cannot store a text log");
            RollBack();
            return failed;
        }
    }
    if (m_bInFrame)
        return STORE_OK;
    result = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        StoreResult failed = Fail(result, "cannot commit a text log");
        RollBack();
        return failed;
    }
    return STORE_OK;
}

StoreResult CLogStore::BeginFrame() {
    if (StoreResult ready = EnsureReady(); ready != STORE_OK)
        return ready;
    RollBack();  // what an abandoned frame may have left open
    m_checkpointer.WaitWhileHeld();
    if (m_checkpointer.Running() && m_checkpointer.Failed()) {
        // The thread cannot copy the log back: SQLite does it in the commits again, as without the thread.
        m_strNotice = "cannot copy the log of " + m_strPath +
                      " back on a thread of its own: " + m_checkpointer.FailureReason() +
                      "; SQLite copies it back in the commits from now on, which then take longer";
        m_checkpointer.Stop();
        sqlite3_wal_autocheckpoint(m_db, m_sync == STORE_SYNC_FULL ? 1000 : 8192);
    }
    // IMMEDIATE takes the write lock now, so that another writer makes the frame wait here, before any
    // of its logs, rather than part-way.
    int result = Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return Fail(result, "cannot begin storing logs");
    m_bInFrame = true;
    return STORE_OK;
}

StoreResult CLogStore::CommitFrame() {
    if (!m_bInFrame)
        return Fail(SQLITE_MISUSE, "no frame of logs is open");
    m_bInFrame = false;
    int result = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        StoreResult failed = Fail(result, "cannot commit the logs");
        RollBack();
        return failed;
    }
    return STORE_OK;
}

void CLogStore::AbandonFrame() {
    m_bInFrame = false;
    RollBack();
}

StoreResult CLogStore::DeleteReceivedBefore(const std::string& receivedBeforeUtc, uint64_t nMostRows,
                                            uint64_t& nDeleted, std::vector<std::string>& imageFiles,
                                            bool& bMore) {
    nDeleted = 0;
    imageFiles.clear();
    bMore = false;
    if (StoreResult ready = EnsureReady(); ready != STORE_OK)
        return ready;
    int result = Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return Fail(result, "cannot begin deleting old logs");
    // The oldest first, in the order of the index on the time received, which holds the row's id last.
    const char* steps[] = {
        "DELETE FROM text_log WHERE id IN (SELECT id FROM text_log WHERE received_utc < ?1"
        " ORDER BY received_utc, id LIMIT ?2) RETURNING image_file",
        "DELETE FROM glog WHERE id IN (SELECT id FROM glog WHERE received_utc < ?1"
        " ORDER BY received_utc, id LIMIT ?2)",
    };
    nMostRows = std::clamp<uint64_t>(nMostRows, 1, uint64_t(INT64_MAX));
    const sqlite3_int64 most = sqlite3_int64(nMostRows);
    for (const char* sql : steps) {
        sqlite3_stmt* statement = nullptr;
        result = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        if (result == SQLITE_OK) {
            BindText(statement, 1, receivedBeforeUtc);
            sqlite3_bind_int64(statement, 2, most);
            while ((result = sqlite3_step(statement)) == SQLITE_ROW)
                if (sqlite3_column_type(statement, 0) != SQLITE_NULL)
                    imageFiles.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        // The rows the statement deleted, whether it returned them or not.
        const uint64_t rows = result == SQLITE_DONE ? uint64_t(sqlite3_changes64(m_db)) : 0;
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE) {
            StoreResult failed = Fail(result, "cannot delete old logs");
            RollBack();
            imageFiles.clear();
            nDeleted = 0;
            return failed;
        }
        nDeleted += rows;
        bMore = bMore || rows >= nMostRows;
    }
    result = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        StoreResult failed = Fail(result, "cannot commit deleting old logs");
        RollBack();
        imageFiles.clear();
        nDeleted = 0;
        bMore = false;
        return failed;
    }
    return STORE_OK;
}

#endif  // LUMARO_HAVE_SQLITE

#ifdef LUMARO_HAVE_POSTGRESQL
std::unique_ptr<ILogStore> OpenPostgresStore(const std::string& target, std::string& error);
#endif

bool HavePostgresStore() {
#ifdef LUMARO_HAVE_POSTGRESQL
    return true;
#else
    return false;
#endif
}

std::unique_ptr<ILogStore> OpenLogStore(const std::string& target, StoreSync sync, std::string& error) {
    if (IsPostgresTarget(target)) {
#ifdef LUMARO_HAVE_POSTGRESQL
        return OpenPostgresStore(target, error);
#elif defined(LUMARO_HAVE_SQLITE)
        error = "this build of lumaro-host stores in SQLite only; PostgreSQL is served by the Linux build";
        return nullptr;
#else
        error =
            "this build of lumaro-host has no store (PostgreSQL is served by the Linux build); run it with "
            "--no-db";
        return nullptr;
#endif
    }
#ifdef LUMARO_HAVE_SQLITE
    // SQLite's memory statistics take a lock of the whole process for every allocation, and this build
    // of SQLite allocates from the heap for every row it writes. Nothing here reads them: the first store
    // opened turns them off, before SQLite is first used (a later call is refused and changes nothing).
    static const bool statisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)statisticsOff;
    auto store = std::make_unique<CLogStore>();
    if (store->Open(target, sync) != 0) {
        error = store->LastError();
        return nullptr;
    }
    return store;
#else
    error = "this build of lumaro-host has no SQLite store; run it with --no-db";
    return nullptr;
#endif
}

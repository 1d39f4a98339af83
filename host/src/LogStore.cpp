#include <host/LogStore.h>

#include <sqlite3.h>

namespace {

// The schema; the README's "Database" section describes the same tables.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS glog ("
    " id INTEGER PRIMARY KEY,"
    " received_utc TEXT NOT NULL,"
    " root_ip TEXT NOT NULL,"
    " device_ip TEXT NOT NULL,"
    " device_port INTEGER NOT NULL,"
    " device_id INTEGER NOT NULL,"
    " enroll_number INTEGER NOT NULL,"
    " verify_mode INTEGER NOT NULL,"
    " inout_mode INTEGER NOT NULL,"
    " log_date TEXT NOT NULL,"
    " log_date_ole REAL NOT NULL,"
    " serial_no TEXT NOT NULL,"
    " UNIQUE (serial_no, device_id, enroll_number, log_date_ole, verify_mode, inout_mode));"
    "CREATE TABLE IF NOT EXISTS text_log ("
    " id INTEGER PRIMARY KEY,"
    " received_utc TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('text', 'text_and_image', 'door_open')),"
    " client_ip TEXT NOT NULL,"
    " client_port INTEGER NOT NULL,"
    " log_text TEXT NOT NULL,"
    " image BLOB,"
    " image_file TEXT,"
    " digest INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS text_log_digest ON text_log (digest);";

const char kInsertGLog[] =
    "INSERT INTO glog (received_utc, root_ip, device_ip, device_port, device_id, enroll_number,"
    " verify_mode, inout_mode, log_date, log_date_ole, serial_no)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT DO NOTHING";

const char kFindTextLog[] =
    "SELECT image_file FROM text_log"
    " WHERE digest = ?1 AND kind = ?2 AND log_text = ?3 AND image IS ?4 LIMIT 1";

const char kInsertTextLog[] =
    "INSERT INTO text_log (received_utc, kind, client_ip, client_port, log_text, image, image_file, digest)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void BindImage(sqlite3_stmt* statement, int index, const TextLogEntry& log) {
    if (!log.bHasImage)
        sqlite3_bind_null(statement, index);
    else
        sqlite3_bind_blob64(statement, index, log.image.data(), log.image.size(), SQLITE_TRANSIENT);
}

// Resets a statement on every way out, so that it holds no read lock between logs.
struct CStatementReset {
    sqlite3_stmt* pStatement;
    ~CStatementReset() {
        sqlite3_reset(pStatement);
        sqlite3_clear_bindings(pStatement);
    }
};

void FeedDigest(uint64_t& hash, const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
}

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

CLogStore::~CLogStore() {
    Close();
}

int CLogStore::Fail(int result, const char* what) {
    m_strLastError = std::string(what) + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(result));
    return result;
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

int CLogStore::Prepare(const char* sql, sqlite3_stmt** statement) {
    int result = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
    return result == SQLITE_OK ? result : Fail(result, "cannot prepare a statement");
}

int CLogStore::Open(const std::string& path) {
    Close();
    int result = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        Fail(result, ("cannot open " + path).c_str());
        Close();
        return result;
    }
    sqlite3_busy_timeout(m_db, 5000);
    // WAL keeps readers of the database from holding up the host; FULL makes every commit durable before
    // the device is acknowledged.
    sqlite3_stmt* mode = nullptr;
    result = sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &mode, nullptr);
    bool wal = false;
    if (result == SQLITE_OK && sqlite3_step(mode) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(mode, 0);
        wal = text && std::string(reinterpret_cast<const char*>(text)) == "wal";
    }
    sqlite3_finalize(mode);
    if (!wal) {
        m_strLastError = "cannot switch " + path + " to WAL mode: " + sqlite3_errmsg(m_db);
        Close();
        return result == SQLITE_OK ? SQLITE_ERROR : result;
    }
    if ((result = Execute("PRAGMA synchronous=FULL")) != SQLITE_OK ||
        (result = Execute(kSchema)) != SQLITE_OK ||
        (result = Prepare(kInsertGLog, &m_pInsertGLog)) != SQLITE_OK ||
        (result = Prepare(kFindTextLog, &m_pFindTextLog)) != SQLITE_OK ||
        (result = Prepare(kInsertTextLog, &m_pInsertTextLog)) != SQLITE_OK) {
        std::string error = m_strLastError;
        Close();
        m_strLastError = path + ": " + error;
        return result;
    }
    return SQLITE_OK;
}

void CLogStore::Close() {
    sqlite3_finalize(m_pInsertGLog);
    sqlite3_finalize(m_pFindTextLog);
    sqlite3_finalize(m_pInsertTextLog);
    m_pInsertGLog = m_pFindTextLog = m_pInsertTextLog = nullptr;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

int CLogStore::StoreGLog(const GLogEntry& log, bool& bDuplicate) {
    bDuplicate = false;
    if (!m_db)
        return SQLITE_MISUSE;
    CStatementReset reset{m_pInsertGLog};
    BindText(m_pInsertGLog, 1, log.strReceivedUtc);
    BindText(m_pInsertGLog, 2, log.strRootIP);
    BindText(m_pInsertGLog, 3, log.strDeviceIP);
    sqlite3_bind_int64(m_pInsertGLog, 4, log.nDevicePort);
    sqlite3_bind_int64(m_pInsertGLog, 5, log.nDeviceID);
    sqlite3_bind_int64(m_pInsertGLog, 6, log.nEnrollNumber);
    sqlite3_bind_int64(m_pInsertGLog, 7, log.nVerifyMode);
    sqlite3_bind_int64(m_pInsertGLog, 8, log.nInOutMode);
    BindText(m_pInsertGLog, 9, log.strLogDate);
    sqlite3_bind_double(m_pInsertGLog, 10, log.dtLogDate);
    BindText(m_pInsertGLog, 11, log.strSerialNo);
    int result = sqlite3_step(m_pInsertGLog);
    if (result != SQLITE_DONE)
        return Fail(result, "cannot store a general log");
    bDuplicate = sqlite3_changes(m_db) == 0;
    return SQLITE_OK;
}

int CLogStore::StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                            const std::function<int(TextLogEntry&)>& makeImageFile) {
    bDuplicate = false;
    if (!m_db)
        return SQLITE_MISUSE;
    // Lookup and insert form one write transaction, so that a second writer cannot slip a copy between.
    int result = Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return Fail(result, "cannot begin storing a text log");
    const int64_t digest = TextLogDigest(log.kind, log.strLogText, log.bHasImage, log.image);
    {
        CStatementReset reset{m_pFindTextLog};
        sqlite3_bind_int64(m_pFindTextLog, 1, digest);
        sqlite3_bind_text(m_pFindTextLog, 2, TextLogKindName(log.kind), -1, SQLITE_STATIC);
        BindText(m_pFindTextLog, 3, log.strLogText);
        BindImage(m_pFindTextLog, 4, log);
        result = sqlite3_step(m_pFindTextLog);
        if (result == SQLITE_ROW) {
            bDuplicate = true;
            const unsigned char* file = sqlite3_column_text(m_pFindTextLog, 0);
            log.strImageFile = file ? reinterpret_cast<const char*>(file) : "";
        } else if (result != SQLITE_DONE) {
            Fail(result, "cannot look up a text log");
            Execute("ROLLBACK");
            return result;
        }
    }
    if (!bDuplicate) {
        if (makeImageFile) {
            int made = makeImageFile(log);
            if (made != 0) {
                Execute("ROLLBACK");
                return made;
            }
        }
        CStatementReset reset{m_pInsertTextLog};
        BindText(m_pInsertTextLog, 1, log.strReceivedUtc);
        sqlite3_bind_text(m_pInsertTextLog, 2, TextLogKindName(log.kind), -1, SQLITE_STATIC);
        BindText(m_pInsertTextLog, 3, log.strClientIP);
        sqlite3_bind_int64(m_pInsertTextLog, 4, log.nClientPort);
        BindText(m_pInsertTextLog, 5, log.strLogText);
        BindImage(m_pInsertTextLog, 6, log);
        if (log.strImageFile.empty())
            sqlite3_bind_null(m_pInsertTextLog, 7);
        else
            BindText(m_pInsertTextLog, 7, log.strImageFile);
        sqlite3_bind_int64(m_pInsertTextLog, 8, digest);
        result = sqlite3_step(m_pInsertTextLog);
        if (result != SQLITE_DONE) {
            Fail(result, "cannot store a text log");
            Execute("ROLLBACK");
            return result;
        }
    }
    result = Execute("COMMIT");
    if (result != SQLITE_OK) {
        Fail(result, "cannot commit a text log");
        Execute("ROLLBACK");
        return result;
    }
    return SQLITE_OK;
}

// The PostgreSQL store: the same tables and the same duplicate rule as SQLite's, kept by unique keys, so
// that several hosts write one database and a resend reaching another host is still stored once.
#include <host/LogStore.h>

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

namespace {

// Held while the schema is created or upgraded, so that hosts starting together do it once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7005002)";

const char kSchema[] =
    "CREATE TABLE glog ("
    " id BIGSERIAL PRIMARY KEY,"
    " received_utc TEXT NOT NULL,"
    " root_ip TEXT NOT NULL,"
    " device_ip TEXT NOT NULL,"
    " device_port BIGINT NOT NULL,"
    " device_id BIGINT NOT NULL,"
    " enroll_number BIGINT NOT NULL,"
    " verify_mode BIGINT NOT NULL,"
    " inout_mode BIGINT NOT NULL,"
    " log_date TEXT,"
    " log_date_ole DOUBLE PRECISION,"
    " serial_no TEXT NOT NULL,"
    " listen_port INTEGER,"
    " UNIQUE (serial_no, device_id, enroll_number, log_date_ole, verify_mode, inout_mode));"
    "CREATE INDEX glog_log_date ON glog (log_date);"
    "CREATE INDEX glog_received ON glog (received_utc);"
    "CREATE TABLE text_log ("
    " id BIGSERIAL PRIMARY KEY,"
    " received_utc TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('text', 'text_and_image', 'door_open')),"
    " client_ip TEXT NOT NULL,"
    " client_port BIGINT NOT NULL,"
    " log_text TEXT NOT NULL,"
    " image BYTEA,"
    " image_file TEXT,"
    " digest BIGINT NOT NULL,"
    " listen_port INTEGER,"
    " content_key BYTEA NOT NULL UNIQUE);"
    "CREATE INDEX text_log_received ON text_log (received_utc);"
    "CREATE TABLE store_check (id INTEGER PRIMARY KEY CHECK (id = 1), checked_utc TEXT NOT NULL);";

// A text log's identity: kind, address, text (after its length, so that text and image cannot trade
// bytes) and image, hashed by the server; the unique key on it makes the insert of a copy do nothing.
#define TEXT_LOG_KEY                                                                                    \
    "sha256(convert_to($2 || chr(10) || $3 || chr(10) || length($5)::text || chr(10) || $5, 'UTF8') ||" \
    " CASE WHEN $6::bytea IS NULL THEN '\\x00'::bytea ELSE '\\x01'::bytea || $6::bytea END)"

// Takes the same parameters as the insert; those it does not use are typed, so the server accepts them.
const char kFindTextLog[] = "SELECT image_file FROM text_log WHERE content_key = " TEXT_LOG_KEY;

const char kInsertGLog[] =
    "INSERT INTO glog (received_utc, root_ip, device_ip, device_port, device_id, enroll_number,"
    " verify_mode, inout_mode, log_date, log_date_ole, serial_no, listen_port)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT DO NOTHING";

const char kInsertTextLog[] =
    "INSERT INTO text_log (received_utc, kind, client_ip, client_port, log_text, image, image_file, digest,"
    " listen_port, content_key)"
    " VALUES ($1, $2, $3, $4, $5, CASE WHEN $9::boolean THEN $6::bytea END, $7, $8, $10, " TEXT_LOG_KEY
    ") ON CONFLICT (content_key) DO NOTHING";

// The types of the parameters, as the server numbers them.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kTextOid = 25, kFloat8Oid = 701;

// The general log's insert is prepared once per connection: the server then neither parses nor plans it
// for each log. Its parameters' types are those StoreGLog gives.
constexpr const char* kInsertGLogName = "lumaro_insert_glog";
constexpr Oid kInsertGLogTypes[] = {kTextOid, kTextOid, kTextOid, kInt8Oid,   kInt8Oid, kInt8Oid,
                                    kInt8Oid, kInt8Oid, kTextOid, kFloat8Oid, kTextOid, kInt8Oid};

// A frame's general logs go to the server without waiting for each answer, this many at most before
// their answers are read: enough to spare the round trips, few enough that neither side's socket buffer
// fills with what the other has not read yet.
constexpr size_t kMostInFlight = 256;

// The parameters of one statement, as text except for the image's bytes, each with its type.
class CParams {
  public:
    void Text(const std::string& value) { Add(value, false, 0, kTextOid); }
    void Boolean(bool value) { Add(value ? "true" : "false", false, 0, kBoolOid); }
    void Integer(int64_t value) { Add(std::to_string(value), false, 0, kInt8Oid); }
    void Real(double value) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", value);
        Add(text, false, 0, kFloat8Oid);
    }
    void Null(Oid type) { Add(std::string(), true, 0, type); }
    void Bytes(const std::vector<unsigned char>& bytes) {
        Add(std::string(bytes.begin(), bytes.end()), false, 1, kByteaOid);
    }
    void Port(int64_t port) {
        if (port == 0)
            Null(kInt8Oid);
        else
            Integer(port);
    }
    const Oid* Types() const { return m_types.data(); }
    int Count() const { return int(m_values.size()); }
    const char* const* Values() {
        m_pointers.clear();
        for (size_t i = 0; i < m_values.size(); ++i)
            m_pointers.push_back(m_nulls[i] ? nullptr : m_values[i].data());
        return m_pointers.data();
    }
    const int* Lengths() const { return m_lengths.data(); }
    const int* Formats() const { return m_formats.data(); }

  private:
    void Add(std::string value, bool null, int format, Oid type) {
        m_types.push_back(type);
        m_lengths.push_back(int(value.size()));
        m_values.push_back(std::move(value));
        m_nulls.push_back(null);
        m_formats.push_back(format);
    }
    std::vector<std::string> m_values;
    std::vector<bool> m_nulls;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
    std::vector<Oid> m_types;
    std::vector<const char*> m_pointers;
};

struct CResult {
    PGresult* p = nullptr;
    ~CResult() { PQclear(p); }
};

std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The passwords a connection URI holds, in its user part (user:password@) or as its password parameter,
// as written and percent-decoded, the longest first. libpq repeats parts of a URI it refuses in its
// message, so these are masked in every message the store gives.
std::vector<std::string> PasswordsOf(const std::string& uri) {
    std::vector<std::string> found;
    auto add = [&found](const std::string& text) {
        for (const std::string& form : {text, PercentDecoded(text)})
            if (!form.empty())
                found.push_back(form);
    };
    const size_t scheme = uri.find("://");
    if (scheme == std::string::npos)
        return found;
    // As libpq reads it: the user part ends at the first '@' that comes before any '/'. A password
    // written with '@' unescaped runs on to the last '@' there, and libpq shows what follows its first
    // '@' as the host: each piece of it is masked too.
    size_t rest = scheme + 3;
    const size_t at = uri.find_first_of("@/", rest);
    if (at != std::string::npos && uri[at] == '@') {
        const size_t colon = uri.find(':', rest);
        const size_t last = uri.rfind('@', uri.find('/', at));
        if (colon < at) {
            add(uri.substr(colon + 1, at - colon - 1));
            if (last != at)
                add(uri.substr(colon + 1, last - colon - 1));
        }
        for (size_t piece = at + 1; piece < last;) {
            const size_t end = uri.find('@', piece);
            add(uri.substr(piece, end - piece));
            piece = end + 1;
        }
        rest = at + 1;
    }
    const size_t query = uri.find('?', rest);
    if (query != std::string::npos) {
        for (size_t begin = query + 1; begin <= uri.size();) {
            size_t end = uri.find('&', begin);
            if (end == std::string::npos)
                end = uri.size();
            const std::string parameter = uri.substr(begin, end - begin);
            const size_t equals = parameter.find('=');
            if (equals != std::string::npos && PercentDecoded(parameter.substr(0, equals)) == "password")
                add(parameter.substr(equals + 1));
            begin = end + 1;
        }
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

class CPgLogStore : public ILogStore {
  public:
    ~CPgLogStore() override {
        if (m_conn)
            PQfinish(m_conn);
    }

    // Connects and prepares the schema. STORE_OK, else the reason in LastError().
    StoreResult Open(const std::string& target) {
        m_strTarget = target;
        m_passwords = PasswordsOf(target);
        StoreResult result = Connect();
        if (result == STORE_OK)
            result = PrepareSchema();
        if (result != STORE_OK)
            return result;
        m_bSchemaReady = true;
        return PrepareGLogInsert();
    }

    StoreResult Check() override {
        CParams none;
        return Run(
            "INSERT INTO store_check (id, checked_utc) VALUES (1, to_char(now() AT TIME ZONE 'UTC',"
            " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')) ON CONFLICT (id) DO UPDATE SET checked_utc ="
            " excluded.checked_utc",
            none, "a test write to the database failed");
    }

    // Inside a frame the insert is sent without waiting for its answer, which tells bDuplicate when the
    // frame's next statement is sent, at FinishStoring or at CommitFrame at the latest.
    StoreResult StoreGLog(const GLogEntry& log, bool& bDuplicate) override {
        bDuplicate = false;
        CParams params;
        params.Text(log.strReceivedUtc);
        params.Text(log.strRootIP);
        params.Text(log.strDeviceIP);
        params.Integer(log.nDevicePort);
        params.Integer(log.nDeviceID);
        params.Integer(log.nEnrollNumber);
        params.Integer(log.nVerifyMode);
        params.Integer(log.nInOutMode);
        if (HasValidLogDate(log)) {
            params.Text(log.strLogDate);
            params.Real(log.dtLogDate);
        } else {
            params.Null(kTextOid);
            params.Null(kFloat8Oid);
        }
        params.Text(log.strSerialNo);
        params.Port(log.nListenPort);
        if (m_bInFrame)
            return SendGLog(params, bDuplicate);
        CResult result;
        StoreResult stored = Execute("cannot store a general log", &result.p, [this, &params] {
            return PQexecPrepared(m_conn, kInsertGLogName, params.Count(), params.Values(), params.Lengths(),
                                  params.Formats(), 0);
        });
        if (stored == STORE_OK)
            bDuplicate = std::strcmp(PQcmdTuples(result.p), "0") == 0;
        return stored;
    }

    // The answers of the frame's general logs sent so far, each telling its bDuplicate.
    StoreResult FinishStoring() override { return Settle(true); }

    StoreResult StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                             const std::function<int(TextLogEntry&)>& makeImageFile) override {
        bDuplicate = false;
        StoreResult found = FindTextLog(log, bDuplicate);
        if (found != STORE_OK || bDuplicate)
            return found;
        if (makeImageFile) {
            int made = makeImageFile(log);
            if (made != 0) {
                m_strLastError = "cannot write the image file (" + std::to_string(made) + ")";
                return STORE_ERROR;
            }
        }
        CParams params;
        TextLogParams(log, params);
        // Another host may store the same log between the lookup and the insert: then its copy and its
        // file name stand. Should that copy go (another host's clean-up) before it can be read, the insert
        // is tried again, so that the log is never answered as stored while no copy stands.
        for (int attempt = 0; attempt < 3; ++attempt) {
            CResult result;
            StoreResult stored = Run(kInsertTextLog, params, "cannot store a text log", &result.p);
            if (stored != STORE_OK)
                return stored;
            if (std::strcmp(PQcmdTuples(result.p), "0") != 0)
                return STORE_OK;
            StoreResult found = FindTextLog(log, bDuplicate);
            if (found != STORE_OK || bDuplicate)
                return found;
        }
        m_strLastError = "a text log kept meeting a copy that went before it could be read";
        return STORE_WAIT;
    }

    StoreResult DeleteReceivedBefore(const std::string& receivedBeforeUtc, uint64_t nMostRows,
                                     uint64_t& nDeleted, std::vector<std::string>& imageFiles,
                                     bool& bMore) override {
        nDeleted = 0;
        imageFiles.clear();
        bMore = false;
        nMostRows = std::clamp<uint64_t>(nMostRows, 1, uint64_t(INT64_MAX));
        CParams params;
        params.Text(receivedBeforeUtc);
        params.Integer(int64_t(nMostRows));
        // The rows first, then what they named: each statement is committed on its own, and the rows whose
        // deletion one of them did not commit are deleted by a later call.
        CResult glogs, texts;
        StoreResult result =
            Run("DELETE FROM glog WHERE id IN (SELECT id FROM glog WHERE received_utc < $1"
                " ORDER BY received_utc, id LIMIT $2)",
                params, "cannot delete old logs", &glogs.p);
        if (result != STORE_OK)
            return result;
        const uint64_t glogRows = std::strtoull(PQcmdTuples(glogs.p), nullptr, 10);
        nDeleted = glogRows;
        bMore = glogRows >= nMostRows;
        result =
            Run("DELETE FROM text_log WHERE id IN (SELECT id FROM text_log WHERE received_utc < $1"
                " ORDER BY received_utc, id LIMIT $2) RETURNING image_file",
                params, "cannot delete old logs", &texts.p);
        if (result != STORE_OK)
            return result;
        const uint64_t textRows = uint64_t(PQntuples(texts.p));
        for (int row = 0; row < PQntuples(texts.p); ++row)
            if (!PQgetisnull(texts.p, row, 0))
                imageFiles.emplace_back(PQgetvalue(texts.p, row, 0));
        nDeleted += textRows;
        bMore = bMore || textRows >= nMostRows;
        return STORE_OK;
    }

    StoreResult BeginFrame() override {
        AbandonFrame();  // what an abandoned frame may have left open
        CParams none;
        StoreResult result = Run("BEGIN", none, "cannot begin storing logs");
        m_bInFrame = result == STORE_OK;
        return result;
    }

    StoreResult CommitFrame() override {
        if (!m_bInFrame) {
            m_strLastError = "no frame of logs is open";
            return STORE_ERROR;
        }
        CParams none;
        CResult result;
        StoreResult committed = Run("COMMIT", none, "cannot commit the logs", &result.p);
        m_bInFrame = false;
        // A transaction that failed part-way answers COMMIT with ROLLBACK.
        if (committed == STORE_OK && std::strcmp(PQcmdStatus(result.p), "COMMIT") != 0) {
            m_strLastError = "cannot commit the logs: " + Describe() + ": the transaction was rolled back";
            committed = STORE_WAIT;
        }
        if (committed != STORE_OK)
            AbandonFrame();
        return committed;
    }

    void AbandonFrame() override {
        m_bInFrame = false;
        // The answers still to come are read and passed over: the flags they would tell may be gone.
        const std::string error = m_strLastError;
        Settle(false);
        m_strLastError = error;
        if (m_conn && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE) {
            CResult ignored;
            ignored.p = PQexec(m_conn, "ROLLBACK");
        }
    }

    bool RepeatsWaitWarning() const override { return false; }
    const std::string& LastError() const override { return m_strLastError; }

  private:
    // Where the database is, without the password that the connection string may hold.
    std::string Describe() const {
        // A connection string that libpq could not read leaves nothing to name.
        if (!m_conn || !PQdb(m_conn))
            return "PostgreSQL";
        const char* host = PQhost(m_conn);
        const char* port = PQport(m_conn);
        const char* db = PQdb(m_conn);
        // A password with an unescaped '@' reaches libpq's host.
        return Masked(std::string("PostgreSQL database ") + (db ? db : "?") + " on " +
                      (host && *host ? host : "?") + ":" + (port && *port ? port : "5432"));
    }

    // libpq's message, its password masked.
    std::string Trimmed(const char* message) const {
        std::string text = message ? message : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return Masked(std::move(text));
    }

    std::string Masked(std::string text) const {
        for (const std::string& password : m_passwords)
            for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
                text.replace(at, password.size(), "***");
        return text;
    }

    StoreResult Connect() {
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        m_inFlight.clear();
        // The connection string's own settings come last and win; these bound how long a server that
        // went away can hold up the host before it is noticed and retried.
        // tcp_user_timeout bounds a statement whose answer a dead network never brings.
        const char* keywords[] = {
            "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
            "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
        const char* values[] = {"5", "1", "10", "5", "3", "15000", m_strTarget.c_str(), nullptr};
        m_conn = PQconnectdbParams(keywords, values, 1);
        if (!m_conn) {
            m_strLastError = "cannot connect to PostgreSQL: out of memory";
            return STORE_WAIT;
        }
        if (PQstatus(m_conn) != CONNECTION_OK) {
            m_strLastError = "cannot connect to " + Describe() + ": " + Trimmed(PQerrorMessage(m_conn));
            return STORE_WAIT;
        }
        // The server's notices ("already exists, skipping") are no news to the host's standard error.
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
        // Every commit is on the server's disk before it answers, whatever the server's default.
        CResult result;
        result.p = PQexec(m_conn, "SET synchronous_commit TO on");
        StoreResult ready = STORE_OK;
        if (PQresultStatus(result.p) != PGRES_COMMAND_OK) {
            m_strLastError =
                "cannot set synchronous_commit on " + Describe() + ": " + Trimmed(PQerrorMessage(m_conn));
            ready = Classify(result.p);
        } else if (m_bSchemaReady) {
            ready = PrepareGLogInsert();  // at the start, once the schema is prepared
        }
        if (ready != STORE_OK) {
            // A connection without what every statement expects of it is not kept: the next call connects
            // anew.
            PQfinish(m_conn);
            m_conn = nullptr;
        }
        return ready;
    }

    // A lost connection, a server starting or stopping, too many clients, a conflict between
    // transactions: these pass. Anything else (a wrong password, a full disk, a damaged table) does not.
    StoreResult Classify(const PGresult* result) const {
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK)
            return STORE_WAIT;
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        if (!state)
            return STORE_WAIT;
        const std::string code = state;
        if (code.rfind("08", 0) == 0 || code == "57P01" || code == "57P02" || code == "57P03" ||
            code == "53300" || code == "40001" || code == "40P01" || code == "55P03")
            return STORE_WAIT;
        return STORE_ERROR;
    }

    // Runs one statement with its parameters, connecting again first when the connection was lost.
    StoreResult Run(const char* sql, CParams& params, const char* what, PGresult** out = nullptr) {
        // Statements without parameters (the schema's several at once) go as they are.
        return Execute(what, out, [&] {
            return params.Count() == 0 ? PQexec(m_conn, sql)
                                       : PQexecParams(m_conn, sql, params.Count(), params.Types(),
                                                      params.Values(), params.Lengths(), params.Formats(), 0);
        });
    }

    // Runs what `send` sends and waits for its answer, once the answers still due are read. Within a
    // frame a lost connection fails the frame; outside one it is made anew first.
    StoreResult Execute(const char* what, PGresult** out, const std::function<PGresult*()>& send) {
        // Answers due outside a frame would be of a frame ended without this store's knowledge: their
        // flags are not told.
        StoreResult settled = Settle(m_bInFrame);
        if (settled != STORE_OK)
            return settled;
        StoreResult connected = Connected(what);
        if (connected != STORE_OK)
            return connected;
        PGresult* result = send();
        ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (out)
                *out = result;
            else
                PQclear(result);
            return STORE_OK;
        }
        m_strLastError = std::string(what) + ": " + Describe() + ": " + Trimmed(PQerrorMessage(m_conn));
        StoreResult classified = Classify(result);
        PQclear(result);
        return classified;
    }

    // STORE_OK when the connection stands or, outside a frame, could be made anew.
    StoreResult Connected(const char* what) {
        if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
            return STORE_OK;
        if (m_bInFrame) {
            // The frame's transaction went with the connection: the frame is tried again from its start.
            m_strLastError = std::string(what) + ": " + Describe() + ": the connection was lost";
            return STORE_WAIT;
        }
        return Connect();
    }

    // Prepares the general log's insert on this connection, as each connection does once the tables are
    // there. A prepared statement outlives the transaction that prepared it, rolled back or not.
    StoreResult PrepareGLogInsert() {
        CResult result;
        result.p = PQprepare(m_conn, kInsertGLogName, kInsertGLog, int(std::size(kInsertGLogTypes)),
                             kInsertGLogTypes);
        if (PQresultStatus(result.p) == PGRES_COMMAND_OK)
            return STORE_OK;
        m_strLastError = "cannot prepare the general log's insert on " + Describe() + ": " +
                         Trimmed(PQerrorMessage(m_conn));
        return Classify(result.p);
    }

    // Sends a frame's general log in libpq's pipeline mode; its answer comes with the others' (Settle).
    StoreResult SendGLog(CParams& params, bool& bDuplicate) {
        const char* what = "cannot store a general log";
        if (m_inFlight.empty()) {
            StoreResult connected = Connected(what);
            if (connected != STORE_OK)
                return connected;
            if (PQenterPipelineMode(m_conn) != 1) {
                m_strLastError =
                    std::string(what) + ": " + Describe() + ": " + Trimmed(PQerrorMessage(m_conn));
                return Classify(nullptr);
            }
        }
        if (PQsendQueryPrepared(m_conn, kInsertGLogName, params.Count(), params.Values(), params.Lengths(),
                                params.Formats(), 0) != 1) {
            m_strLastError = std::string(what) + ": " + Describe() + ": " + Trimmed(PQerrorMessage(m_conn));
            const StoreResult failed = Classify(nullptr);
            Settle(false);
            return failed;
        }
        m_inFlight.push_back(&bDuplicate);
        return m_inFlight.size() < kMostInFlight ? STORE_OK : Settle(true);
    }

    // Reads the answers of the general logs in flight, in the order they were sent, and leaves pipeline
    // mode. With `tell` each answer sets its log's bDuplicate. The first failure is the result: the
    // server passes over what follows it until the pipeline's end, and the frame is then tried again or
    // given up (its transaction is void).
    StoreResult Settle(bool tell) {
        // A pipeline whose first log could not be sent has nothing in flight and is left all the same.
        if (m_inFlight.empty() && (!m_conn || PQpipelineStatus(m_conn) == PQ_PIPELINE_OFF))
            return STORE_OK;
        std::vector<bool*> flags;
        flags.swap(m_inFlight);
        StoreResult result = STORE_OK;
        auto fail = [this, &result](const PGresult* answer, const char* message) {
            if (result != STORE_OK)
                return;
            m_strLastError = "cannot store a general log: " + Describe() + ": " + Trimmed(message);
            result = Classify(answer);
        };
        if (PQpipelineSync(m_conn) != 1) {
            fail(nullptr, PQerrorMessage(m_conn));
        } else {
            // Each statement's answer is followed by a null; a null where an answer was due, or a
            // connection gone, ends the wait.
            size_t answered = 0;
            bool afterAnswer = false;
            for (;;) {
                PGresult* answer = PQgetResult(m_conn);
                if (!answer) {
                    if (!afterAnswer || PQstatus(m_conn) != CONNECTION_OK) {
                        fail(nullptr, PQstatus(m_conn) != CONNECTION_OK ? "the connection was lost"
                                                                        : PQerrorMessage(m_conn));
                        break;
                    }
                    afterAnswer = false;
                    continue;
                }
                const ExecStatusType status = PQresultStatus(answer);
                if (status == PGRES_PIPELINE_SYNC) {
                    PQclear(answer);
                    break;
                }
                afterAnswer = true;
                if (status == PGRES_COMMAND_OK) {
                    if (tell && answered < flags.size())
                        *flags[answered] = std::strcmp(PQcmdTuples(answer), "0") == 0;
                } else if (status != PGRES_PIPELINE_ABORTED) {
                    fail(answer, PQresultErrorMessage(answer));
                }
                ++answered;
                PQclear(answer);
                if (answered > flags.size()) {
                    fail(nullptr, "the server answered more statements than were sent");
                    break;
                }
            }
            if (result == STORE_OK && answered != flags.size())
                fail(nullptr, "the server answered a different number of logs than were sent");
        }
        if (PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF && PQexitPipelineMode(m_conn) != 1 &&
            PQstatus(m_conn) == CONNECTION_OK) {
            // Answers left unread: the connection cannot be trusted with the next frame.
            fail(nullptr, PQerrorMessage(m_conn));
            PQfinish(m_conn);
            m_conn = nullptr;
        }
        return result;
    }

    static void TextLogParams(const TextLogEntry& log, CParams& params) {
        params.Text(log.strReceivedUtc);
        params.Text(TextLogKindName(log.kind));
        params.Text(log.strClientIP);
        params.Integer(log.nClientPort);
        params.Text(log.strLogText);
        if (log.bHasImage)
            params.Bytes(log.image);
        else
            params.Null(kByteaOid);
        if (log.strImageFile.empty())
            params.Null(kTextOid);
        else
            params.Text(log.strImageFile);
        params.Integer(TextLogDigest(log.kind, log.strLogText, log.bHasImage, log.image));
        params.Boolean(log.bHasImage && (log.strImageFile.empty() || log.bImageInDbToo));
        params.Port(log.nListenPort);
    }

    StoreResult FindTextLog(TextLogEntry& log, bool& bDuplicate) {
        CParams params;
        TextLogParams(log, params);
        CResult result;
        StoreResult found = Run(kFindTextLog, params, "cannot look up a text log", &result.p);
        if (found == STORE_OK && PQntuples(result.p) > 0) {
            bDuplicate = true;
            log.strImageFile = PQgetisnull(result.p, 0, 0) ? "" : PQgetvalue(result.p, 0, 0);
        }
        return found;
    }

    StoreResult PrepareSchema() {
        CParams none;
        StoreResult result = Run("BEGIN", none, "cannot prepare the schema");
        if (result == STORE_OK)
            result = Run(kSchemaLock, none, "cannot prepare the schema");
        if (result == STORE_OK)
            result = Run("CREATE TABLE IF NOT EXISTS lumaro_schema (version INTEGER NOT NULL)", none,
                         "cannot prepare the schema");
        CResult version;
        if (result == STORE_OK)
            result = Run("SELECT max(version) FROM lumaro_schema", none, "cannot read the schema version",
                         &version.p);
        if (result == STORE_OK) {
            const bool fresh = PQgetisnull(version.p, 0, 0);
            const int number = fresh ? 0 : std::atoi(PQgetvalue(version.p, 0, 0));
            if (number > kStoreSchemaVersion) {
                m_strLastError = Describe() + " has schema version " + std::to_string(number) +
                                 ", made by a newer lumaro-host; this one writes version " +
                                 std::to_string(kStoreSchemaVersion);
                result = STORE_ERROR;
            } else if (fresh) {
                result = Run(kSchema, none, "cannot create the tables");
                if (result == STORE_OK)
                    result = Run("INSERT INTO lumaro_schema (version) VALUES (2)", none,
                                 "cannot record the schema version");
            }
        }
        if (result == STORE_OK)
            return Run("COMMIT", none, "cannot create the tables");
        std::string error = m_strLastError;
        CResult ignored;
        if (m_conn)
            ignored.p = PQexec(m_conn, "ROLLBACK");
        m_strLastError = error;
        return result;
    }

    std::string m_strTarget;
    std::vector<std::string> m_passwords;
    PGconn* m_conn = nullptr;
    bool m_bInFrame = false;        // a frame's transaction is open
    bool m_bSchemaReady = false;    // the tables are there: each new connection prepares the insert
    std::vector<bool*> m_inFlight;  // the flags of the general logs sent and not yet answered
    std::string m_strLastError;
};

}  // namespace

std::unique_ptr<ILogStore> OpenPostgresStore(const std::string& target, std::string& error) {
    auto store = std::make_unique<CPgLogStore>();
    if (store->Open(target) != STORE_OK) {
        error = store->LastError();
        return nullptr;
    }
    return store;
}

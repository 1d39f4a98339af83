/*
 * Runs CLogStore against real SQLite files in temporary folders and judges it by what a second
 * connection finds in the file, so a result counts only once it is committed. Most tests store a
 * sample entry, store it again with one thing changed, and compare the duplicate flag and the row
 * counts. The LogStoreTest fixture opens a fresh store for each test, while the plain tests open
 * their own because they prepare, lock or damage the file around Open. CReader looks at the
 * outcome, and CWriter plays the other program that writes an old schema, holds a lock or plants a
 * trigger.
 */
#include <host/LogStore.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "SampleLogs.h"
#include "TempFolder.h"

namespace {

// Two calls with the same kind and text give equal entries, which the duplicate tests rely on. The
// image members keep their defaults, so a test that wants an image sets both the flag and the
// bytes.
TextLogEntry SampleTextLog(TextLogKind kind, std::string text) {
    TextLogEntry log;
    log.strReceivedUtc = "2015-03-01T11:30:43.000Z";
    log.kind = kind;
    log.strClientIP = "127.0.0.1";
    log.nClientPort = 40000;
    log.strLogText = std::move(text);
    return log;
}

// Reads the database through a connection of its own, as another program would.
class CReader {
  public:
    // Read-only, so a reader can neither create a missing database nor change the one under test.
    // The result of the open is not checked here: on a failed open the queries fail too and give
    // empty text.
    explicit CReader(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~CReader() { sqlite3_close_v2(m_db); }
    // Gives the first column of the first row. A failed statement, no row and SQL NULL all come
    // back as an empty string, so an expected empty text cannot tell these apart.
    std::string Text(const std::string& sql) {
        std::string result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // Read as a blob with its length, so zero and control bytes survive. The value is
            // fetched before its size because the fetch may convert it: a number becomes its text
            // first, and the size then counts that text.
            const void* bytes = sqlite3_column_blob(statement, 0);
            int size = sqlite3_column_bytes(statement, 0);
            if (bytes)
                result.assign(static_cast<const char*>(bytes), size);
        }
        sqlite3_finalize(statement);
        return result;
    }
    // The leading zero turns an empty result into 0 instead of an exception from stoll, and leaves
    // other counts alone: "5" becomes "05", which is 5. It suits only values that are not
    // negative, since "0-5" would read as 0.
    long long Number(const std::string& sql) { return std::stoll("0" + Text(sql)); }

  private:
    sqlite3* m_db = nullptr;
};

// The folder is declared before the store, so the store is destroyed first and no longer uses its
// file when the folder goes.
class LogStoreTest : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests may take an open
    // store for granted.
    void SetUp() override { ASSERT_EQ(m_store.Open(Path()), 0) << m_store.LastError(); }
    std::string Path() const { return m_folder.File("logs.sqlite"); }

    CTempFolder m_folder;
    CLogStore m_store;
};

TEST_F(LogStoreTest, DatabaseIsInWalModeWithBothTables) {
    CReader reader(Path());
    // WAL mode is recorded in the database file itself, which is why a connection that never asked
    // for it sees it.
    EXPECT_EQ(reader.Text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(reader.Number("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('glog', 'text_log')"),
              2);
}

TEST_F(LogStoreTest, GeneralLogIsCommittedWithBothTimes) {
    // Starts as true so that the later false can only come from the call.
    bool duplicate = true;
    ASSERT_EQ(m_store.StoreGLog(SampleGLog(), duplicate), 0);
    EXPECT_FALSE(duplicate);
    // Committed: a second connection sees it at once.
    CReader reader(Path());
    // The columns are joined into one value, and in SQL a single NULL makes the whole join NULL. A
    // column left unset therefore fails the comparison as surely as a wrong one.
    EXPECT_EQ(
        reader.Text("SELECT received_utc || '|' || log_date || '|' || root_ip || '|' || device_ip || '|' ||"
                    " device_port || '|' || device_id || '|' || enroll_number || '|' || serial_no FROM glog"),
        "2015-03-01T11:30:43.000Z|2015-03-01T12:30:42|192.168.1.20|10.0.0.8|5005|3|1001|LMR-0001");
}

TEST_F(LogStoreTest, ResentGeneralLogIsStoredOnce) {
    bool duplicate = false;
    ASSERT_EQ(m_store.StoreGLog(SampleGLog(), duplicate), 0);
    GLogEntry again = SampleGLog();
    // A resend arrives later, possibly over another connection.
    again.strReceivedUtc = "2015-03-01T11:40:00.000Z";
    // The time of receipt and the root address differ from the first copy, yet the entry must
    // count as the same log: neither belongs to the key.
    again.strRootIP = "192.168.1.21";
    ASSERT_EQ(m_store.StoreGLog(again, duplicate), 0);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(CReader(Path()).Number("SELECT count(*) FROM glog"), 1);
}

TEST_F(LogStoreTest, EveryKeyFieldTellsGeneralLogsApart) {
    // Each change touches one key field. The date moves by 1/86400 of a day, which is one second,
    // so the key has to keep dates apart at that resolution.
    const std::vector<std::function<void(GLogEntry&)>> changes = {
        [](GLogEntry& log) { log.strSerialNo = "LMR-0002"; },
        [](GLogEntry& log) { log.nDeviceID = 4; },
        [](GLogEntry& log) { log.nEnrollNumber = 1002; },
        [](GLogEntry& log) { log.dtLogDate += 1.0 / 86400.0; },
        [](GLogEntry& log) { log.nVerifyMode = 2; },
        [](GLogEntry& log) { log.nInOutMode = 1; },
    };
    bool duplicate = false;
    ASSERT_EQ(m_store.StoreGLog(SampleGLog(), duplicate), 0);
    for (size_t i = 0; i < changes.size(); ++i) {
        // A fresh sample each time, so changes do not pile up and each stored log differs from the
        // first in exactly one field.
        GLogEntry log = SampleGLog();
        changes[i](log);
        ASSERT_EQ(m_store.StoreGLog(log, duplicate), 0);
        EXPECT_FALSE(duplicate) << "change " << i;
    }
    // The unchanged sample plus one row for each of the six changes, 7 in all.
    EXPECT_EQ(CReader(Path()).Number("SELECT count(*) FROM glog"), 1 + long(changes.size()));
}

TEST_F(LogStoreTest, TextsWithQuotesAndNonAsciiRoundTrip) {
    // Starts with a quote and a bracket that would end a literal if values were pasted into the
    // SQL. The control byte stands last because a hex escape in C++ would take in any hex digits
    // after it.
    const std::string awkward = "'); DROP TABLE glog; -- \"quoted\" \\ Zoë 中文 \x01";
    GLogEntry log = SampleGLog();
    log.strSerialNo = awkward;
    bool duplicate = false;
    ASSERT_EQ(m_store.StoreGLog(log, duplicate), 0);
    // The inner quotes are not escaped, so this is not valid JSON. The store has to keep the text
    // byte for byte without parsing it.
    TextLogEntry text = SampleTextLog(TEXT_LOG_TEXT, "{\"name\":\"" + awkward + "\"}");
    ASSERT_EQ(m_store.StoreTextLog(text, duplicate), 0);
    CReader reader(Path());
    EXPECT_EQ(reader.Text("SELECT serial_no FROM glog"), awkward);
    EXPECT_EQ(reader.Text("SELECT log_text FROM text_log"), "{\"name\":\"" + awkward + "\"}");
}

TEST_F(LogStoreTest, TextLogsAreKeyedByKindTextAndImage) {
    bool duplicate = false;
    TextLogEntry first = SampleTextLog(TEXT_LOG_TEXT_AND_IMAGE, "door 1");
    first.bHasImage = true;
    // Ends in a zero byte, which would be lost if the image were handled as a C string.
    first.image = {0xFF, 0xD8, 0xFF, 0x00};
    ASSERT_EQ(m_store.StoreTextLog(first, duplicate), 0);
    EXPECT_FALSE(duplicate);

    TextLogEntry resend = first;
    // Only the client port differs, as when the device connects anew, so this is still the same
    // log.
    resend.nClientPort = 40001;
    ASSERT_EQ(m_store.StoreTextLog(resend, duplicate), 0);
    EXPECT_TRUE(duplicate);

    // Each of the four variants departs from the first log in one part of the key: kind, last
    // image byte, presence of an image, or text.
    TextLogEntry otherKind = first;
    otherKind.kind = TEXT_LOG_DOOR_OPEN;
    TextLogEntry otherImage = first;
    otherImage.image.back() = 0x01;
    TextLogEntry noImage = first;
    noImage.bHasImage = false;
    noImage.image.clear();
    TextLogEntry otherText = first;
    otherText.strLogText = "door 2";
    for (TextLogEntry* log : {&otherKind, &otherImage, &noImage, &otherText}) {
        ASSERT_EQ(m_store.StoreTextLog(*log, duplicate), 0);
        EXPECT_FALSE(duplicate) << TextLogKindName(log->kind) << " " << log->strLogText;
    }
    // A log without image, resent, is found as well.
    ASSERT_EQ(m_store.StoreTextLog(noImage, duplicate), 0);
    EXPECT_TRUE(duplicate);
    CReader reader(Path());
    // The first log and its four variants. The two resends, one with an image and one without, add
    // no row.
    EXPECT_EQ(reader.Number("SELECT count(*) FROM text_log"), 5);
    EXPECT_EQ(reader.Text("SELECT hex(image) FROM text_log WHERE id = 1"), "FFD8FF00");
    // A log without an image holds NULL in the column, and only noImage is such a log.
    EXPECT_EQ(reader.Number("SELECT count(*) FROM text_log WHERE image IS NULL"), 1);
}

TEST_F(LogStoreTest, ImageFileIsMadeOnlyForTheFirstCopy) {
    int made = 0;
    const std::string file = m_folder.File("first.jpg");
    // The store calls this while storing. Returning 0 means success, and the path set in the entry
    // is the one that ends up in the image_file column.
    auto makeFile = [&made, &file](TextLogEntry& log) {
        ++made;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(log.image.data()), std::streamsize(log.image.size()));
        log.strImageFile = file;
        return 0;
    };
    TextLogEntry log = SampleTextLog(TEXT_LOG_TEXT_AND_IMAGE, "x");
    log.bHasImage = true;
    log.image = {1, 2, 3};
    bool duplicate = false;
    ASSERT_EQ(m_store.StoreTextLog(log, duplicate, makeFile), 0);
    TextLogEntry resend = log;
    // Cleared so that the path found in the resend afterwards must have come from the row already
    // stored.
    resend.strImageFile.clear();
    ASSERT_EQ(m_store.StoreTextLog(resend, duplicate, makeFile), 0);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(resend.strImageFile, file);
    EXPECT_EQ(CReader(Path()).Text("SELECT image_file FROM text_log"), file);
}

TEST_F(LogStoreTest, FailingImageFileStoresNothing) {
    TextLogEntry log = SampleTextLog(TEXT_LOG_DOOR_OPEN, "x");
    bool duplicate = false;
    // Any result other than 0 from the callback makes the store give up the entry. The number has
    // to appear in the error text so that the cause can be traced.
    EXPECT_EQ(m_store.StoreTextLog(log, duplicate, [](TextLogEntry&) { return 28; }), STORE_ERROR);
    EXPECT_NE(m_store.LastError().find("28"), std::string::npos) << m_store.LastError();
    EXPECT_EQ(CReader(Path()).Number("SELECT count(*) FROM text_log"), 0);
    // The store is still usable afterwards.
    EXPECT_EQ(m_store.StoreTextLog(log, duplicate), 0);
    // The same entry is new on the second try, which shows that the failed attempt left nothing
    // behind that would match it.
    EXPECT_FALSE(duplicate);
}

TEST_F(LogStoreTest, DuplicatesAreFoundAcrossRuns) {
    bool duplicate = false;
    TextLogEntry text = SampleTextLog(TEXT_LOG_TEXT, "{\"a\":1}");
    ASSERT_EQ(m_store.StoreGLog(SampleGLog(), duplicate), 0);
    ASSERT_EQ(m_store.StoreTextLog(text, duplicate), 0);
    // The second store starts with no memory of the first, so it can recognise the resends only
    // from the file.
    m_store.Close();
    CLogStore reopened;
    ASSERT_EQ(reopened.Open(Path()), 0) << reopened.LastError();
    ASSERT_EQ(reopened.StoreGLog(SampleGLog(), duplicate), 0);
    EXPECT_TRUE(duplicate);
    ASSERT_EQ(reopened.StoreTextLog(text, duplicate), 0);
    EXPECT_TRUE(duplicate);
}

TEST(LogStore, ReportsAPathThatCannotBeOpened) {
    CTempFolder folder;
    CLogStore store;
    // SQLite creates a missing database file but not missing folders, so this open has to fail.
    EXPECT_NE(store.Open(folder.File("missing/folder/logs.sqlite")), 0);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_NE(store.LastError().find("logs.sqlite"), std::string::npos) << store.LastError();
    bool duplicate = false;
    // Storing without an open database must report an error instead of crashing or claiming
    // success.
    EXPECT_NE(store.StoreGLog(SampleGLog(), duplicate), 0);
}

TEST(TextLogDigest, DependsOnWhereTheTextEnds) {
    // Both sides run together to the same bytes, "ab" + "c" and "abc" + nothing. Only a digest
    // that marks where the text ends tells them apart.
    EXPECT_NE(TextLogDigest(TEXT_LOG_TEXT_AND_IMAGE, "ab", true, {'c'}),
              TextLogDigest(TEXT_LOG_TEXT_AND_IMAGE, "abc", true, {}));
    // Equal input must give an equal digest, since digests are kept in the database and compared
    // with newly computed ones.
    EXPECT_EQ(TextLogDigest(TEXT_LOG_TEXT, "ab", false, {}), TextLogDigest(TEXT_LOG_TEXT, "ab", false, {}));
}

}  // namespace

namespace {

// The schema that the first release wrote, as it wrote it: the upgrade starts from this.
const char kVersion1Schema[] =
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
    "CREATE INDEX IF NOT EXISTS text_log_digest ON text_log (digest);"
    "PRAGMA journal_mode=WAL;";

// A connection of another program that writes.
class CWriter {
  public:
    explicit CWriter(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~CWriter() { sqlite3_close_v2(m_db); }
    // Runs all statements in the string in order and stops at the first that fails, giving its
    // SQLite code. Several statements can thus be passed in one call.
    int Execute(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }

  private:
    sqlite3* m_db = nullptr;
};

TEST(LogStoreUpgrade, DatabaseOfTheFirstSchemaIsUpgradedInPlace) {
    CTempFolder folder;
    const std::string path = folder.File("old.sqlite");
    {
        // The inner block closes this connection before the store opens the file, so nothing else
        // is using the database during the upgrade.
        CWriter old(path);
        ASSERT_EQ(old.Execute(kVersion1Schema), SQLITE_OK);
        // The key columns must equal those of SampleGLog, or the resend below would count as new.
        // The fraction .521319444444 of a day is 45042 / 86400, that is 12:30:42, matching the
        // text date beside it. The digest comes from TextLogDigest itself, because text logs are
        // looked up by it.
        ASSERT_EQ(
            old.Execute("INSERT INTO glog VALUES (7, '2015-03-01T11:30:43.000Z', '192.168.1.20', '10.0.0.8',"
                        " 5005, 3, 1001, 1, 0, '2015-03-01T12:30:42', 42064.521319444444, 'LMR-0001');"
                        "INSERT INTO text_log VALUES (9, '2015-03-01T11:30:43.000Z', 'text', '127.0.0.1',"
                        " 40000, '{\"a\":1}', NULL, NULL, " +
                        std::to_string(TextLogDigest(TEXT_LOG_TEXT, "{\"a\":1}", false, {})) + ")"),
            SQLITE_OK);
    }
    CLogStore store;
    ASSERT_EQ(store.Open(path), 0) << store.LastError();
    EXPECT_EQ(store.Check(), STORE_OK) << store.LastError();
    // The old rows are where they were, and still known for resends.
    bool duplicate = false;
    ASSERT_EQ(store.StoreGLog(SampleGLog(), duplicate), STORE_OK) << store.LastError();
    EXPECT_TRUE(duplicate);
    TextLogEntry text = SampleTextLog(TEXT_LOG_TEXT, "{\"a\":1}");
    ASSERT_EQ(store.StoreTextLog(text, duplicate), STORE_OK);
    EXPECT_TRUE(duplicate);
    // What the new version needs works on the upgraded file: logs without a date, the port column.
    GLogEntry undated = SampleGLog();
    // A date of 0.0 with an empty text stands for a log without a date, which the first schema
    // refused through its NOT NULL columns.
    undated.dtLogDate = 0.0;
    undated.strLogDate.clear();
    undated.nListenPort = 7005;
    ASSERT_EQ(store.StoreGLog(undated, duplicate), STORE_OK) << store.LastError();
    ASSERT_EQ(store.StoreGLog(undated, duplicate), STORE_OK);
    // Checks the second of the two calls. Without a date a resend cannot be told from another log,
    // so both are kept, and the count of 2 further down confirms it.
    EXPECT_FALSE(duplicate);
    store.Close();
    CReader reader(path);
    EXPECT_EQ(reader.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(reader.Number("PRAGMA user_version"), kStoreSchemaVersion);
    // The row still has id 7, so the upgrade carried ids over instead of numbering the rows
    // afresh.
    EXPECT_EQ(
        reader.Text(
            "SELECT id || '|' || log_date FROM glog WHERE enroll_number = 1001 AND log_date IS NOT NULL"),
        "7|2015-03-01T12:30:42");
    EXPECT_EQ(reader.Number("SELECT count(*) FROM glog WHERE log_date IS NULL AND listen_port = 7005"), 2);
    EXPECT_EQ(
        reader.Number("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'glog_log_date'"),
        1);
    // Opening again leaves an upgraded database as it is.
    CLogStore again;
    ASSERT_EQ(again.Open(path), 0) << again.LastError();
}

TEST(LogStoreUpgrade, DatabaseOfANewerSchemaIsRefused) {
    CTempFolder folder;
    const std::string path = folder.File("newer.sqlite");
    // The temporary writer is destroyed at the end of this statement, so its connection is closed
    // before the store opens the file.
    CWriter(path).Execute("CREATE TABLE glog (id INTEGER); PRAGMA user_version = 99");
    CLogStore store;
    EXPECT_NE(store.Open(path), 0);
    // The reason must be named, so that a refusal because of the version is not mistaken for a
    // damaged file.
    EXPECT_NE(store.LastError().find("newer"), std::string::npos) << store.LastError();
}

TEST(LogStoreUpgrade, DatabaseThatAnotherProgramHoldsLockedBeforeItIsReadyIsWaitedFor) {
    // Switching to WAL and upgrading both need the lock: until it is free the store is open and waits.
    const struct {
        const char* what;
        std::string schema;
    } cases[] = {
        {"a database of another program in rollback-journal mode", "CREATE TABLE other (x)"},
        {"a database of the first schema in WAL mode",
         std::string(kVersion1Schema) + "; PRAGMA journal_mode=WAL"},
    };
    // Each case gets its own folder and file, so the second does not start from what the first
    // left.
    for (const auto& c : cases) {
        CTempFolder folder;
        const std::string path = folder.File("held.sqlite");
        CWriter holder(path);
        ASSERT_EQ(holder.Execute(c.schema), SQLITE_OK) << c.what;
        // Takes the write lock at once without changing anything. A plain BEGIN would take no lock
        // until the first statement that needs one.
        ASSERT_EQ(holder.Execute("BEGIN IMMEDIATE"), SQLITE_OK) << c.what;
        CLogStore store;
        // Open succeeds although the database is not ready yet; it is Check that tells the caller
        // to wait.
        ASSERT_EQ(store.Open(path), 0) << c.what << ": " << store.LastError();
        EXPECT_EQ(store.Check(), STORE_WAIT) << c.what;
        EXPECT_NE(store.LastError().find("locked"), std::string::npos) << c.what << ": " << store.LastError();
        // The checkpointer must not start on a database that is not ready yet.
        EXPECT_FALSE(store.Checkpointer().Running()) << c.what;
        ASSERT_EQ(holder.Execute("COMMIT"), SQLITE_OK) << c.what;
        // With the lock free, the same call that said to wait now finishes the preparation. The
        // store need not be opened again.
        EXPECT_EQ(store.Check(), STORE_OK) << c.what << ": " << store.LastError();
        // Made ready at last, the store copies its WAL back on a thread of its own as after any start.
        EXPECT_TRUE(store.Checkpointer().Running()) << c.what;
        bool duplicate = true;
        EXPECT_EQ(store.StoreGLog(SampleGLog(), duplicate), STORE_OK) << c.what << ": " << store.LastError();
        EXPECT_FALSE(duplicate) << c.what;
        CReader reader(path);
        EXPECT_EQ(reader.Number("SELECT count(*) FROM glog"), 1) << c.what;
        EXPECT_EQ(reader.Number("PRAGMA user_version"), 2) << c.what;
        EXPECT_EQ(reader.Text("PRAGMA journal_mode"), "wal") << c.what;
    }
}

TEST_F(LogStoreTest, LockHeldByAnotherProgramIsAConditionThatPasses) {
    CWriter other(Path());
    ASSERT_EQ(other.Execute("BEGIN IMMEDIATE"), SQLITE_OK);
    bool duplicate = false;
    // WAL lets readers work beside a writer but allows only one writer at a time, so both stores
    // must wait. This result is kept apart from STORE_ERROR because the same entry can succeed
    // later.
    EXPECT_EQ(m_store.StoreGLog(SampleGLog(), duplicate), STORE_WAIT);
    TextLogEntry text = SampleTextLog(TEXT_LOG_TEXT, "x");
    EXPECT_EQ(m_store.StoreTextLog(text, duplicate), STORE_WAIT);
    EXPECT_NE(m_store.LastError().find("locked"), std::string::npos) << m_store.LastError();
    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_EQ(m_store.StoreGLog(SampleGLog(), duplicate), STORE_OK);
    EXPECT_EQ(m_store.StoreTextLog(text, duplicate), STORE_OK);
    // One row in each table: the attempts made under the lock stored nothing, and the retries
    // stored each entry once.
    EXPECT_EQ(CReader(Path()).Number("SELECT (SELECT count(*) FROM glog) + (SELECT count(*) FROM text_log)"),
              2);
}

TEST_F(LogStoreTest, FailureNamesTheFirstErrorNotTheRollbacks) {
    // SQLite itself rolls the transaction back after some errors (a full disk): the ROLLBACK that
    // follows then fails, and its words must not hide the cause.
    CWriter other(Path());
    // RAISE(ROLLBACK) ends the transaction inside the failing INSERT, so a ROLLBACK sent
    // afterwards finds none active and fails with an error of its own.
    ASSERT_EQ(other.Execute("CREATE TRIGGER full BEFORE INSERT ON text_log BEGIN"
                            " SELECT RAISE(ROLLBACK, 'database or disk is full'); END"),
              SQLITE_OK);
    TextLogEntry text = SampleTextLog(TEXT_LOG_TEXT_AND_IMAGE, "x");
    bool duplicate = false;
    EXPECT_EQ(m_store.StoreTextLog(text, duplicate), STORE_ERROR);
    EXPECT_NE(m_store.LastError().find("database or disk is full"), std::string::npos) << m_store.LastError();
    // SQLite's message for that second failure contains the word "rollback", so finding it here
    // would mean the first error was overwritten.
    EXPECT_EQ(m_store.LastError().find("rollback"), std::string::npos) << m_store.LastError();
    ASSERT_EQ(other.Execute("DROP TRIGGER full"), SQLITE_OK);
    EXPECT_EQ(m_store.StoreTextLog(text, duplicate), STORE_OK) << m_store.LastError();
}

TEST(LogStoreCheck, DamagedDatabaseOrARefusedWriteFailsTheStartCheck) {
    CTempFolder folder;
    const std::string path = folder.File("damaged.sqlite");
    {
        CLogStore store;
        ASSERT_EQ(store.Open(path), 0);
        bool duplicate = false;
        // 400 rows with serials of 200 bytes make at least 80000 bytes, about twenty pages of
        // 4096. The file is thus long enough for the overwritten range to hit pages in use.
        for (int i = 0; i < 400; ++i) {
            GLogEntry log = SampleGLog();
            log.nEnrollNumber = i;
            log.strSerialNo = std::string(200, 'S');
            ASSERT_EQ(store.StoreGLog(log, duplicate), STORE_OK);
        }
    }
    {
        // Pages past the first are overwritten with junk, as a failing disk would leave them.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Junk covers bytes 12288 to 45055, eight pages of 4096. The first page with the file
        // header stays whole, so SQLite still takes the file for a database and has to find the
        // damage further in.
        file.seekp(3 * 4096);
        const std::string junk(8 * 4096, '\x5A');
        file.write(junk.data(), std::streamsize(junk.size()));
    }
    CLogStore damaged;
    // Damage may show while opening or only in the check, and either is accepted. Check is not
    // called after a failed Open, so LastError still holds the message of the call that failed.
    const bool refused = damaged.Open(path) != 0 || damaged.Check() == STORE_ERROR;
    EXPECT_TRUE(refused);
    EXPECT_NE(damaged.LastError().find("damaged"), std::string::npos) << damaged.LastError();

    // A write that fails (here by a trigger, as a full disk or a read-only file would) fails the check.
    const std::string readOnlyPath = folder.File("read-only.sqlite");
    {
        CLogStore store;
        ASSERT_EQ(store.Open(readOnlyPath), 0);
    }
    CLogStore readOnly;
    // Opened before the trigger exists, so Open succeeds and the refusal meets only the row that
    // Check inserts.
    ASSERT_EQ(readOnly.Open(readOnlyPath), 0);
    CWriter other(readOnlyPath);
    // The trigger can only be created if store_check already exists, so this also shows that the
    // table is there once the store has been opened.
    ASSERT_EQ(other.Execute("PRAGMA query_only = 0; CREATE TRIGGER refuse BEFORE INSERT ON store_check BEGIN"
                            " SELECT RAISE(ABORT, 'attempt to write a readonly database'); END"),
              SQLITE_OK);
    EXPECT_EQ(readOnly.Check(), STORE_ERROR);
    EXPECT_NE(readOnly.LastError().find("test write"), std::string::npos) << readOnly.LastError();
}

}  // namespace

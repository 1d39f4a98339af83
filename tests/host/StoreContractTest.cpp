// What every store promises, run against SQLite and, when LUMARO_TEST_POSTGRES names a server (the
// host.postgresql test starts one of its own), against PostgreSQL.
#include <host/LogCollector.h>
#include <host/LogStore.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifdef LUMARO_HAVE_POSTGRESQL
#include <libpq-fe.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>

#include "SampleLogs.h"
#include "TempFolder.h"

namespace {

TextLogEntry SampleTextLog(TextLogKind kind, std::string text, std::vector<unsigned char> image = {}) {
    TextLogEntry log;
    log.strReceivedUtc = "2015-03-01T11:30:43.000Z";
    log.kind = kind;
    log.strClientIP = "127.0.0.1";
    log.nClientPort = 40000;
    log.strLogText = std::move(text);
    log.bHasImage = !image.empty();
    log.image = std::move(image);
    return log;
}

const char* PostgresTarget() {
    const char* target = std::getenv("LUMARO_TEST_POSTGRES");
    return target && *target ? target : nullptr;
}

// Answers one value of a query, as text, through a connection of its own, as another program would read.
class CQuery {
  public:
    virtual ~CQuery() = default;
    virtual std::string Text(const std::string& sql) = 0;
    long long Number(const std::string& sql) { return std::stoll("0" + Text(sql)); }
};

class CSqliteQuery : public CQuery {
  public:
    explicit CSqliteQuery(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~CSqliteQuery() override { sqlite3_close_v2(m_db); }
    std::string Text(const std::string& sql) override {
        std::string result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        else if (statement && sqlite3_column_type(statement, 0) == SQLITE_NULL)
            result = "NULL";
        sqlite3_finalize(statement);
        return result;
    }

  private:
    sqlite3* m_db = nullptr;
};

#ifdef LUMARO_HAVE_POSTGRESQL
class CPostgresQuery : public CQuery {
  public:
    explicit CPostgresQuery(const std::string& target) : m_conn(PQconnectdb(target.c_str())) {
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
    }
    ~CPostgresQuery() override { PQfinish(m_conn); }
    std::string Text(const std::string& sql) override {
        PGresult* result = PQexec(m_conn, sql.c_str());
        std::string text;
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0)
            text = PQgetisnull(result, 0, 0) ? "NULL" : PQgetvalue(result, 0, 0);
        else if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)
            ADD_FAILURE() << sql << ": " << PQerrorMessage(m_conn);
        PQclear(result);
        return text;
    }

  private:
    PGconn* m_conn;
};
#endif

class StoreContractTest : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (std::string(GetParam()) == "PostgreSQL") {
#ifndef LUMARO_HAVE_POSTGRESQL
            FAIL() << "this build stores in SQLite only";
#else
            m_strTarget = PostgresTarget();
            // Each case starts from an empty database.
            CPostgresQuery reset(m_strTarget);
            reset.Text("SET client_min_messages = warning; DROP SCHEMA public CASCADE");
            reset.Text("CREATE SCHEMA public");
#endif
        } else {
            m_strTarget = m_folder.File("logs.sqlite");
        }
        Reopen();
    }
    void Reopen() {
        m_store.reset();
        std::string error;
        m_store = OpenLogStore(m_strTarget, STORE_SYNC_FULL, error);
        ASSERT_TRUE(m_store) << error;
    }
    std::unique_ptr<CQuery> Query() const {
#ifdef LUMARO_HAVE_POSTGRESQL
        if (IsPostgresTarget(m_strTarget))
            return std::make_unique<CPostgresQuery>(m_strTarget);
#endif
        return std::make_unique<CSqliteQuery>(m_strTarget);
    }
    long long Count(const std::string& table, const std::string& where = "true") const {
        return Query()->Number("SELECT count(*) FROM " + table + " WHERE " + where);
    }

    CTempFolder m_folder;
    std::string m_strTarget;
    std::unique_ptr<ILogStore> m_store;
};

TEST_P(StoreContractTest, StartCheckPassesAndAnOpenedStoreHasTheSchemaVersion) {
    EXPECT_EQ(m_store->Check(), STORE_OK) << m_store->LastError();
    const std::string version =
        IsPostgresTarget(m_strTarget) ? "SELECT max(version) FROM lumaro_schema" : "PRAGMA user_version";
    EXPECT_EQ(Query()->Number(version), kStoreSchemaVersion);
    // Opening again, as a restart does, keeps what is there.
    bool duplicate = true;
    ASSERT_EQ(m_store->StoreGLog(SampleGLog(), duplicate), STORE_OK);
    Reopen();
    EXPECT_EQ(Count("glog"), 1);
}

TEST_P(StoreContractTest, GeneralLogsAreStoredOnceByTheirKey) {
    const std::vector<std::function<void(GLogEntry&)>> changes = {
        [](GLogEntry& log) { log.strSerialNo = "LMR-0002"; },
        [](GLogEntry& log) { log.nDeviceID = 4; },
        [](GLogEntry& log) { log.nEnrollNumber = 1002; },
        [](GLogEntry& log) { log.dtLogDate += 1.0 / 86400.0; },
        [](GLogEntry& log) { log.nVerifyMode = 2; },
        [](GLogEntry& log) { log.nInOutMode = 1; },
    };
    bool duplicate = true;
    ASSERT_EQ(m_store->StoreGLog(SampleGLog(), duplicate), STORE_OK) << m_store->LastError();
    EXPECT_FALSE(duplicate);
    GLogEntry resend = SampleGLog();
    resend.strReceivedUtc = "2015-03-01T11:40:00.000Z";
    resend.strRootIP = "192.168.1.21";
    ASSERT_EQ(m_store->StoreGLog(resend, duplicate), STORE_OK);
    EXPECT_TRUE(duplicate);
    for (size_t i = 0; i < changes.size(); ++i) {
        GLogEntry log = SampleGLog();
        changes[i](log);
        ASSERT_EQ(m_store->StoreGLog(log, duplicate), STORE_OK);
        EXPECT_FALSE(duplicate) << "change " << i;
    }
    EXPECT_EQ(Count("glog"), 1 + long(changes.size()));
    EXPECT_EQ(
        Query()->Text("SELECT log_date || '|' || serial_no || '|' || enroll_number FROM glog WHERE id = 1"),
        "2015-03-01T12:30:42|LMR-0001|1001");
}

TEST_P(StoreContractTest, LogsWithoutAValidDateAreEachStoredWithoutADate) {
    GLogEntry first = SampleGLog();
    first.dtLogDate = 0.0;
    first.strLogDate.clear();
    GLogEntry second = first;  // another log, same enrol number, its date as broken
    bool duplicate = true;
    ASSERT_EQ(m_store->StoreGLog(first, duplicate), STORE_OK) << m_store->LastError();
    EXPECT_FALSE(duplicate);
    ASSERT_EQ(m_store->StoreGLog(second, duplicate), STORE_OK);
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(Count("glog", "log_date IS NULL AND log_date_ole IS NULL"), 2);
}

TEST_P(StoreContractTest, TextLogsAreKeyedByKindAddressTextAndImage) {
    bool duplicate = true;
    TextLogEntry first = SampleTextLog(TEXT_LOG_TEXT_AND_IMAGE, "door 1", {0xFF, 0xD8, 0xFF, 0x00});
    ASSERT_EQ(m_store->StoreTextLog(first, duplicate), STORE_OK) << m_store->LastError();
    EXPECT_FALSE(duplicate);
    TextLogEntry resend = first;  // the same device again, from another port
    resend.nClientPort = 40001;
    ASSERT_EQ(m_store->StoreTextLog(resend, duplicate), STORE_OK);
    EXPECT_TRUE(duplicate);

    std::vector<TextLogEntry> others(5, first);
    others[0].kind = TEXT_LOG_DOOR_OPEN;
    others[1].image.back() = 0x01;
    others[2].bHasImage = false;
    others[2].image.clear();
    others[3].strLogText = "door 2";
    others[4].strClientIP = "127.0.0.2";  // "door 1" from a second device is a log of its own
    for (TextLogEntry& log : others) {
        ASSERT_EQ(m_store->StoreTextLog(log, duplicate), STORE_OK);
        EXPECT_FALSE(duplicate) << TextLogKindName(log.kind) << " " << log.strLogText << " "
                                << log.strClientIP;
    }
    ASSERT_EQ(m_store->StoreTextLog(others[2], duplicate), STORE_OK);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(Count("text_log"), 6);
    EXPECT_EQ(Count("text_log", "image IS NULL"), 1);
}

TEST_P(StoreContractTest, ImageInItsFileOnlyUnlessAskedToKeepBoth) {
    const std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF, 0x07};
    int made = 0;
    auto makeFile = [this, &made](TextLogEntry& log) {
        log.strImageFile = m_folder.File("image-" + std::to_string(++made) + ".jpg");
        std::ofstream(log.strImageFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(log.image.data()), std::streamsize(log.image.size()));
        return 0;
    };
    bool duplicate = true;
    TextLogEntry fileOnly = SampleTextLog(TEXT_LOG_DOOR_OPEN, "a", jpeg);
    ASSERT_EQ(m_store->StoreTextLog(fileOnly, duplicate, makeFile), STORE_OK) << m_store->LastError();
    TextLogEntry both = SampleTextLog(TEXT_LOG_DOOR_OPEN, "b", jpeg);
    both.bImageInDbToo = true;
    ASSERT_EQ(m_store->StoreTextLog(both, duplicate, makeFile), STORE_OK);
    EXPECT_EQ(Count("text_log", "log_text = 'a' AND image IS NULL AND image_file IS NOT NULL"), 1);
    EXPECT_EQ(Count("text_log", "log_text = 'b' AND image IS NOT NULL AND image_file IS NOT NULL"), 1);

    // A resend is known by the file's bytes; it makes no file and gets the first copy's name.
    TextLogEntry resend = SampleTextLog(TEXT_LOG_DOOR_OPEN, "a", jpeg);
    ASSERT_EQ(m_store->StoreTextLog(resend, duplicate, makeFile), STORE_OK);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(resend.strImageFile, fileOnly.strImageFile);
    EXPECT_EQ(made, 2);
    TextLogEntry otherImage = SampleTextLog(TEXT_LOG_DOOR_OPEN, "a", {0xFF, 0xD8, 0xFF, 0x08});
    ASSERT_EQ(m_store->StoreTextLog(otherImage, duplicate, makeFile), STORE_OK);
    EXPECT_FALSE(duplicate);
}

TEST_P(StoreContractTest, OldRowsAndTheirImageFilesAreDeleted) {
    bool duplicate = false;
    GLogEntry old = SampleGLog(1), recent = SampleGLog(2);
    recent.strReceivedUtc = "2015-03-09T00:00:00.000Z";
    TextLogEntry oldText = SampleTextLog(TEXT_LOG_DOOR_OPEN, "old", {1, 2});
    oldText.strImageFile = "images/old.bin";
    TextLogEntry recentText = SampleTextLog(TEXT_LOG_TEXT, "recent");
    recentText.strReceivedUtc = recent.strReceivedUtc;
    ASSERT_EQ(m_store->StoreGLog(old, duplicate), STORE_OK);
    ASSERT_EQ(m_store->StoreGLog(recent, duplicate), STORE_OK);
    ASSERT_EQ(m_store->StoreTextLog(oldText, duplicate), STORE_OK);
    ASSERT_EQ(m_store->StoreTextLog(recentText, duplicate), STORE_OK);
    uint64_t deleted = 0;
    bool more = true;
    std::vector<std::string> files;
    ASSERT_EQ(m_store->DeleteReceivedBefore("2015-03-08T00:00:00.000Z", 1000, deleted, files, more), STORE_OK)
        << m_store->LastError();
    EXPECT_EQ(deleted, 2u);
    EXPECT_FALSE(more);
    EXPECT_EQ(files, std::vector<std::string>{"images/old.bin"});
    EXPECT_EQ(Count("glog"), 1);
    EXPECT_EQ(Count("text_log", "log_text = 'recent'"), 1);
    EXPECT_EQ(Count("text_log"), 1);
}

// A slice takes the oldest rows of each table first, at most as many as asked, and says when a table gave
// that many; the calls together delete each old row once and give each file once.
TEST_P(StoreContractTest, OldRowsGoInSlicesTheOldestFirst) {
    bool duplicate = false;
    // Received on the 1st to the 5th, stored newest first, so that the order of storing is not the order
    // of age; the 9th's stay.
    for (int day = 5; day >= 1; --day) {
        GLogEntry log = SampleGLog(day);
        log.strReceivedUtc = "2015-03-0" + std::to_string(day) + "T00:00:00.000Z";
        ASSERT_EQ(m_store->StoreGLog(log, duplicate), STORE_OK) << m_store->LastError();
        TextLogEntry text =
            SampleTextLog(TEXT_LOG_DOOR_OPEN, "old " + std::to_string(day), {1, uint8_t(day)});
        text.strReceivedUtc = log.strReceivedUtc;
        text.strImageFile = "images/" + std::to_string(day) + ".bin";
        ASSERT_EQ(m_store->StoreTextLog(text, duplicate), STORE_OK) << m_store->LastError();
    }
    GLogEntry recent = SampleGLog(9);
    recent.strReceivedUtc = "2015-03-09T00:00:00.000Z";
    ASSERT_EQ(m_store->StoreGLog(recent, duplicate), STORE_OK);

    struct Slice {
        uint64_t nDeleted;
        bool bMore;
        std::vector<std::string> files;
    };
    const std::vector<Slice> expected = {
        {4, true, {"images/1.bin", "images/2.bin"}},
        {4, true, {"images/3.bin", "images/4.bin"}},
        {2, false, {"images/5.bin"}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("slice " + std::to_string(i + 1));
        uint64_t deleted = 0;
        bool more = false;
        std::vector<std::string> files;
        ASSERT_EQ(m_store->DeleteReceivedBefore("2015-03-08T00:00:00.000Z", 2, deleted, files, more),
                  STORE_OK)
            << m_store->LastError();
        EXPECT_EQ(deleted, expected[i].nDeleted);
        EXPECT_EQ(more, expected[i].bMore);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, expected[i].files);
        const std::string left = "received_utc < '2015-03-0" + std::to_string(2 * i + 3) + "'";
        EXPECT_EQ(Count("glog", left.c_str()), 0) << "the oldest go first";
    }
    EXPECT_EQ(Count("glog"), 1);
    EXPECT_EQ(Count("text_log"), 0);
}

// A frame's logs, more than a store may keep in flight before it reads their answers, among them resends
// of an earlier frame's logs and one of a log earlier in the same frame: once the frame's logs are all
// told, each says which it was, and the commit keeps each log once.
TEST_P(StoreContractTest, EachLogOfALargeFrameIsToldWhetherItWasStoredAlready) {
    bool duplicate = true;
    ASSERT_EQ(m_store->BeginFrame(), STORE_OK) << m_store->LastError();
    for (int enroll = 1; enroll <= 3; ++enroll)
        ASSERT_EQ(m_store->StoreGLog(SampleGLog(enroll), duplicate), STORE_OK) << m_store->LastError();
    ASSERT_EQ(m_store->CommitFrame(), STORE_OK) << m_store->LastError();

    constexpr int kLogs = 700;
    const int resentWithin = 10;
    std::deque<bool> told;  // stays in place while the frame grows
    std::vector<bool> expected;
    ASSERT_EQ(m_store->BeginFrame(), STORE_OK) << m_store->LastError();
    for (int i = 1; i <= kLogs; ++i) {
        const int enroll = i == 400 ? resentWithin : i;
        told.push_back(i % 2 == 0);  // a value a store that tells nothing would leave wrong
        expected.push_back(enroll <= 3 || i == 400);
        ASSERT_EQ(m_store->StoreGLog(SampleGLog(enroll), told.back()), STORE_OK)
            << "log " << i << ": " << m_store->LastError();
    }
    ASSERT_EQ(m_store->FinishStoring(), STORE_OK) << m_store->LastError();
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(told[i], expected[i]) << "log " << i + 1;
    ASSERT_EQ(m_store->CommitFrame(), STORE_OK) << m_store->LastError();
    EXPECT_EQ(Count("glog"), kLogs - 1);
}

// PostgreSQL's cases exist when a server is named, as ctest's host.postgresql does after starting one.
std::vector<const char*> Stores() {
    std::vector<const char*> stores = {"SQLite"};
    if (PostgresTarget())
        stores.push_back("PostgreSQL");
    return stores;
}

std::string StoreName(const testing::TestParamInfo<const char*>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContractTest, testing::ValuesIn(Stores()), StoreName);

#ifdef LUMARO_HAVE_POSTGRESQL
// What the server's own failures do to a frame whose logs are in flight.
class PostgresFrameTest : public StoreContractTest {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PostgresFrameTest);

// A log the server refuses (its text is not UTF-8) among logs sent before and after it: the frame fails,
// none of its logs is kept, and the next frame stores as before.
TEST_P(PostgresFrameTest, ALogTheServerRefusesFailsItsWholeFrameAndTheNextFrameStores) {
    std::deque<bool> told;
    ASSERT_EQ(m_store->BeginFrame(), STORE_OK) << m_store->LastError();
    StoreResult result = STORE_OK;
    for (int i = 1; i <= 400 && result == STORE_OK; ++i) {
        GLogEntry log = SampleGLog(i);
        if (i == 300)
            log.strSerialNo = "LMR-\xff";
        told.push_back(false);
        result = m_store->StoreGLog(log, told.back());
    }
    if (result == STORE_OK)
        result = m_store->FinishStoring();
    EXPECT_EQ(result, STORE_ERROR);
    EXPECT_NE(m_store->LastError().find("cannot store a general log"), std::string::npos)
        << m_store->LastError();
    m_store->AbandonFrame();
    EXPECT_EQ(Count("glog"), 0);

    ASSERT_EQ(m_store->BeginFrame(), STORE_OK) << m_store->LastError();
    for (int i = 1; i <= 3; ++i) {
        told.push_back(true);
        ASSERT_EQ(m_store->StoreGLog(SampleGLog(i), told.back()), STORE_OK) << m_store->LastError();
    }
    ASSERT_EQ(m_store->CommitFrame(), STORE_OK) << m_store->LastError();
    EXPECT_FALSE(told.back());
    EXPECT_EQ(Count("glog"), 3);
}

// The server ends the store's connection while logs are in flight: the frame waits to be tried again,
// and tried again on a new connection it stores them all.
TEST_P(PostgresFrameTest, AConnectionLostWithLogsInFlightFailsTheFrameUntilItIsTriedAgain) {
    auto frame = [this](int logs) {
        std::deque<bool> told;
        StoreResult result = m_store->BeginFrame();
        for (int i = 1; i <= logs && result == STORE_OK; ++i) {
            told.push_back(true);
            result = m_store->StoreGLog(SampleGLog(i), told.back());
        }
        return result == STORE_OK ? m_store->CommitFrame() : result;
    };
    ASSERT_EQ(frame(1), STORE_OK) << m_store->LastError();  // the insert is prepared on this connection
    ASSERT_EQ(m_store->BeginFrame(), STORE_OK) << m_store->LastError();
    std::deque<bool> told;
    for (int i = 1; i <= 20; ++i) {
        told.push_back(false);
        ASSERT_EQ(m_store->StoreGLog(SampleGLog(i), told.back()), STORE_OK) << m_store->LastError();
    }
    Query()->Text(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname ="
        " current_database() AND pid <> pg_backend_pid()");
    EXPECT_EQ(m_store->CommitFrame(), STORE_WAIT) << m_store->LastError();
    m_store->AbandonFrame();
    EXPECT_EQ(Count("glog"), 1);
    ASSERT_EQ(frame(20), STORE_OK) << m_store->LastError();
    EXPECT_EQ(Count("glog"), 20);
}

std::vector<const char*> PostgresOnly() {
    std::vector<const char*> stores;
    if (PostgresTarget())
        stores.push_back("PostgreSQL");
    return stores;
}

INSTANTIATE_TEST_SUITE_P(Stores, PostgresFrameTest, testing::ValuesIn(PostgresOnly()), StoreName);
#endif

}  // namespace

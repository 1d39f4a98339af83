#include <host/LogCollector.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "TempFolder.h"

namespace {

HostEvent GLogEvent(const char* name, int64_t enroll) {
    HostEvent event;
    event.strName = name;
    const bool extend = std::string(name) == kEventGLogDataExtend;
    if (extend)
        event.args.push_back(MakeTextArg("astrRootIP", "127.0.0.1"));
    event.args.push_back(MakeTextArg("astrDeviceIP", extend ? "10.0.0.8" : "127.0.0.1"));
    for (auto arg : {MakeIntegerArg("anDevicePort", 5005), MakeIntegerArg("anDeviceID", 3),
                     MakeIntegerArg("anSEnrollNumber", enroll), MakeIntegerArg("anVerifyMode", 1),
                     MakeIntegerArg("anInOutMode", 0), MakeDateArg("anLogDate", 42064.5),
                     MakeTextArg("astrSerialNo", "LMR-0001")})
        event.args.push_back(arg);
    return event;
}

HostEvent TextEvent(const char* name, const std::string& text, const std::string& image = "") {
    HostEvent event;
    event.strName = name;
    event.args = {MakeTextArg("astrClientIP", "127.0.0.1"), MakeIntegerArg("anClientPort", 40000),
                  MakeTextArg("astrLogText", text)};
    if (std::string(name) != kEventGLogText)
        event.args.push_back(MakeTextArg("astrLogImage", image));
    return event;
}

class LogCollectorTest : public testing::Test {
  protected:
    void SetUp() override {
        m_pOutput = std::tmpfile();
        ASSERT_NE(m_pOutput, nullptr);
        m_pErrors = std::tmpfile();
        ASSERT_NE(m_pErrors, nullptr);
#ifdef LUMARO_HAVE_SQLITE
        ASSERT_EQ(m_store.Open(m_folder.File("logs.sqlite")), 0);
#endif
    }
    void TearDown() override {
        std::fclose(m_pOutput);
        std::fclose(m_pErrors);
    }
    static std::vector<std::string> Lines(std::FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::vector<std::string> lines;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file)) lines.emplace_back(buffer);
        return lines;
    }
    std::vector<nlohmann::json> JsonLines() {
        std::vector<nlohmann::json> lines;
        for (const std::string& line : Lines(m_pOutput)) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    // Handles the events as the host's sink does and returns the replies it asked for.
    std::vector<ReplyRequest> Handle(CLogCollector& collector, const std::vector<HostEvent>& events) {
        std::vector<ReplyRequest> replies;
        for (const HostEvent& event : events) {
            ReplyRequest reply;
            EXPECT_EQ(collector.HandleEvent(event, reply), 0) << collector.LastError();
            if (reply.bReply)
                replies.push_back(reply);
        }
        return replies;
    }

    // The host's store where the build has SQLite; without it (Windows) the cases that do not depend on
    // a store run without one, as the host does with --no-db.
#ifdef LUMARO_HAVE_SQLITE
    ILogStore* Store() { return &m_store; }
    CLogStore m_store;
#else
    ILogStore* Store() { return nullptr; }
#endif
    CTempFolder m_folder;
    HostOptions m_options;
    std::FILE* m_pOutput = nullptr;
    std::FILE* m_pErrors = nullptr;
};

TEST_F(LogCollectorTest, OneLinePerGeneralLogByDefault) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    Handle(collector, {GLogEvent(kEventGLogData, 1), GLogEvent(kEventGLogDataExtend, 1),
                       GLogEvent(kEventGLogData, 2), GLogEvent(kEventGLogDataExtend, 2)});
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], kEventGLogDataExtend);
    EXPECT_EQ(lines[0]["anSEnrollNumber"], 1);
    EXPECT_EQ(lines[1]["anSEnrollNumber"], 2);
    EXPECT_FALSE(lines[0].contains("duplicate"));
    EXPECT_EQ(collector.Counts().nGLogs, 2u);
}

TEST_F(LogCollectorTest, AllEventsWritesEveryEventAndStoresEachLogOnce) {
    m_options.bAllEvents = true;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    Handle(collector, {GLogEvent(kEventGLogData, 1), GLogEvent(kEventGLogDataExtend, 1)});
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], kEventGLogData);
    EXPECT_EQ(lines[1]["event"], kEventGLogDataExtend);
    EXPECT_FALSE(lines[1].contains("duplicate"));
    EXPECT_EQ(collector.Counts().nGLogs, 1u);
}

#ifdef LUMARO_HAVE_SQLITE
TEST_F(LogCollectorTest, ResendIsMarkedDuplicate) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 7), GLogEvent(kEventGLogDataExtend, 7),
                       TextEvent(kEventGLogText, "{\"a\":1}"), TextEvent(kEventGLogText, "{\"a\":1}")});
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].contains("duplicate"));
    EXPECT_EQ(lines[1]["duplicate"], true);
    EXPECT_FALSE(lines[2].contains("duplicate"));
    EXPECT_EQ(lines[3]["duplicate"], true);
    EXPECT_EQ(collector.Counts().nDuplicates, 2u);
    EXPECT_EQ(collector.Summary(),
              "lumaro-host: received 2 general logs, 2 text logs, 0 text-and-image logs, 0 door-open logs "
              "(2 duplicates)");
}
#endif

TEST_F(LogCollectorTest, WithoutDatabaseNothingIsADuplicate) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, nullptr, writer, nullptr, m_pErrors);
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 7), GLogEvent(kEventGLogDataExtend, 7)});
    for (const nlohmann::json& line : JsonLines()) EXPECT_FALSE(line.contains("duplicate"));
    EXPECT_EQ(collector.Summary(),
              "lumaro-host: received 2 general logs, 0 text logs, 0 text-and-image logs, 0 door-open logs");
}

TEST_F(LogCollectorTest, RepliesUseTheMethodOfTheEventsKind) {
    m_options.strReplyV1 = "one";
    m_options.strReplyV2 = "two";
    m_options.strReplyV3 = "three";
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    std::vector<ReplyRequest> replies =
        Handle(collector, {TextEvent(kEventGLogText, "{}"), TextEvent(kEventGLogTextAndImage, "t"),
                           TextEvent(kEventGLogTextOnDoorOpen, "d"), GLogEvent(kEventGLogDataExtend, 1)});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].strMethod, "SendRtLogResponseV1");
    EXPECT_EQ(replies[0].strText, "one");
    EXPECT_EQ(replies[1].strMethod, "SendResponse");
    EXPECT_EQ(replies[1].strText, "two");
    EXPECT_EQ(replies[2].strMethod, "SendRtLogResponseV3");
    EXPECT_EQ(replies[2].strText, "three");
    for (const ReplyRequest& reply : replies) {
        EXPECT_EQ(reply.strClientIP, "127.0.0.1");
        EXPECT_EQ(reply.nClientPort, 40000);
    }
    // A resend is answered too: the device needs its answer again.
    EXPECT_EQ(Handle(collector, {TextEvent(kEventGLogText, "{}")}).size(), 1u);
    collector.ReplyDone(replies[0], -1);
    EXPECT_EQ(collector.Counts().nFailedReplies, 1u);
    EXPECT_NE(Lines(m_pErrors).at(0).find("SendRtLogResponseV1 to 127.0.0.1:40000 returned -1"),
              std::string::npos);
}

#ifdef LUMARO_HAVE_SQLITE
TEST_F(LogCollectorTest, ImagesGoToFilesOnceAndTheLineNamesThem) {
    CImageFolder images(m_folder.File("images"));
    std::string error;
    ASSERT_EQ(images.Prepare(error), 0);
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, &images, m_pErrors);
    Handle(collector, {TextEvent(kEventGLogTextAndImage, "a", "FFD8FF01"),
                       TextEvent(kEventGLogTextAndImage, "a", "FFD8FF01"),
                       TextEvent(kEventGLogTextOnDoorOpen, "b", "89504E470D0A1A0A"),
                       TextEvent(kEventGLogTextOnDoorOpen, "c", "")});
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string jpeg = lines[0]["image_file"];
    EXPECT_EQ(std::filesystem::path(jpeg).extension(), ".jpg");
    EXPECT_FALSE(lines[0].contains("astrLogImage"));
    EXPECT_EQ(lines[1]["image_file"], jpeg);
    EXPECT_EQ(lines[1]["duplicate"], true);
    EXPECT_EQ(std::filesystem::path(std::string(lines[2]["image_file"])).extension(), ".png");
    EXPECT_EQ(lines[3]["astrLogImage"], "");
    EXPECT_FALSE(lines[3].contains("image_file"));
    std::ifstream in(jpeg, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "\xFF\xD8\xFF\x01");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.File("images")),
                            std::filesystem::directory_iterator()),
              2);
}
#endif

TEST_F(LogCollectorTest, ImageThatIsNotHexadecimalStaysText) {
    CImageFolder images(m_folder.File("images"));
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, nullptr, writer, &images, m_pErrors);
    Handle(collector, {TextEvent(kEventGLogTextAndImage, "a", "XYZ")});
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["astrLogImage"], "XYZ");
    EXPECT_FALSE(lines[0].contains("image_file"));
}

TEST_F(LogCollectorTest, ImageFolderThatFailsKeepsTheLog) {
    CImageFolder images(m_folder.File("never-created"));
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, &images, m_pErrors);
    Handle(collector, {TextEvent(kEventGLogTextAndImage, "a", "FFD8FF")});
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["astrLogImage"], "FFD8FF");
    EXPECT_FALSE(Lines(m_pErrors).empty());
}

#ifdef LUMARO_HAVE_SQLITE
TEST_F(LogCollectorTest, LogThatCannotBeCommittedStopsTheHost) {
    CLogStore closed;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &closed, writer, nullptr, m_pErrors);
    ReplyRequest reply;
    EXPECT_NE(collector.HandleEvent(GLogEvent(kEventGLogDataExtend, 1), reply), 0);
    m_options.strReplyV1 = "ok";
    EXPECT_NE(collector.HandleEvent(TextEvent(kEventGLogText, "{}"), reply), 0);
    EXPECT_FALSE(reply.bReply);
    // Not acknowledged, so not announced either: the device will send it again.
    EXPECT_TRUE(JsonLines().empty());
}
#endif

// Without a database the line is the store: a line that cannot be written is a log not kept, and asks
// for the host to stop before the log is acknowledged. With a database the log is kept all the same.
TEST_F(LogCollectorTest, ALineThatCannotBeWrittenStopsTheHostOnlyWithoutADatabase) {
    COutputQueue closedOutput([](const std::string&) { return EPIPE; }, m_pErrors);
    m_options.strReplyV1 = "ok";
    {
        CJsonLineWriter writer(closedOutput, JSON_LINES_WRITTEN);
        CLogCollector collector(m_options, nullptr, writer, nullptr, m_pErrors);
        for (const HostEvent& event : {GLogEvent(kEventGLogDataExtend, 1), TextEvent(kEventGLogText, "{}")}) {
            ReplyRequest reply;
            EXPECT_NE(collector.HandleEvent(event, reply), 0) << event.strName;
            EXPECT_FALSE(reply.bReply);
            EXPECT_NE(collector.LastError().find("cannot write to standard output"), std::string::npos);
        }
    }
#ifdef LUMARO_HAVE_SQLITE
    CJsonLineWriter writer(closedOutput, JSON_LINES_QUEUED);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    EXPECT_EQ(Handle(collector, {GLogEvent(kEventGLogDataExtend, 1), TextEvent(kEventGLogText, "{}")}).size(),
              1u);
    EXPECT_EQ(collector.Counts().nGLogs, 1u);
#endif
    EXPECT_TRUE(closedOutput.Finish(30000));
}

TEST_F(LogCollectorTest, UnknownEventIsWrittenOnlyWithAllEvents) {
    HostEvent other;
    other.strName = "OnSomethingElse";
    other.args = {MakeIntegerArg("anValue", 1)};
    {
        CJsonLineWriter writer(m_pOutput);
        CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
        Handle(collector, {other});
        EXPECT_TRUE(JsonLines().empty());
    }
    m_options.bAllEvents = true;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    Handle(collector, {other});
    ASSERT_EQ(JsonLines().size(), 1u);
    EXPECT_EQ(JsonLines()[0]["anValue"], 1);
}

}  // namespace

namespace {

// A store that waits a given number of times before it takes the log, and can be told to fail.
class CWaitingStore : public ILogStore {
  public:
    int nWaits = 0;
    int nCalls = 0;
    StoreResult Check() override { return Next(); }
    StoreResult StoreGLog(const GLogEntry&, bool& bDuplicate) override {
        bDuplicate = false;
        return Next();
    }
    StoreResult StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                             const std::function<int(TextLogEntry&)>& makeImageFile) override {
        bDuplicate = false;
        if (makeImageFile)
            makeImageFile(log);
        return Next();
    }
    StoreResult DeleteReceivedBefore(const std::string&, uint64_t&, std::vector<std::string>&) override {
        return Next();
    }
    bool RepeatsWaitWarning() const override { return true; }
    const std::string& LastError() const override { return m_strError; }

  private:
    StoreResult Next() {
        ++nCalls;
        if (nWaits > 0) {
            --nWaits;
            return STORE_WAIT;
        }
        return STORE_OK;
    }
    std::string m_strError = "database is locked";
};

TEST_F(LogCollectorTest, BusyStoreIsWaitedForAndSaidOnce) {
    CWaitingStore store;
    store.nWaits = 3;
    CImageFolder images(m_folder.File("images"));
    std::string error;
    ASSERT_EQ(images.Prepare(error), 0);
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &store, writer, &images, m_pErrors);
    ReplyRequest reply;
    ASSERT_EQ(collector.HandleEvent(TextEvent(kEventGLogTextOnDoorOpen, "a", "FFD8FF01"), reply),
              HANDLE_DONE);
    EXPECT_EQ(store.nCalls, 4);
    // Tried four times, one image file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.File("images")),
                            std::filesystem::directory_iterator()),
              1);
    std::vector<std::string> errors = Lines(m_pErrors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("waiting for the database (database is locked)"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[1].find("takes logs again"), std::string::npos) << errors[1];
    EXPECT_EQ(JsonLines().size(), 1u);
}

TEST_F(LogCollectorTest, StopWhileTheStoreWaitsLeavesTheLogUnacknowledged) {
    CWaitingStore store;
    store.nWaits = 1000000;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &store, writer, nullptr, m_pErrors);
    int asked = 0;
    collector.SetStopCheck([&asked] { return ++asked > 3; });
    ReplyRequest reply;
    EXPECT_EQ(collector.HandleEvent(GLogEvent(kEventGLogDataExtend, 1), reply), HANDLE_STOPPED);
    EXPECT_NE(collector.LastError().find("database is locked"), std::string::npos);
    EXPECT_TRUE(JsonLines().empty());
}

#ifdef LUMARO_HAVE_SQLITE
TEST_F(LogCollectorTest, LogsWithoutAValidDateAreStoredEachAndWrittenAsNull) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    std::vector<HostEvent> events;
    for (int i = 0; i < 2; ++i) {
        events.push_back(GLogEvent(kEventGLogDataExtend, 1001));
        for (EventArg& arg : events.back().args)
            if (arg.strName == "anLogDate")
                arg.dtValue = 0.0;
    }
    Handle(collector, events);
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const nlohmann::json& line : lines) {
        EXPECT_TRUE(line["anLogDate"].is_null()) << line.dump();
        EXPECT_FALSE(line.contains("duplicate")) << line.dump();
    }
    EXPECT_EQ(collector.Counts().nDuplicates, 0u);
}
#endif

#ifdef LUMARO_HAVE_SQLITE
TEST_F(LogCollectorTest, KeepDaysDeletesOldLogsAndThenTheirFiles) {
    CImageFolder images(m_folder.File("images"));
    std::string error;
    ASSERT_EQ(images.Prepare(error), 0);
    m_options.nKeepDays = 30;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, &images, m_pErrors);
    Handle(collector,
           {TextEvent(kEventGLogTextOnDoorOpen, "a", "FFD8FF01"), GLogEvent(kEventGLogDataExtend, 1)});
    const std::string file = JsonLines().at(0)["image_file"];
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto now = std::chrono::system_clock::now();
    collector.MaintainStore(now);  // the logs are new: nothing goes
    EXPECT_TRUE(std::filesystem::exists(file));
    collector.MaintainStore(now + std::chrono::hours(24 * 20));  // twenty days on, still young enough
    collector.MaintainStore(now + std::chrono::hours(24 * 31));
    EXPECT_FALSE(std::filesystem::exists(file));
    bool duplicate = true;
    GLogEntry probe;
    probe.strSerialNo = "LMR-0001";
    probe.nDeviceID = 3;
    probe.nEnrollNumber = 1;
    probe.nVerifyMode = 1;
    probe.dtLogDate = 42064.5;
    probe.strLogDate = "2015-03-01T12:00:00";
    ASSERT_EQ(m_store.StoreGLog(probe, duplicate), STORE_OK);
    EXPECT_FALSE(duplicate);  // the old copy is gone
    std::vector<std::string> errors = Lines(m_pErrors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("deleted 2 logs"), std::string::npos) << errors[0];
}
#endif

}  // namespace

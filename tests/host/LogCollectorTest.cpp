#include <host/LogCollector.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "TempFolder.h"

namespace {

// Everything but the enroll number is fixed, so two events of the same form and number are the
// same log to the store, and a test makes a resend by calling this twice with one number.
// StoredGLog further down repeats these values and has to change with them.
HostEvent GLogEvent(const char* name, int64_t enroll) {
    HostEvent event;
    event.strName = name;
    // Building a string compares the characters; comparing the two pointers would depend on where
    // the literals happen to lie.
    const bool extend = std::string(name) == kEventGLogDataExtend;
    if (extend)
        event.args.push_back(MakeTextArg("astrRootIP", "127.0.0.1"));
    // The extended form carries the connection's address as astrRootIP and a different one as the
    // device's own, so mixing up the two fields would show.
    event.args.push_back(MakeTextArg("astrDeviceIP", extend ? "10.0.0.8" : "127.0.0.1"));
    // The date is a count of days whose fraction is the time of day: 42064.5 is noon on 1 March
    // 2015, the text StoredGLog gives for it.
    for (auto arg : {MakeIntegerArg("anDevicePort", 5005), MakeIntegerArg("anDeviceID", 3),
                     MakeIntegerArg("anSEnrollNumber", enroll), MakeIntegerArg("anVerifyMode", 1),
                     MakeIntegerArg("anInOutMode", 0), MakeDateArg("anLogDate", 42064.5),
                     MakeTextArg("astrSerialNo", "LMR-0001")})
        event.args.push_back(arg);
    return event;
}

// The client port is 40000 for every event made here; a test that needs another connection
// overwrites the argument afterwards, as EventsOf does.
HostEvent TextEvent(const char* name, const std::string& text, const std::string& image = "") {
    HostEvent event;
    event.strName = name;
    event.args = {MakeTextArg("astrClientIP", "127.0.0.1"), MakeIntegerArg("anClientPort", 40000),
                  MakeTextArg("astrLogText", text)};
    // The plain text event has no image argument at all, so an image passed for that kind is
    // dropped.
    if (std::string(name) != kEventGLogText)
        event.args.push_back(MakeTextArg("astrLogImage", image));
    return event;
}

// Each test gets its own folder, database and pair of streams, so no row or line is carried from
// one test to the next. Tests set m_options before they build the collector that needs the
// setting, and may build several collectors on the one store.
class LogCollectorTest : public testing::Test {
  protected:
    void SetUp() override {
        m_pOutput = std::tmpfile();
        ASSERT_NE(m_pOutput, nullptr);
        m_pErrors = std::tmpfile();
        ASSERT_NE(m_pErrors, nullptr);
#ifdef LUMARO_HAVE_SQLITE
        // The database is a real file and not one in memory, because FrameCommitTest opens it a
        // second time to see what has been committed.
        ASSERT_EQ(m_store.Open(m_folder.File("logs.sqlite")), 0);
#endif
    }
    void TearDown() override {
        std::fclose(m_pOutput);
        std::fclose(m_pErrors);
    }
    // Returns everything written since the stream was opened, not just what is new, so indexes in
    // a test keep counting from its start. Each entry keeps its newline. A line of more than 4095
    // characters would come back in pieces.
    static std::vector<std::string> Lines(std::FILE* file) {
        // The flush has to come before the rewind and the reads, since C allows no direct switch
        // from writing to reading on one stream.
        std::fflush(file);
        std::rewind(file);
        std::vector<std::string> lines;
        // The loop runs until the end of the file is met. That leaves the position at the end and
        // lets a writer go on appending, so a test can look at the output in the middle and
        // continue.
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file)) lines.emplace_back(buffer);
        return lines;
    }
    // A line that is not valid JSON makes the parser throw, which fails the test, so each call
    // also checks that every line so far is a complete document.
    std::vector<nlohmann::json> JsonLines() {
        std::vector<nlohmann::json> lines;
        for (const std::string& line : Lines(m_pOutput)) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    // Handles the events as the host's sink does and returns the replies it asked for.
    std::vector<ReplyRequest> Handle(CLogCollector& collector, const std::vector<HostEvent>& events) {
        std::vector<ReplyRequest> replies;
        for (const HostEvent& event : events) {
            // A fresh request for each event keeps a reply asked for by one event from being
            // counted again for the next.
            ReplyRequest reply;
            // A non-fatal check, because the fatal ones return without a value and cannot be used
            // in a function that returns one. The remaining events are still handled after a
            // failure.
            EXPECT_EQ(collector.HandleEvent(event, reply), 0) << collector.LastError();
            if (reply.bReply)
                replies.push_back(reply);
        }
        return replies;
    }

    // The host's store where the build has SQLite; without it (Windows) the cases that do not depend on
    // a store run without one, as the host does with --no-db.
#ifdef LUMARO_HAVE_SQLITE
    ILogStore* Store() {
        return &m_store;
    }
    CLogStore m_store;
#else
    ILogStore* Store() {
        return nullptr;
    }
#endif
    CTempFolder m_folder;
    HostOptions m_options;
    std::FILE* m_pOutput = nullptr;
    std::FILE* m_pErrors = nullptr;
};

TEST_F(LogCollectorTest, OneLinePerGeneralLogByDefault) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    // A device's record arrives in two forms, and by default only the extended one is a log: four
    // events give two lines and a count of two. Were the first form stored too, the second might
    // be taken for its resend.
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

// The first form gets a line here but is still not a log: two lines, one counted. The second line
// has no duplicate mark, which shows that the first form did not reach the store.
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
// Only a store can tell a resend, by finding the log it already has. Resends still count as
// received, so the summary says 2 general and 2 text logs, and the 2 duplicates are among these
// four rather than on top of them.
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

// With a null store nothing remembers earlier logs, so both copies are written and counted as new.
// The summary then ends after the door-open count, with no duplicates in brackets.
TEST_F(LogCollectorTest, WithoutDatabaseNothingIsADuplicate) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, nullptr, writer, nullptr, m_pErrors);
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 7), GLogEvent(kEventGLogDataExtend, 7)});
    for (const nlohmann::json& line : JsonLines()) EXPECT_FALSE(line.contains("duplicate"));
    EXPECT_EQ(collector.Summary(),
              "lumaro-host: received 2 general logs, 0 text logs, 0 text-and-image logs, 0 door-open logs");
}

// Three kinds of text event each have their own reply text and method. The general log at the end
// asks for none, so four events give three replies, in the order of the events.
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
        // The reply goes back to the address and port named in the event itself, which is how it
        // finds the connection that sent the log.
        EXPECT_EQ(reply.strClientIP, "127.0.0.1");
        EXPECT_EQ(reply.nClientPort, 40000);
    }
    // A resend is answered too: the device needs its answer again.
    EXPECT_EQ(Handle(collector, {TextEvent(kEventGLogText, "{}")}).size(), 1u);
    // A result other than zero counts as a failed reply and is reported on the error stream.
    // Nothing was written there before, so the report is its first line.
    collector.ReplyDone(replies[0], -1);
    EXPECT_EQ(collector.Counts().nFailedReplies, 1u);
    EXPECT_NE(Lines(m_pErrors).at(0).find("SendRtLogResponseV1 to 127.0.0.1:40000 returned -1"),
              std::string::npos);
}

#ifdef LUMARO_HAVE_SQLITE
// An image arrives as hexadecimal text. Once it is in a file, the line names the file in
// image_file and leaves astrLogImage out, so a reader finds one of the two and not both. The
// resend in the second event needs the store, which gives back the name of the first copy's file.
TEST_F(LogCollectorTest, ImagesGoToFilesOnceAndTheLineNamesThem) {
    CImageFolder images(m_folder.File("images"));
    std::string error;
    // The folder has to be prepared before the first image; ImageFolderThatFailsKeepsTheLog shows
    // what happens otherwise.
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
    // The event gives no file type, so the extension is chosen from the image's content: this one
    // ends in .jpg and the door-open image below in .png.
    EXPECT_EQ(std::filesystem::path(jpeg).extension(), ".jpg");
    EXPECT_FALSE(lines[0].contains("astrLogImage"));
    EXPECT_EQ(lines[1]["image_file"], jpeg);
    EXPECT_EQ(lines[1]["duplicate"], true);
    EXPECT_EQ(std::filesystem::path(std::string(lines[2]["image_file"])).extension(), ".png");
    EXPECT_EQ(lines[3]["astrLogImage"], "");
    EXPECT_FALSE(lines[3].contains("image_file"));
    // Binary mode keeps the bytes as they are on every platform. Eight hexadecimal digits make
    // four bytes, so FFD8FF01 must read back as exactly FF, D8, FF and 01.
    std::ifstream in(jpeg, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "\xFF\xD8\xFF\x01");
    // Two files in all: one shared by the first log and its resend, one for the door-open log. A
    // resend that wrote its image again would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.File("images")),
                            std::filesystem::directory_iterator()),
              2);
}
#endif

// An image that cannot be decoded must not cost the log: the line is written with the text as it
// came and without image_file. The folder is left unprepared, as no file is due.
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
    // Prepare is not called, so the folder does not exist and writing the file fails although the
    // image is good.
    CImageFolder images(m_folder.File("never-created"));
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, &images, m_pErrors);
    Handle(collector, {TextEvent(kEventGLogTextAndImage, "a", "FFD8FF")});
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 1u);
    // The line falls back to the image's text, so the picture can still be recovered from the
    // output, and the failure is told on the error stream.
    EXPECT_EQ(lines[0]["astrLogImage"], "FFD8FF");
    EXPECT_FALSE(Lines(m_pErrors).empty());
}

#ifdef LUMARO_HAVE_SQLITE
TEST_F(LogCollectorTest, LogThatCannotBeCommittedStopsTheHost) {
    // A store that was never opened refuses every log, which stands in for a database that cannot
    // be written.
    CLogStore closed;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &closed, writer, nullptr, m_pErrors);
    ReplyRequest reply;
    // HandleEvent answers other than zero, the host's sign to stop. A general log, which gets no
    // reply, has to fail just as a text log does.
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
    // Each write to this output fails with EPIPE, as on a pipe whose reader has gone. The queue is
    // declared before both writers, so it outlives them.
    COutputQueue closedOutput([](const std::string&) { return EPIPE; }, m_pErrors);
    m_options.strReplyV1 = "ok";
    {
        // In this mode the writer waits for the outcome of the write, so the collector learns of
        // the failure while it can still withhold the reply.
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
    // Here the line is only queued, so a failing output does not hold up the log: the store has it
    // and the text log is answered. The general log asks for no reply, hence one reply from two
    // events.
    CJsonLineWriter writer(closedOutput, JSON_LINES_QUEUED);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    EXPECT_EQ(Handle(collector, {GLogEvent(kEventGLogDataExtend, 1), TextEvent(kEventGLogText, "{}")}).size(),
              1u);
    EXPECT_EQ(collector.Counts().nGLogs, 1u);
#endif
    EXPECT_TRUE(closedOutput.Finish(30000));
}

// Only a known log event is stored or counted; another event is worth a line just with all events
// on, and then its arguments are written under their own names. The first half writes nothing, so
// the single line found at the end belongs to the second collector.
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
    // Waits still to be given out; each one uses up a try, so 3 here means success on the fourth.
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
        // Asks for the image file on every try, even one that then waits. Four tries therefore
        // call this four times, and the collector must not make a new file each time.
        if (makeImageFile)
            makeImageFile(log);
        return Next();
    }
    StoreResult BeginFrame() override { return STORE_OK; }
    StoreResult CommitFrame() override { return STORE_OK; }
    void AbandonFrame() override {}
    StoreResult DeleteReceivedBefore(const std::string&, uint64_t, uint64_t&, std::vector<std::string>&,
                                     bool&) override {
        return Next();
    }
    // Handing the notice over empties it, so a second call has nothing to tell.
    std::string TakeNotice() override { return std::exchange(strNotice, std::string()); }
    bool RepeatsWaitWarning() const override { return true; }
    const std::string& LastError() const override { return m_strError; }
    std::string strNotice;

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

// A busy store is not a failure: the collector keeps trying the same log and the caller sees only
// HANDLE_DONE. Three waits and one success make four calls.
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
    // One message when the waiting begins and one when it ends, however many tries lie between
    // them.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("waiting for the database (database is locked)"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[1].find("takes logs again"), std::string::npos) << errors[1];
    EXPECT_NE(errors[0].find("the log is acknowledged once it is stored"), std::string::npos) << errors[0];
    EXPECT_EQ(JsonLines().size(), 1u);
}

// What the store has to tell is said between hand-offs, once, with or without --keep-days.
TEST_F(LogCollectorTest, WhatTheStoreHasToTellIsAWarningSaidOnce) {
    CWaitingStore store;
    store.strNotice = "the commits copy the log back";
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &store, writer, nullptr, m_pErrors);
    // False means there is no more deleting to do just now. The notice is handed over in the first
    // call, so the second finds none and adds no line.
    EXPECT_FALSE(collector.MaintainStore());
    EXPECT_FALSE(collector.MaintainStore());
    EXPECT_EQ(Lines(m_pErrors),
              std::vector<std::string>{"lumaro-host: warning: the commits copy the log back\n"});
}

// The same waiting as for a log, but before any has arrived: two waits and a success make three
// calls. The message has to speak of the host beginning to listen, because promising that a log
// will be acknowledged would make no sense yet.
TEST_F(LogCollectorTest, BusyStoreAtTheStartIsWaitedForWithoutNamingALog) {
    CWaitingStore store;
    store.nWaits = 2;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &store, writer, nullptr, m_pErrors);
    EXPECT_EQ(collector.CheckStore(), 0);
    EXPECT_EQ(store.nCalls, 3);
    std::vector<std::string> errors = Lines(m_pErrors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("waiting for the database (database is locked)"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find("the host listens once"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("log is"), std::string::npos) << "no log is in hand at the start: " << errors[0];
    EXPECT_NE(errors[1].find("takes logs again"), std::string::npos) << errors[1];
}

TEST_F(LogCollectorTest, StopWhileTheStoreWaitsLeavesTheLogUnacknowledged) {
    CWaitingStore store;
    // More waits than the test will ever use up, so only the stop check can end the loop.
    store.nWaits = 1000000;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &store, writer, nullptr, m_pErrors);
    int asked = 0;
    // Answers no three times and yes on the fourth, which shows that the check is asked again
    // while waiting and not just once before it.
    collector.SetStopCheck([&asked] { return ++asked > 3; });
    ReplyRequest reply;
    // Stopping has its own result, apart from success and failure. No line is written for the log,
    // and LastError still gives the store's reason for the wait.
    EXPECT_EQ(collector.HandleEvent(GLogEvent(kEventGLogDataExtend, 1), reply), HANDLE_STOPPED);
    EXPECT_NE(collector.LastError().find("database is locked"), std::string::npos);
    EXPECT_TRUE(JsonLines().empty());
}

#ifdef LUMARO_HAVE_SQLITE
// Without a date two logs of one person cannot be told apart from a log and its resend. Taking
// them for duplicates could lose a real one, so each is stored, and the line says null rather than
// an invented date.
TEST_F(LogCollectorTest, LogsWithoutAValidDateAreStoredEachAndWrittenAsNull) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    std::vector<HostEvent> events;
    for (int i = 0; i < 2; ++i) {
        events.push_back(GLogEvent(kEventGLogDataExtend, 1001));
        // The date is overwritten in the finished event, so these two differ from an ordinary log
        // in nothing else.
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
// The general log that GLogEvent(kEventGLogDataExtend, 1) stores, as the store itself is given it.
GLogEntry StoredGLog() {
    GLogEntry log;
    log.strSerialNo = "LMR-0001";
    log.nDeviceID = 3;
    log.nEnrollNumber = 1;
    log.nVerifyMode = 1;
    log.dtLogDate = 42064.5;
    log.strLogDate = "2015-03-01T12:00:00";
    return log;
}

// Age counts from when a log was received, not from the date inside it. The general log is dated
// 2015 and would otherwise go at the first call.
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
    // The clock is passed in, so the test moves it without waiting. With 30 days kept, 20 days on
    // puts the limit 10 days before the logs came, and 31 days on puts it a day after them.
    const auto now = std::chrono::system_clock::now();
    collector.MaintainStore(now);  // the logs are new: nothing goes
    EXPECT_TRUE(std::filesystem::exists(file));
    collector.MaintainStore(now + std::chrono::hours(24 * 20));  // twenty days on, still young enough
    collector.MaintainStore(now + std::chrono::hours(24 * 31));
    EXPECT_FALSE(std::filesystem::exists(file));
    // Starts as the opposite of what is expected, so the check passes only if the store really set
    // it.
    bool duplicate = true;
    ASSERT_EQ(m_store.StoreGLog(StoredGLog(), duplicate), STORE_OK);
    EXPECT_FALSE(duplicate);  // the old copy is gone
    std::vector<std::string> errors = Lines(m_pErrors);
    // Three calls, one message: a deletion that finds nothing old says nothing.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("deleted 2 logs"), std::string::npos) << errors[0];
}

// Old logs go a slice at a time, the image files with their rows; logs keep being stored between the
// slices, and the deletion is said once, at its end.
TEST_F(LogCollectorTest, KeepDaysDeletesInSlicesBetweenWhichLogsAreStored) {
    CImageFolder images(m_folder.File("images"));
    std::string error;
    ASSERT_EQ(images.Prepare(error), 0);
    m_options.nKeepDays = 30;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, &images, m_pErrors);
    // A small slice makes a handful of logs need several calls. MaintainStore answers true while
    // another slice may be left, and the host can take in logs before it calls again.
    collector.SetDeleteSlice(2);
    Handle(collector, {TextEvent(kEventGLogTextOnDoorOpen, "a", "FFD8FF01")});
    for (int64_t enroll = 1; enroll <= 5; ++enroll)
        Handle(collector, {GLogEvent(kEventGLogDataExtend, enroll)});
    const std::string file = JsonLines().at(0)["image_file"];
    const auto later = std::chrono::system_clock::now() + std::chrono::hours(24 * 31);

    std::vector<bool> more = {collector.MaintainStore(later)};
    EXPECT_FALSE(std::filesystem::exists(file)) << "the door-open log went in the first slice";
    EXPECT_TRUE(Lines(m_pErrors).empty()) << "nothing said before the last slice";
    // This log is received now, and the limit lies about a day ahead of now, so it is old by the
    // passed clock too and goes in a later slice. That makes the total seven: one door-open log
    // and six general ones.
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 6)});  // between slices
    ASSERT_EQ(JsonLines().size(), 7u);
    EXPECT_FALSE(JsonLines().back().contains("duplicate"));
    // The limit of ten turns ends the test with a failed comparison instead of an endless loop if
    // the answer never became false.
    for (int turn = 0; turn < 10 && more.back(); ++turn) more.push_back(collector.MaintainStore(later));
    // Six general logs, two a slice: the third slice gave a full one, so a fourth found none left.
    EXPECT_EQ(more, (std::vector<bool>{true, true, true, false}));
    EXPECT_FALSE(collector.MaintainStore(later)) << "the next deletion is a day away";

    bool duplicate = true;
    ASSERT_EQ(m_store.StoreGLog(StoredGLog(), duplicate), STORE_OK);
    EXPECT_FALSE(duplicate);  // the old copy is gone
    std::vector<std::string> errors = Lines(m_pErrors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("deleted 7 logs received before"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("(1 image file)"), std::string::npos) << errors[0];
}

// Subtracting the days must not wrap round to a limit in the future, which would delete
// everything. 30000 days is about 82 years and reaches before 1970. 200000 is about 547 years,
// beyond the 292 or so that a 64-bit count of nanoseconds can reach. 1000000 is over 2700 years
// and leaves no ordinary four-digit year to write.
TEST_F(LogCollectorTest, KeepDaysReachingBackBeforeTheClocksStartDeletesNothing) {
    // Days back past 1970, and past what the clock can count at all: no log is that old.
    CJsonLineWriter writer(m_pOutput);
    CLogCollector receiver(m_options, Store(), writer, nullptr, m_pErrors);
    Handle(receiver, {GLogEvent(kEventGLogDataExtend, 1)});
    for (int days : {30000, 200000, 1000000}) {
        m_options.nKeepDays = days;
        // A new collector for each value, because its first call deletes at once while later ones
        // wait for a day to pass.
        CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
        collector.MaintainStore(std::chrono::system_clock::now());
        // Starts false, so only a store that found the log still there makes it true.
        bool duplicate = false;
        ASSERT_EQ(m_store.StoreGLog(StoredGLog(), duplicate), STORE_OK);
        EXPECT_TRUE(duplicate) << "--keep-days " << days << " deleted a log received just now";
    }
    EXPECT_EQ(Lines(m_pErrors), std::vector<std::string>{});
}
#endif

}  // namespace

#ifdef LUMARO_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

#ifdef LUMARO_HAVE_SQLITE
// The SQLite store, counting its frames; it can be made to wait once at a given general log of a frame,
// or to fail a frame's commit.
class CFrameCountingStore : public ILogStore {
  public:
    // Keeps a reference and does not own the store, which has to outlive this object.
    explicit CFrameCountingStore(ILogStore& store) : m_store(store) {}
    // Counts every beginning, including one that is later given up; nCommitted counts only commits
    // that succeeded. A frame tried twice therefore gives 2 and 1.
    int nBegun = 0;
    int nCommitted = 0;
    int nWaitAtGLog = 0;  // the general log of the next frame (counted from 1) that answers STORE_WAIT
    bool bFailCommit = false;
    // Within a frame a general log's bDuplicate is told only when the collector asks (FinishStoring), as
    // a store that sends its logs without waiting for each answer tells it.
    bool bTellLate = false;

    StoreResult Check() override { return m_store.Check(); }
    StoreResult StoreGLog(const GLogEntry& log, bool& bDuplicate) override {
        // The count starts at 1 after each BeginFrame, so the default of 0 never matches. The
        // setting is cleared before answering, so the same log passes when the frame is tried
        // again.
        if (++m_nGLogsInFrame == nWaitAtGLog) {
            nWaitAtGLog = 0;
            m_strError = "database is locked";
            return STORE_WAIT;
        }
        if (!bTellLate)
            return m_store.StoreGLog(log, bDuplicate);
        bool duplicate = false;
        const StoreResult result = m_store.StoreGLog(log, duplicate);
        // Remembers the address of the caller's flag next to the true answer, while the flag
        // itself says false for now. The collector has to keep that flag in place until
        // FinishStoring, or the answer would be written to memory that is no longer its own.
        m_untold.emplace_back(&bDuplicate, duplicate);
        bDuplicate = false;
        return result;
    }
    StoreResult FinishStoring() override {
        for (const auto& [flag, duplicate] : m_untold) *flag = duplicate;
        m_untold.clear();
        return m_store.FinishStoring();
    }
    StoreResult StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                             const std::function<int(TextLogEntry&)>& makeImageFile) override {
        return m_store.StoreTextLog(log, bDuplicate, makeImageFile);
    }
    StoreResult BeginFrame() override {
        ++nBegun;
        m_nGLogsInFrame = 0;
        // Answers left from an earlier try must not be written: their flags may be gone, and the
        // logs will be stored and answered afresh. AbandonFrame drops them for the same reason.
        m_untold.clear();
        return m_store.BeginFrame();
    }
    StoreResult CommitFrame() override {
        if (bFailCommit) {
            // The real transaction is rolled back before the failure is reported, so the rows
            // vanish and the store underneath is free for the next frame.
            m_store.AbandonFrame();
            m_strError = "cannot commit the logs: disk I/O error";
            return STORE_ERROR;
        }
        const StoreResult result = m_store.CommitFrame();
        // The comparison adds 1 for a commit that worked and 0 for any other result.
        nCommitted += result == STORE_OK;
        return result;
    }
    void AbandonFrame() override {
        m_untold.clear();
        m_store.AbandonFrame();
    }
    StoreResult DeleteReceivedBefore(const std::string& before, uint64_t most, uint64_t& deleted,
                                     std::vector<std::string>& files, bool& more) override {
        return m_store.DeleteReceivedBefore(before, most, deleted, files, more);
    }
    bool RepeatsWaitWarning() const override { return true; }
    const std::string& LastError() const override {
        // A staged error goes before the real store's, since the real store knows nothing of it.
        return m_strError.empty() ? m_store.LastError() : m_strError;
    }

  private:
    ILogStore& m_store;
    int m_nGLogsInFrame = 0;
    std::vector<std::pair<bool*, bool>> m_untold;  // with bTellLate: each flag and what it is to say
    std::string m_strError;
};

// Each case three times: the logs stored at the frame's end, stored ahead from the first log on, and stored
// ahead from the default number of logs on (which only the largest hand-off here reaches).
class FrameCommitTest : public LogCollectorTest, public testing::WithParamInterface<size_t> {
  protected:
    // A collector's settings for these frames.
    void Frames(CLogCollector& collector) {
        collector.SetFrames(true);
        collector.SetStoreAheadFrom(GetParam());
    }
    // Rows of a table as another connection sees them: committed ones only.
    int Rows(const char* table) {
        sqlite3* db = nullptr;
        int rows = -1;
        if (sqlite3_open_v2(m_folder.File("logs.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            const std::string sql = std::string("SELECT count(*) FROM ") + table;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW)
                rows = sqlite3_column_int(count, 0);
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
        return rows;
    }
    size_t ImageFiles() {
        return size_t(std::distance(std::filesystem::directory_iterator(m_folder.File("images")),
                                    std::filesystem::directory_iterator()));
    }
    void SetUp() override {
        // The base has to run first: it opens the store that m_counting passes its calls to.
        LogCollectorTest::SetUp();
        std::string error;
        ASSERT_EQ(m_images.Prepare(error), 0) << error;
    }
    // Both members are built after the base class, so the store and the folder they refer to
    // already exist.
    CFrameCountingStore m_counting{m_store};
    CImageFolder m_images{m_folder.File("images")};
};

INSTANTIATE_TEST_SUITE_P(StoredAhead, FrameCommitTest,
                         testing::Values(size_t(0), size_t(1), CLogCollector::kDefaultStoreAheadFrom),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return info.param == 0 ? std::string("AtTheEnd")
                                                    : "AheadFrom" + std::to_string(info.param);
                         });

TEST_P(FrameCommitTest, AFramesLogsAreCommittedTogetherAtItsEndEachOnce) {
    m_options.strReplyV1 = "ok";
    m_options.nKeepDays = 30;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(collector);
    const std::vector<ReplyRequest> none =
        Handle(collector,
               {GLogEvent(kEventGLogDataExtend, 1), GLogEvent(kEventGLogDataExtend, 1),
                TextEvent(kEventGLogText, "{\"a\":1}"), TextEvent(kEventGLogTextOnDoorOpen, "d", "FF01")});
    EXPECT_TRUE(none.empty()) << "no reply before the log is committed";
    EXPECT_EQ(collector.PendingLogs(), 4u);
    EXPECT_TRUE(JsonLines().empty());
    // With logs stored ahead the row may already be in the open transaction, but another
    // connection cannot see it until the commit.
    EXPECT_EQ(Rows("glog"), 0);
    // Deleting old logs meanwhile meets no open transaction.
    collector.MaintainStore();
    EXPECT_TRUE(Lines(m_pErrors).empty());

    std::vector<ReplyRequest> replies;
    ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE) << collector.LastError();
    // Still one beginning, although the store was maintained in the middle of the frame: that call
    // neither broke off the transaction nor made the frame start over.
    EXPECT_EQ(m_counting.nBegun, 1);
    EXPECT_EQ(m_counting.nCommitted, 1);
    // Two general events but one row, as the second was the first one again. The plain text and
    // the door-open log share the other table and make two.
    EXPECT_EQ(Rows("glog"), 1);
    EXPECT_EQ(Rows("text_log"), 2);
    EXPECT_EQ(collector.PendingLogs(), 0u);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].strMethod, "SendRtLogResponseV1");
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].contains("duplicate"));
    EXPECT_EQ(lines[1]["duplicate"], true) << "the same log twice in one frame is stored once";
    EXPECT_FALSE(lines[2].contains("duplicate"));
    EXPECT_TRUE(lines[3].contains("image_file"));
    EXPECT_EQ(ImageFiles(), 1u);

    // The next frame resends the door-open log and a general log: duplicates across frames, and the
    // resend names the first copy's file and makes none of its own.
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 1), TextEvent(kEventGLogTextOnDoorOpen, "d", "FF01"),
                       GLogEvent(kEventGLogDataExtend, 2)});
    ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE);
    // The vector still held the first frame's reply when it was passed in, so EndFrame replaces
    // its content and does not add to it.
    EXPECT_TRUE(replies.empty());
    lines = JsonLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4]["duplicate"], true);
    EXPECT_EQ(lines[5]["duplicate"], true);
    EXPECT_EQ(lines[5]["image_file"], lines[3]["image_file"]);
    EXPECT_FALSE(lines[6].contains("duplicate"));
    EXPECT_EQ(m_counting.nCommitted, 2);
    EXPECT_EQ(Rows("glog"), 2);
    EXPECT_EQ(ImageFiles(), 1u);
    // One duplicate inside the first frame and two in the second, which found their logs committed
    // by the first.
    EXPECT_EQ(collector.Counts().nDuplicates, 3u);
    // A frame with nothing in it commits nothing.
    ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE);
    EXPECT_EQ(m_counting.nBegun, 2);
}

// A store that tells which logs were resends only when asked, once every log is in: the lines still say
// it of each, in the frame that had the log twice and in the frame after.
TEST_P(FrameCommitTest, DuplicatesThatTheStoreTellsOnlyAtTheFramesEndAreInTheLines) {
    m_counting.bTellLate = true;
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(collector);
    std::vector<HostEvent> events;
    for (int enroll = 1; enroll <= 40; ++enroll) events.push_back(GLogEvent(kEventGLogDataExtend, enroll));
    events.push_back(GLogEvent(kEventGLogDataExtend, 7));
    std::vector<ReplyRequest> replies;
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        Handle(collector, events);
        ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE) << collector.LastError();
        std::vector<nlohmann::json> lines = JsonLines();
        ASSERT_EQ(lines.size(), events.size() * (frame + 1));
        for (size_t i = 0; i < events.size(); ++i) {
            // The second frame repeats everything; in the first only the last event is a repeat.
            // Checking each position catches an answer that was given to the wrong log.
            const bool resend = frame == 1 || i + 1 == events.size();
            EXPECT_EQ(lines[frame * events.size() + i].value("duplicate", false), resend) << "log " << i + 1;
        }
    }
    EXPECT_EQ(Rows("glog"), 40);
    EXPECT_EQ(collector.Counts().nDuplicates, 42u);
}

// The first try stores the text log and general log 1, then log 2 has to wait. The whole
// transaction is given up and all three are stored again, so two frames are begun and one is
// committed.
TEST_P(FrameCommitTest, ABusyFrameIsTriedAgainWholeAndStoresEachLogOnce) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(collector);
    m_counting.nWaitAtGLog = 2;  // the frame's first log is in its transaction when the second waits
    Handle(collector, {TextEvent(kEventGLogTextAndImage, "t", "FF02"), GLogEvent(kEventGLogDataExtend, 1),
                       GLogEvent(kEventGLogDataExtend, 2)});
    std::vector<ReplyRequest> replies;
    ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE) << collector.LastError();
    EXPECT_EQ(m_counting.nBegun, 2);
    EXPECT_EQ(m_counting.nCommitted, 1);
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 3u);
    // Log 1 was stored in the abandoned try too. If that try had not been rolled back, or its
    // answers had been kept, the log would now be marked as its own duplicate.
    for (const nlohmann::json& line : lines) EXPECT_FALSE(line.contains("duplicate")) << line.dump();
    EXPECT_EQ(Rows("glog"), 2);
    EXPECT_EQ(Rows("text_log"), 1);
    EXPECT_EQ(ImageFiles(), 1u) << "written once however often the frame is tried";
    std::vector<std::string> errors = Lines(m_pErrors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("waiting for the database (database is locked)"), std::string::npos)
        << errors[0];
}

// A failed commit leaves nothing behind: no rows, lines or replies, no image file and no pending
// logs. The devices have had no answer, so the logs are not lost by giving them up here.
TEST_P(FrameCommitTest, AFrameThatCannotBeCommittedIsGivenUpWhole) {
    m_options.strReplyV3 = "open";
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(collector);
    m_counting.bFailCommit = true;
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 1), TextEvent(kEventGLogTextOnDoorOpen, "d", "FF03")});
    std::vector<ReplyRequest> replies;
    EXPECT_EQ(collector.EndFrame(replies), HANDLE_FAILED);
    EXPECT_NE(collector.LastError().find("disk I/O error"), std::string::npos) << collector.LastError();
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(JsonLines().empty()) << "not acknowledged, so not announced";
    EXPECT_EQ(Rows("glog"), 0);
    EXPECT_EQ(Rows("text_log"), 0);
    EXPECT_EQ(ImageFiles(), 0u) << "no row names the file made for it";
    EXPECT_EQ(collector.PendingLogs(), 0u);
}

// A hand-off of more logs than the default takes before it stores ahead: the store begins part-way, with
// the logs it was not given yet.
TEST_P(FrameCommitTest, ALargeHandOffKeepsEachLogOnceInItsOrder) {
    m_options.strReplyV2 = "ok";
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(collector);
    std::vector<HostEvent> events;
    // The numbers run 2 to 40, then 1, then 2 to 6 again: 45 general events for 40 different logs.
    // The two text logs after i = 20 and i = 38 carry images FF02 and FF03, so they count as two
    // logs with a file each.
    for (int i = 1; i <= 45; ++i) {
        events.push_back(GLogEvent(kEventGLogDataExtend, i % 40 + 1));  // 41..45 send 2..6 again
        if (i == 20 || i == 38)
            events.push_back(TextEvent(kEventGLogTextAndImage, "t", "FF0" + std::to_string(i / 10)));
    }
    EXPECT_TRUE(Handle(collector, events).empty());
    EXPECT_EQ(Rows("glog"), 0) << "nothing is committed before the end";
    std::vector<ReplyRequest> replies;
    ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE) << collector.LastError();
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(m_counting.nBegun, 1);
    EXPECT_EQ(m_counting.nCommitted, 1);
    EXPECT_EQ(Rows("glog"), 40);
    EXPECT_EQ(Rows("text_log"), 2);
    EXPECT_EQ(ImageFiles(), 2u);
    const std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), events.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const bool general = events[i].strName == kEventGLogDataExtend;
        EXPECT_EQ(lines[i]["event"], events[i].strName);
        if (general) {
            EXPECT_EQ(lines[i]["anSEnrollNumber"], events[i].IntegerOf("anSEnrollNumber"));
        }
        // There are 47 events, and the last five, at positions 42 to 46, are the repeats. A
        // duplicate mark anywhere else means an answer went to the wrong log.
        const bool resent = general && i >= lines.size() - 5;
        EXPECT_EQ(lines[i].contains("duplicate"), resent) << lines[i].dump();
        EXPECT_EQ(lines[i].contains("image_file"), !general) << lines[i].dump();
    }
    EXPECT_EQ(collector.Counts().nDuplicates, 5u);
    EXPECT_TRUE(Lines(m_pErrors).empty());
}

// Old logs are deleted between hand-offs; asked in the middle of one, the deletion meets no transaction
// of the hand-off's and is not lost, and a collector that goes in the middle of one leaves the store free.
TEST_P(FrameCommitTest, DeletingAndGoingInTheMiddleOfAHandOffLeaveTheStoreSound) {
    m_options.nKeepDays = 30;
    const bool ahead = GetParam() != 0 && GetParam() <= 2;  // the middle hand-off of two logs goes ahead
    const auto now = std::chrono::system_clock::now();
    const auto later = now + std::chrono::hours(24 * 31);
    CJsonLineWriter writer(m_pOutput);
    {
        CLogCollector collector(m_options, &m_counting, writer, &m_images, m_pErrors);
        Frames(collector);
        collector.MaintainStore(now);  // the first call deletes at once: nothing is old
        Handle(collector, {GLogEvent(kEventGLogDataExtend, 1)});
        std::vector<ReplyRequest> replies;
        ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE) << collector.LastError();
        Handle(collector, {GLogEvent(kEventGLogDataExtend, 2), GLogEvent(kEventGLogDataExtend, 3)});
        collector.MaintainStore(later);
        ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE) << collector.LastError();
        collector.MaintainStore(later);
        EXPECT_EQ(Rows("glog"), ahead ? 0 : 2)
            << "deleted in the middle with nothing ahead, else once the hand-off is committed";
        // Gone with a hand-off taken in: its logs are not stored (not acknowledged either).
        Handle(collector, {GLogEvent(kEventGLogDataExtend, 4), GLogEvent(kEventGLogDataExtend, 5)});
    }
    CLogCollector next(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(next);
    Handle(next, {GLogEvent(kEventGLogDataExtend, 6)});
    std::vector<ReplyRequest> replies;
    ASSERT_EQ(next.EndFrame(replies), HANDLE_DONE) << next.LastError();
    // Only log 6 is added to what was left before, so neither log 4 nor log 5 was committed by the
    // collector's end or by the next one's commit.
    EXPECT_EQ(Rows("glog"), ahead ? 1 : 3);
    for (const std::string& line : Lines(m_pErrors))
        EXPECT_EQ(line.find("warning"), std::string::npos) << line;
}

// Two ports' collectors share the one store. The first one's hand-off never comes to an end while its logs
// are in its store ahead; the second one's hand-offs, and the old logs' deletion, must neither meet that
// transaction nor lose its logs, which the first one keeps at its next end.
TEST_P(FrameCommitTest, CollectorsOfOneStoreTakeTurnsWhenAHandOffNeverEnded) {
    m_options.nKeepDays = 30;
    const auto now = std::chrono::system_clock::now();
    CJsonLineWriter writer(m_pOutput);
    CLogCollector first(m_options, &m_counting, writer, &m_images, m_pErrors);
    CLogCollector second(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(first);
    Frames(second);
    second.MaintainStore(now);
    std::vector<ReplyRequest> replies;
    for (bool secondAhead : {false, true}) {
        SCOPED_TRACE(secondAhead ? "the second one's logs go ahead too" : "the second one's logs at its end");
        const int64_t base = secondAhead ? 100 : 0;
        // Taken in but not ended, so with logs stored ahead the first collector holds the store's
        // transaction when the second one wants it.
        Handle(first, {GLogEvent(kEventGLogDataExtend, base + 1), GLogEvent(kEventGLogDataExtend, base + 2)});
        second.MaintainStore(now + std::chrono::hours(24 * 31));
        second.SetStoreAheadFrom(secondAhead ? 1 : 0);
        Handle(second,
               {GLogEvent(kEventGLogDataExtend, base + 3), GLogEvent(kEventGLogDataExtend, base + 1)});
        ASSERT_EQ(second.EndFrame(replies), HANDLE_DONE) << second.LastError();
        ASSERT_EQ(first.EndFrame(replies), HANDLE_DONE) << first.LastError();
    }
    EXPECT_EQ(Rows("glog"), 6);
    // The sum is checked because which collector finds the shared log already there depends on
    // whose logs were committed first.
    EXPECT_EQ(first.Counts().nDuplicates + second.Counts().nDuplicates, 2u)
        << "each log once, whichever collector kept it first";
    for (const std::string& line : Lines(m_pErrors))
        EXPECT_EQ(line.find("warning"), std::string::npos) << line;
}
#endif

TEST_F(LogCollectorTest, WithoutADatabaseAFramesLinesAreHandedOverOnceAtItsEnd) {
    std::atomic<int> writes{0};
    std::string written;
    COutputQueue queue(
        [&](const std::string& bytes) {
            ++writes;
            written += bytes;
            // Zero tells the queue that the write succeeded; the failing output in an earlier test
            // returns an error number in the same place.
            return 0;
        },
        m_pErrors);
    CJsonLineWriter writer(queue, JSON_LINES_WRITTEN);
    CLogCollector collector(m_options, nullptr, writer, nullptr, m_pErrors);
    collector.SetFrames(true);
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 1), GLogEvent(kEventGLogDataExtend, 2),
                       TextEvent(kEventGLogText, "{}")});
    EXPECT_EQ(writes.load(), 0);
    std::vector<ReplyRequest> replies;
    ASSERT_EQ(collector.EndFrame(replies), HANDLE_DONE);
    EXPECT_EQ(writes.load(), 1) << "the frame's lines in one write, done before EndFrame returns";
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3);
    // Written counts lines and not writes: three lines went out in a single write.
    EXPECT_EQ(queue.Written(), 3u);
    EXPECT_TRUE(queue.Finish(30000));
}

}  // namespace

namespace {

// The control's hand-offs as the host sees them: the log events of every frame of a hand-off, then one
// OnFrameDelivered per frame. Devices on 127.0.0.1, one connection per port, all on control port 7005.
constexpr int64_t kListenPort = 7005;

// A general log's event does not name the port it came on. Only the frame's end tells it, so nPort
// is used there for reading the test, while for a text log it is also put into the event.
struct DeviceLog {
    int64_t nPort;  // the connection the log came on
    int64_t nEnroll;
    const char* text;  // nullptr: a general log of the enroll number; else a text log of this text
};

// One frame's end as the control raises it.
struct FrameEnd {
    int64_t nPort;
    int64_t nLogs;
};

// What the log-kept callback was given, as "g<enroll>@<port>" or "<text>@<port>", and the site's status
// it feeds, as the host's sink does.
class KeptRecorder {
  public:
    // The callback keeps a pointer to this recorder, so the recorder has to stay where it is while
    // the collector handles events and ends.
    explicit KeptRecorder(CLogCollector& collector) {
        // The connections have to be known to the status before logs are counted for them. A port
        // with no logs still shows in LogsByPort, with 0.
        for (int64_t port : {40001, 40002, 40003}) m_status.Connected(kListenPort, "127.0.0.1", port, At());
        collector.SetLogKept(
            [this](const HostEvent& event, int64_t framePort, bool bDuplicate, double seconds) {
                const bool general = event.strName == kEventGLogDataExtend;
                kept.push_back((general ? "g" + std::to_string(event.IntegerOf("anSEnrollNumber"))
                                        : event.TextOf("astrLogText")) +
                               "@" + std::to_string(framePort));
                CountKeptLog(m_status, event, framePort, bDuplicate, seconds, At());
            });
    }
    // The logs the site's status counts for each connection, by port.
    std::map<int64_t, uint64_t> LogsByPort() const {
        std::map<int64_t, uint64_t> logs;
        for (const SiteDevice& device : m_status.Devices()) logs[device.nPort] = device.nLogs;
        return logs;
    }
    std::vector<std::string> kept;

  private:
    // A fixed moment, so the status does not depend on when the tests run.
    static CSiteStatus::Time At() { return CSiteStatus::Time(std::chrono::seconds(1767000000)); }
    CSiteStatus m_status;
};

class HandOffTest : public LogCollectorTest {
  protected:
    // Standard output starts empty again.
    void NewOutput() {
        std::fclose(m_pOutput);
        m_pOutput = std::tmpfile();
        ASSERT_NE(m_pOutput, nullptr);
    }
    // The events of one log; with --all-events a general log's first form comes before it, as the control
    // raises both for its one record.
    std::vector<HostEvent> EventsOf(const DeviceLog& log) {
        std::vector<HostEvent> events;
        if (!log.text) {
            if (m_options.bAllEvents)
                events.push_back(GLogEvent(kEventGLogData, log.nEnroll));
            events.push_back(GLogEvent(kEventGLogDataExtend, log.nEnroll));
        } else {
            events.push_back(TextEvent(kEventGLogText, log.text));
            // TextEvent gives every event the same port, so the connection's own is put in its
            // place.
            for (EventArg& arg : events.back().args)
                if (arg.strName == "anClientPort")
                    arg.nValue = log.nPort;
        }
        // The same listening port that the recorder registers its connections under, so a kept log
        // can be matched to its device.
        for (HostEvent& event : events) event.nListenPort = kListenPort;
        return events;
    }
    void TakeIn(CLogCollector& collector, const std::vector<DeviceLog>& logs) {
        for (const DeviceLog& log : logs) Handle(collector, EventsOf(log));
    }
    // Raises the ends; the replies asked for by each.
    std::vector<size_t> End(CLogCollector& collector, const std::vector<FrameEnd>& ends) {
        std::vector<size_t> replies;
        for (const FrameEnd& end : ends) {
            std::vector<ReplyRequest> asked;
            EXPECT_EQ(collector.EndFrame(asked, end.nPort, end.nLogs), HANDLE_DONE) << collector.LastError();
            replies.push_back(asked.size());
        }
        return replies;
    }
    // Uses the recorder's labels without the port, so lines and callback can be compared by eye; a
    // first form, which the callback never gets, has a label of its own.
    std::vector<std::string> LineLabels() {
        std::vector<std::string> labels;
        for (const nlohmann::json& line : JsonLines())
            labels.push_back(line["event"] == kEventGLogData ? "first form"
                             : line.contains("astrLogText")
                                 ? std::string(line["astrLogText"])
                                 : "g" + std::to_string(int(line["anSEnrollNumber"])));
        return labels;
    }
};

TEST_F(HandOffTest, EachFramesEndNamesItsConnectionForItsLogsInTheOrderTheyCame) {
    // Three frames of three connections from one address in one hand-off, with and without the lines-only
    // first form of each general log (which no frame counts); then a hand-off of one frame, as today.
    for (bool allEvents : {false, true}) {
        SCOPED_TRACE(allEvents ? "--all-events" : "default");
        m_options.bAllEvents = allEvents;
        m_options.strReplyV1 = "ok";
        NewOutput();
        CJsonLineWriter writer(m_pOutput);
        CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
        collector.SetFrames(true);
        KeptRecorder recorder(collector);
        TakeIn(collector, {{40001, 1, nullptr},
                           {40001, 0, "a"},
                           {40002, 2, nullptr},
                           {40002, 3, nullptr},
                           {40003, 0, "c"}});
        EXPECT_TRUE(JsonLines().empty()) << "nothing is kept before the first end";
        // Two replies, for the text logs a and c, although c belongs to a connection whose end has
        // not come yet.
        EXPECT_EQ(End(collector, {{40001, 2}}), std::vector<size_t>{2})
            << "the first end keeps the whole hand-off and asks for every reply";
        EXPECT_EQ(collector.PendingLogs(), 0u);
        std::vector<std::string> lines =
            allEvents ? std::vector<std::string>{"first form", "g1",         "a",  "first form",
                                                 "g2",         "first form", "g3", "c"}
                      : std::vector<std::string>{"g1", "a", "g2", "g3", "c"};
        EXPECT_EQ(LineLabels(), lines) << "every line written at the first end, in order";
        EXPECT_EQ(recorder.kept, (std::vector<std::string>{"g1@40001", "a@40001"}));
        EXPECT_EQ(collector.UnnamedLogs(), 3u);
        EXPECT_EQ(End(collector, {{40002, 2}, {40003, 1}}), (std::vector<size_t>{0, 0}));
        EXPECT_EQ(recorder.kept,
                  (std::vector<std::string>{"g1@40001", "a@40001", "g2@40002", "g3@40002", "c@40003"}));
        EXPECT_EQ(recorder.LogsByPort(), (std::map<int64_t, uint64_t>{{40001, 2}, {40002, 2}, {40003, 1}}));

        // One frame alone: kept and named at its one end.
        TakeIn(collector, {{40002, 4, nullptr}});
        End(collector, {{40002, 1}});
        EXPECT_EQ(recorder.kept.back(), "g4@40002");
        EXPECT_EQ(collector.UnnamedLogs(), 0u);
        EXPECT_EQ(LineLabels().back(), "g4");
        // Two logs from the first hand-off and one from this one: the status adds up over
        // hand-offs.
        EXPECT_EQ(recorder.LogsByPort()[40002], 3u);
    }
}

#ifdef LUMARO_HAVE_SQLITE
TEST_P(FrameCommitTest, AHandOffOfSeveralFramesIsOneCommitEachLogStoredOnce) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, &m_counting, writer, &m_images, m_pErrors);
    Frames(collector);
    KeptRecorder recorder(collector);
    // The second connection resends the first one's general log: one row, and a duplicate.
    Handle(collector, {GLogEvent(kEventGLogDataExtend, 1), TextEvent(kEventGLogTextOnDoorOpen, "d", "FF01"),
                       GLogEvent(kEventGLogDataExtend, 1), GLogEvent(kEventGLogDataExtend, 2)});
    std::vector<ReplyRequest> replies;
    for (FrameEnd end : {FrameEnd{40001, 2}, FrameEnd{40002, 2}})
        ASSERT_EQ(collector.EndFrame(replies, end.nPort, end.nLogs), HANDLE_DONE) << collector.LastError();
    // The second end finds everything kept already, so it begins no transaction of its own.
    EXPECT_EQ(m_counting.nBegun, 1);
    EXPECT_EQ(m_counting.nCommitted, 1);
    EXPECT_EQ(Rows("glog"), 2);
    EXPECT_EQ(Rows("text_log"), 1);
    EXPECT_EQ(ImageFiles(), 1u);
    std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].contains("duplicate"));
    EXPECT_EQ(lines[2]["duplicate"], true);
    EXPECT_FALSE(lines[3].contains("duplicate"));
    EXPECT_EQ(collector.Counts().nDuplicates, 1u);
    EXPECT_EQ(recorder.kept, (std::vector<std::string>{"g1@40001", "d@40001", "g1@40002", "g2@40002"}));
}
#endif

// The ends that do not come, or count other than the logs: every log is kept at the first end all the
// same, given to the callback once and in order; only the connection it counts for may be off. Kept logs
// that no end named go with port 0 before the next hand-off's, at an end with no frame (the host stops) or
// when the host gives up naming them (between hand-offs).
TEST_F(HandOffTest, LogsThatNoEndNamesGoWithNoPortBeforeAnyLaterLog) {
    // What happens after the given ends: another hand-off arrives, an end comes without a frame,
    // or the host gives up the names. Each must let go of the unnamed logs with port 0.
    enum Then { NEXT_HAND_OFF, HOST_STOPS, BETWEEN_HAND_OFFS };
    struct Case {
        const char* name;
        std::vector<FrameEnd> ends;
        Then then;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"the last end never came, then a hand-off",
         {{40001, 1}},
         NEXT_HAND_OFF,
         {"g1@40001", "g2@0", "b@0", "g3@40003"}},
        {"the last end never came, then the host stops",
         {{40001, 1}},
         HOST_STOPS,
         {"g1@40001", "g2@0", "b@0"}},
        {"the last end never came, between hand-offs",
         {{40001, 1}},
         BETWEEN_HAND_OFFS,
         {"g1@40001", "g2@0", "b@0"}},
        {"an end counts too few",
         {{40001, 0}, {40002, 2}},
         NEXT_HAND_OFF,
         {"g1@40002", "g2@40002", "b@0", "g3@40003"}},
        {"an end counts too many: the next hand-off is not named by it",
         {{40001, 5}, {40002, 2}},
         NEXT_HAND_OFF,
         {"g1@40001", "g2@40001", "b@40001", "g3@40003"}},
        {"a negative count names nothing", {{40001, -1}}, HOST_STOPS, {"g1@0", "g2@0", "b@0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewOutput();
        CJsonLineWriter writer(m_pOutput);
        CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
        collector.SetFrames(true);
        KeptRecorder recorder(collector);
        TakeIn(collector, {{40001, 1, nullptr}, {40002, 2, nullptr}, {40002, 0, "b"}});
        // Whatever the count says, the first of these ends keeps all three logs, as the checks
        // that follow show for each case.
        End(collector, c.ends);
        EXPECT_EQ(LineLabels(), (std::vector<std::string>{"g1", "g2", "b"})) << "all kept at the first end";
        EXPECT_EQ(collector.PendingLogs(), 0u);
        std::vector<ReplyRequest> replies;
        switch (c.then) {
            case NEXT_HAND_OFF:
                TakeIn(collector, {{40003, 3, nullptr}});
                End(collector, {{40003, 1}});
                break;
            case HOST_STOPS:
                // An end without port and count belongs to no frame: it hands the leftover logs to
                // the callback with port 0.
                EXPECT_EQ(collector.EndFrame(replies), HANDLE_DONE);
                break;
            case BETWEEN_HAND_OFFS:
                // Does the same for the leftovers without ending a frame.
                collector.GiveUpNaming();
                break;
        }
        EXPECT_EQ(recorder.kept, c.kept);
        EXPECT_EQ(collector.UnnamedLogs(), 0u);
    }
}

// No end came at all, so the logs are still pending when the host stops. The one call without a
// frame has to do both steps: keep them, with their lines, and pass them on with port 0. Before it
// the callback has been given nothing.
TEST_F(HandOffTest, LogsOfAHandOffWithNoEndAreKeptWithNoPortWhenTheHostStops) {
    CJsonLineWriter writer(m_pOutput);
    CLogCollector collector(m_options, Store(), writer, nullptr, m_pErrors);
    collector.SetFrames(true);
    KeptRecorder recorder(collector);
    TakeIn(collector, {{40001, 1, nullptr}, {40002, 0, "b"}});
    EXPECT_TRUE(recorder.kept.empty());
    std::vector<ReplyRequest> replies;
    EXPECT_EQ(collector.EndFrame(replies), HANDLE_DONE);
    EXPECT_EQ(recorder.kept, (std::vector<std::string>{"g1@0", "b@0"}));
    EXPECT_EQ(LineLabels(), (std::vector<std::string>{"g1", "b"}));
}

}  // namespace

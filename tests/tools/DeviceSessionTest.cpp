/*
 * Runs the device side over real loopback sockets against CMiniHost, a small host whose script can
 * make it misbehave. A session connects, reads the greeting, then sends one frame at a time and
 * waits for its answer: any reply frames first, then a 16-byte block. The tests climb from the
 * session through the command line, run in-process with captured output, to load runs with several
 * devices at once. Counters on the host confirm that what the device reports as sent did arrive.
 */
#include <device/DeviceCommand.h>
#include <device/DeviceSession.h>
#include <device/LoadRun.h>

#include <gtest/gtest.h>

#include <fstream>

#include "MiniHost.h"

namespace {

class DeviceTest : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without sockets. As a member,
    // m_sockets also outlives the hosts and sockets that a test body creates.
    void SetUp() override { ASSERT_EQ(m_sockets.Result(), 0); }
    CSocketsStartup m_sockets;
};

// One record from device 0x0203; callers must build the expected answer with that same ID.
std::vector<uint8_t> OneLogFrame(uint16_t mode = 1) {
    DeviceGLog log;
    log.nDeviceID = 0x0203;
    log.strSerialNo = "LMR-0001";
    return BuildGLogFrame({log}, mode);
}

TEST_F(DeviceTest, ExchangesFramesWithAHostThatFollowsTheProtocol) {
    CMiniHost host;
    CDeviceSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", host.Port()), 0);
    CDeviceSession session(socket, 10000);
    // The host speaks first, so the greeting must be read before any frame is sent, or its 17
    // bytes would be taken for the start of the first answer.
    ASSERT_EQ(session.ReadGreeting(), DEVICE_OK) << session.Message();
    FrameAnswer answer;
    for (uint16_t mode : {1, 2, 3}) {
        ASSERT_EQ(session.ExchangeGLogFrame(OneLogFrame(mode), ExpectedGLogReply(mode, 0x0203), answer),
                  DEVICE_OK)
            << session.Message();
    }
    // The answer is that of the last exchange, mode 3, whose block is all zeros.
    EXPECT_EQ(answer.block, (std::array<uint8_t, 16>{}));
    ASSERT_EQ(session.ExchangeRtLogFrame(BuildRtLogV1Frame({"{\"a\":1}", "{\"b\":2}"}, 2), answer),
              DEVICE_OK);
    EXPECT_TRUE(answer.replies.empty());
    EXPECT_EQ(host.GLogs(), 3);
    // One frame with two entries counts as two logs.
    EXPECT_EQ(host.TextLogs(), 2);
}

TEST_F(DeviceTest, CollectsTheHostsRepliesBeforeTheBlock) {
    MiniHostScript script;
    script.strReplyText = "OK";
    CMiniHost host(script);
    CDeviceSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", host.Port()), 0);
    CDeviceSession session(socket, 10000);
    ASSERT_EQ(session.ReadGreeting(), DEVICE_OK);
    FrameAnswer answer;
    ASSERT_EQ(session.ExchangeRtLogFrame(BuildRtLogV1Frame({"{\"a\":1}", "{\"b\":2}"}, 2), answer), DEVICE_OK)
        << session.Message();
    // The host replies once per entry, not once per frame.
    ASSERT_EQ(answer.replies.size(), 2u);
    EXPECT_EQ(answer.replies[0].strMagic, "RTLOG001");
    EXPECT_EQ(answer.replies[1].strText, "OK");
    const std::vector<uint8_t> image = {1, 2, 3};
    for (bool door : {false, true}) {
        ASSERT_EQ(session.ExchangeRtLogFrame(BuildTextImageFrame(door, "t", &image), answer), DEVICE_OK);
        // The same answer object is used again and holds one reply, not three, so each exchange
        // must start it afresh.
        ASSERT_EQ(answer.replies.size(), 1u);
        EXPECT_EQ(answer.replies[0].strMagic, door ? "RTLOG003" : "RTLOG002");
        EXPECT_EQ(answer.replies[0].strText, "OK");
    }
}

struct Misbehaviour {
    const char* name;
    MiniHostScript script;
    int status;
    const char* message;  // part of the session's message
};

void PrintTo(const Misbehaviour& m, std::ostream* os) {
    *os << m.name;
}

// Builds a changed script inside an expression, as the parameter list below needs. The lambdas
// capture nothing and therefore convert to a plain function pointer.
MiniHostScript Script(void (*change)(MiniHostScript&)) {
    MiniHostScript script;
    change(script);
    return script;
}

// DeviceTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DeviceMisbehaviourTest : public DeviceTest, public testing::WithParamInterface<Misbehaviour> {};

TEST_P(DeviceMisbehaviourTest, IsReportedClearly) {
    CMiniHost host(GetParam().script);
    CDeviceSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", host.Port()), 0);
    // The host that stays silent is waited for this long only.
    CDeviceSession session(socket, 500);
    int status = session.ReadGreeting();
    FrameAnswer answer;
    // A bad greeting ends the session and its status is the one checked; only a host that greets
    // properly gets as far as the frame.
    if (status == DEVICE_OK)
        status = session.ExchangeGLogFrame(OneLogFrame(), ExpectedGLogReply(1, 0x0203), answer);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_NE(session.Message().find(GetParam().message), std::string::npos) << session.Message();
}

// Silence or a closed connection is a network failure, wrong bytes are a protocol failure.
// Changing greeting byte 3 from A9 to AA gives the printed 55 AA 00 AA. For device 0x0203 the
// answer's third byte should be 03, and 03 XOR 1 gives the printed 02.
INSTANTIATE_TEST_SUITE_P(
    Hosts, DeviceMisbehaviourTest,
    testing::Values(
        Misbehaviour{"closes_at_once", Script([](MiniHostScript& s) { s.bCloseBeforeGreeting = true; }),
                     DEVICE_NETWORK, "no greeting: connection"},
        Misbehaviour{"wrong_greeting", Script([](MiniHostScript& s) { s.greeting[3] = 0xAA; }),
                     DEVICE_PROTOCOL, "wrong greeting 55 AA 00 AA"},
        Misbehaviour{"no_answer", Script([](MiniHostScript& s) { s.bAnswer = false; }), DEVICE_NETWORK,
                     "no answer: timed out"},
        Misbehaviour{"wrong_device_id", Script([](MiniHostScript& s) { s.nBlockXor = 1; }), DEVICE_PROTOCOL,
                     "wrong answer 55 AA 02 40"},
        Misbehaviour{"reply_to_binary", Script([](MiniHostScript& s) {
                         // Well formed, with length 2 and the body x plus a zero, but a binary log
                         // frame is answered by the block alone.
                         s.replyBytes = {'R', 'T', 'L', 'O', 'G', '0', '0', '1', 2, 0, 0, 0, 'x', 0};
                     }),
                     DEVICE_PROTOCOL, "a RTLOG001 reply to a binary frame"},
        Misbehaviour{"malformed_reply", Script([](MiniHostScript& s) {
                         // The length 2 matches the body, so it is the content 09 09 that cannot
                         // be read as a reply.
                         s.replyBytes = {'R', 'T', 'L', 'O', 'G', '0', '0', '2', 2, 0, 0, 0, 9, 9};
                     }),
                     DEVICE_PROTOCOL, "malformed RTLOG002 reply 09 09"},
        Misbehaviour{"endless_reply", Script([](MiniHostScript& s) {
                         // The length bytes FF FF FF 7F are 0x7FFFFFFF = 2147483647. It has to be
                         // refused on the length alone: waiting for the body would end in a
                         // time-out, which is a network status and not the expected protocol one.
                         s.replyBytes = {'R', 'T', 'L', 'O', 'G', '0', '0', '1', 0xFF, 0xFF, 0xFF, 0x7F};
                     }),
                     DEVICE_PROTOCOL, "announces 2147483647 bytes"}),
    [](const testing::TestParamInfo<Misbehaviour>& info) { return info.param.name; });

TEST_F(DeviceTest, ConnectFailuresAreNamed) {
    CDeviceSocket socket;
    EXPECT_EQ(socket.Connect("not-an-address", 7005), WSAEINVAL);
    EXPECT_EQ(DescribeSocketError(WSAEINVAL), "not an IPv4 address");
    // A port nobody listens on: take one from a listener that is gone.
    uint16_t port = 0;
    { port = CMiniHost().Port(); }
    EXPECT_EQ(socket.Connect("127.0.0.1", port), WSAECONNREFUSED);
}

TEST_F(DeviceTest, SendsALargeFrameWholeThroughAFullSocketBuffer) {
    CMiniHost host;
    CDeviceSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", host.Port()), 0);
    CDeviceSession session(socket, 30000);
    ASSERT_EQ(session.ReadGreeting(), DEVICE_OK);
    // The largest image the control accepts, far more than a socket buffer usually holds, so the
    // frame leaves in many partial sends while the host drains the other end.
    std::vector<uint8_t> image(10485760);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    FrameAnswer answer;
    ASSERT_EQ(session.ExchangeRtLogFrame(BuildTextImageFrame(true, "big", &image), answer), DEVICE_OK)
        << session.Message();
    EXPECT_EQ(host.TextLogs(), 1);
}

// Runs the command line against a host and keeps what it printed.
struct CommandRun {
    // Stays -1 until the command has returned a real exit code.
    int exitCode = -1;
    std::string out, err;
};

// Rewinds first because the command left the position at the end of its output. It also closes the
// file, so the caller must not use it afterwards.
std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Takes the arguments by value because it puts the program name in front, where a command line
// expects argv[0].
CommandRun RunCommand(std::vector<std::string> args) {
    args.insert(args.begin(), "lumaro-device");
    std::vector<const char*> argv;
    // Collected only after the insert above, which may move the strings; the pointers stay valid
    // as long as args is left alone.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CommandRun run;
    run.exitCode = RunDeviceCommand(int(argv.size()), argv.data(), out, err);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

TEST_F(DeviceTest, GLogCommandChecksEveryAcknowledgement) {
    CMiniHost host;
    CommandRun run = RunCommand({"--port", std::to_string(host.Port()), "glog", "--records", "3", "--frames",
                                 "2", "--type", "6", "--device-id", "0x0107", "--enroll", "5,6", "--date",
                                 "2015-03-01T12:30:42"});
    EXPECT_EQ(run.exitCode, DEVICE_EXIT_OK) << run.err;
    // 07 is the low byte of device ID 0x0107, and 46 01 is the little-endian sum 0x55 + 0xAA +
    // 0x07 + 0x40 = 0x146.
    EXPECT_NE(run.out.find("frame 2: 3 records, answer 55 AA 07 40 00 00 00 00 00 00 00 00 00 00 46 01"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("6 records in 2 frames, every frame answered"), std::string::npos) << run.out;
    EXPECT_EQ(host.GLogs(), 6);
}

TEST_F(DeviceTest, TextAndImageCommandsPrintBlockAndReplies) {
    MiniHostScript script;
    script.strReplyText = "accepted";
    CMiniHost host(script);
    const std::string port = std::to_string(host.Port());
    CommandRun one = RunCommand({"--port", port, "text", "--entries", "1"});
    EXPECT_EQ(one.exitCode, DEVICE_EXIT_OK) << one.err;
    EXPECT_NE(one.out.find("sent RTLOG001: 1 entry, "), std::string::npos) << one.out;
    CommandRun text = RunCommand({"--port", port, "text", "--entries", "2"});
    EXPECT_EQ(text.exitCode, DEVICE_EXIT_OK) << text.err;
    EXPECT_NE(text.out.find("sent RTLOG001: 2 entries, "), std::string::npos) << text.out;
    // One reply line per entry in order of arrival, then the closing block.
    EXPECT_NE(text.out.find("reply RTLOG001: accepted\nreply RTLOG001: accepted\nblock: 00 00"),
              std::string::npos)
        << text.out;

    const std::string imageFile = testing::TempDir() + "lumaro-device-image.jpg";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command opens it. Four marker bytes and the six of " image" make the 10 bytes reported
    // below.
    std::ofstream(imageFile, std::ios::binary) << "\xFF\xD8\xFF\xE0 image";
    CommandRun image =
        RunCommand({"--port", port, "image", "--door", "--text", "door 1", "--image", imageFile});
    EXPECT_EQ(image.exitCode, DEVICE_EXIT_OK) << image.err;
    EXPECT_NE(image.out.find("sent RTLOG003: text 6 bytes, image 10 bytes\nreply RTLOG003: accepted"),
              std::string::npos)
        << image.out;
    // One entry, then two, then one image message make 4.
    EXPECT_EQ(host.TextLogs(), 4);
}

TEST_F(DeviceTest, CommandFailsWhenTheHostAnswersWrongly) {
    MiniHostScript script;
    script.nBlockXor = 0x80;
    CMiniHost host(script);
    CommandRun run = RunCommand({"--port", std::to_string(host.Port()), "glog"});
    // A failed exchange or connection has its own exit code, distinct from that of a usage
    // mistake.
    EXPECT_EQ(run.exitCode, DEVICE_EXIT_FAILED);
    EXPECT_NE(run.err.find("frame 1: wrong answer"), std::string::npos) << run.err;
    uint16_t port = 0;
    { port = CMiniHost().Port(); }
    run = RunCommand({"--port", std::to_string(port), "text"});
    EXPECT_EQ(run.exitCode, DEVICE_EXIT_FAILED);
    EXPECT_NE(run.err.find("cannot connect to 127.0.0.1:" + std::to_string(port) + ": connection refused"),
              std::string::npos)
        << run.err;
}

TEST_F(DeviceTest, CommandLineMistakesAreUsageErrors) {
    // Many values lie just past a limit. Two devices from 65535 on would need the ID 65536, which
    // does not fit in 16 bits. A text of 32768 characters leaves no room for a terminating zero
    // within the decoder's limit of 32768 bytes. The host must be a dotted IPv4 address; localhost
    // is not looked up.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"glog", "--type", "2"},
        {"glog", "--mode", "0"},
        {"glog", "--records", "0"},
        {"glog", "--date", "2015-02-30T00:00:00"},
        {"glog", "--address", "10.0.0.300"},
        {"glog", "--inout", "4"},
        {"glog", "--serial", std::string(33, 's')},
        {"image", "--image", "/nonexistent/image.jpg"},
        {"image", "--text", std::string(32768, 't')},
        {"load", "--devices", "0"},
        {"load", "--first-device", "0"},
        {"load", "--devices", "2", "--first-device", "65535"},
        {"load", "--date", "2015-03-01"},
        {"--port", "0", "text"},
        {"--host", "10.0.0.1.5", "glog"},
        {"--host", "localhost", "glog"},
        {"fly"},
    };
    for (const auto& args : mistakes) {
        CommandRun run = RunCommand(args);
        // No host is started for these, so the mistake must be found from the arguments alone.
        EXPECT_EQ(run.exitCode, DEVICE_EXIT_USAGE) << (args.empty() ? "" : args[0]) << " " << run.out;
        EXPECT_FALSE(run.err.empty());
    }
    CommandRun help = RunCommand({"--help"});
    EXPECT_EQ(help.exitCode, DEVICE_EXIT_OK);
    for (const char* name : {"glog", "text", "image", "load", "--host", "--port", "--timeout"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

TEST_F(DeviceTest, LoadRunsDevicesAtOnceAndCountsTheRefused) {
    MiniHostScript script;
    // Exactly as many as the first load opens, so that run must succeed in full.
    script.nMaxConnections = 4;
    CMiniHost host(script);
    LoadSettings settings;
    settings.nPort = host.Port();
    settings.nDevices = 4;
    settings.nFrames = 5;
    settings.nRecords = 3;
    settings.nTimeoutMs = 10000;
    LoadFigures figures;
    ASSERT_EQ(RunLoad(settings, figures, nullptr), 0)
        << (figures.failures.empty() ? "" : figures.failures[0]);
    EXPECT_EQ(figures.nConnected, 4);
    // 4 devices * 5 frames = 20 answers, each with one latency; 20 * 3 records = 60.
    EXPECT_EQ(figures.nFramesAnswered, 20u);
    EXPECT_EQ(figures.nRecords, 60u);
    EXPECT_EQ(figures.latenciesMs.size(), 20u);
    EXPECT_EQ(host.GLogs(), 60);

    settings.nDevices = 6;  // two more than the host serves: it has four already
    LoadFigures refused;
    EXPECT_EQ(RunLoad(settings, refused, nullptr), 1);
    EXPECT_EQ(refused.nConnected, 0);
    // The first load has used up the host's four connections, so all six devices are refused, not
    // just two.
    EXPECT_EQ(refused.nRefused, 6);
}

TEST_F(DeviceTest, LoadCommandPrintsItsFigures) {
    CMiniHost host;
    CommandRun run = RunCommand(
        {"--port", std::to_string(host.Port()), "load", "--devices", "3", "--frames", "4", "--records", "2"});
    EXPECT_EQ(run.exitCode, DEVICE_EXIT_OK) << run.err;
    // 3 devices * 4 frames = 12, and 12 * 2 records = 24. The figures go to the output and the
    // progress to the error stream, so redirected figures stay free of progress lines.
    EXPECT_NE(
        run.out.find("devices: 3 greeted, 0 refused, 0 failed\nframes: 12 answered of 12\nrecords: 24 in "),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("latency: median "), std::string::npos);
    EXPECT_NE(run.err.find("12/12 frames"), std::string::npos) << run.err;
}

TEST(LoadFigures, PercentileByNearestRank) {
    // An empty list gives 0, so a run without any answer can still be reported.
    EXPECT_EQ(Percentile({}, 50), 0);
    // Rank 50% of 3 = 1.5 is rounded up to 2, and the second smallest value is 2. The input need
    // not be sorted.
    EXPECT_EQ(Percentile({3, 1, 2}, 50), 2);
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    EXPECT_EQ(Percentile(hundred, 50), 50);
    EXPECT_EQ(Percentile(hundred, 99), 99);
    EXPECT_EQ(Percentile(hundred, 100), 100);
}

TEST(LoadFigures, NoTwoLogsOfARunAreAlike) {
    LoadSettings settings;
    settings.nRecords = 3;
    DeviceGLog a = LoadDeviceLog(settings, 0, 1, 2), b = LoadDeviceLog(settings, 1, 1, 2),
               c = LoadDeviceLog(settings, 0, 2, 0);
    EXPECT_NE(a.nDeviceID, b.nDeviceID);
    EXPECT_NE(a.strSerialNo, b.strSerialNo);
    // Logs are numbered through the run from 1: frame 1, record 2 with 3 records a frame is 1 * 3
    // + 2 + 1 = 6. The next frame's first log follows with 2 * 3 + 0 + 1 = 7.
    EXPECT_EQ(a.nEnrollNumber, 6u);
    EXPECT_EQ(c.nEnrollNumber, 7u);
    // The time moves on one second per log, and six logs of this device come before this one.
    EXPECT_EQ(FormatLogTime(c.time), FormatLogTime(AddSeconds(settings.start, 6)));
    // A second load at once, its devices numbered on from the first one's: each log its own again.
    LoadSettings next = settings;
    next.nFirstDevice = 2;
    DeviceGLog d = LoadDeviceLog(next, 0, 1, 2);
    // The ID is the first device number plus the index: 2 + 0 here equals 1 + 1 for b, so the
    // default first number is 1. Two loads stay apart only if their number ranges do not overlap.
    EXPECT_EQ(d.nDeviceID, b.nDeviceID);
    EXPECT_EQ(d.strSerialNo, b.strSerialNo);
    next.nFirstDevice = 63;
    DeviceGLog e = LoadDeviceLog(next, 0, 1, 2);
    EXPECT_EQ(e.nDeviceID, 63);
    // The serial carries the device number padded to four digits.
    EXPECT_EQ(e.strSerialNo, "LMR-SIM-0063");
}

}  // namespace

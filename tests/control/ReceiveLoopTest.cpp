// The receive loop end to end: devices on loopback sockets, the control on this test's UI thread.
#include "ControlTestSupport.h"

#include <memory>

using namespace ctltest;

namespace {

using ReceiveLoopTest = ControlTest;

// A DATE counts whole days and keeps the time of day as the fraction: 12 * 3600 + 30 * 60 + 42 =
// 45042 of the day's 86400 seconds. The tests compare within 1e-9 of a day, which is less than a
// tenth of a millisecond.
constexpr DATE kLogDate = 42064.0 + 45042.0 / 86400.0;  // 2015-03-01 12:30:42

TEST_F(ReceiveLoopTest, ADeviceIsGreetedBeforeItSendsAnything) {
    const DWORD port = Open();
    ASSERT_NE(port, 0u);
    Device first, second;
    ASSERT_TRUE(first.Connect(port));
    EXPECT_EQ(first.Receive(17), GLogGreeting());
    ASSERT_TRUE(second.Connect(port));
    EXPECT_EQ(second.Receive(17), GLogGreeting()) << "the same greeting for every connection";
    EXPECT_TRUE(sink.events.empty());
}

// Each record must raise the plain event and then the extended one before the next record's pair,
// so record i is found at events 2 * i and 2 * i + 1.
TEST_F(ReceiveLoopTest, ThreeRecordsRaiseBothFormsOfEachInOrderWithTheAddressesWhereTheyBelong) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));

    std::vector<GLog> logs(3);
    // Every field that is to be told apart varies with i, so a record delivered out of order or
    // with another record's values fails. The device IDs run 7, 8, 9, which is why the
    // acknowledgement must carry 9.
    for (uint32_t i = 0; i < 3; ++i) {
        logs[i].nEnrollNumber = 100 + i;
        logs[i].nDeviceID = 7 + i;
        logs[i].nDevicePort = 5005 + i;
        // The most significant byte is the first part of the address, so adding i changes only its
        // last part.
        logs[i].nDeviceAddress = 0x0A000008 + i;  // 10.0.0.8, .9, .10
        logs[i].nVerify = 5;
        logs[i].nInOut = 3;
        logs[i].strSerialNo = "SN-" + std::to_string(i);
    }
    // An enroll number above the range of a LONG must pass through with its 32 bits unchanged, so
    // the event shows this one as -1.
    logs[2].nEnrollNumber = 0xFFFFFFFF;
    ASSERT_TRUE(device.Send(GLogFrame(logs)));
    ASSERT_TRUE(WaitForEvents(6));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(9)) << "the last record's device ID";

    // The exact count is asserted before any indexing, because the loop reads up to event 2 * 2 +
    // 1 = 5.
    ASSERT_EQ(sink.events.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const FiredEvent& data = sink.events[2 * i];
        const FiredEvent& extend = sink.events[2 * i + 1];
        ASSERT_EQ(data.dispid, DISPID_ONRECEIVEGLOGDATA);
        ASSERT_EQ(extend.dispid, DISPID_ONRECEIVEGLOGDATAEXTEND);
        ASSERT_EQ(data.args.size(), 8u);
        // The extended form has one argument more, the record's address at index 1, so each later
        // field stands one place further along than in the plain form: the port is at 2 instead of
        // 1, the serial number at 8 instead of 7.
        ASSERT_EQ(extend.args.size(), 9u);
        // OnReceiveGLogData: the connection's peer as astrDeviceIP, the record's own port.
        EXPECT_EQ(data.Text(0), "127.0.0.1");
        EXPECT_EQ(data.Number(1), LONG(5005 + i));
        EXPECT_EQ(data.Number(2), LONG(7 + i));
        EXPECT_EQ(data.Number(3), i == 2 ? -1 : LONG(100 + i));
        EXPECT_EQ(data.Number(4), 5);
        EXPECT_EQ(data.Number(5), 3);
        EXPECT_EQ(data.args[6].vt, VT_DATE);
        EXPECT_NEAR(data.args[6].date, kLogDate, 1e-9);
        EXPECT_EQ(data.Text(7), "SN-" + std::to_string(i));
        // OnReceiveGLogDataExtend: the peer as astrRootIP, the record's address as astrDeviceIP.
        EXPECT_EQ(extend.Text(0), "127.0.0.1");
        EXPECT_EQ(extend.Text(1), "10.0.0." + std::to_string(8 + i));
        EXPECT_EQ(extend.Number(2), LONG(5005 + i));
        EXPECT_EQ(extend.Number(3), LONG(7 + i));
        EXPECT_EQ(extend.Number(4), data.Number(3));
        EXPECT_EQ(extend.Number(5), 5);
        EXPECT_EQ(extend.Number(6), 3);
        EXPECT_NEAR(extend.args[7].date, kLogDate, 1e-9);
        EXPECT_EQ(extend.Text(8), data.Text(7));
    }
    EXPECT_FALSE(sink.wrongFlags);
}

// One frame a device may send and the exact bytes it must get back for it.
struct ReplyCase {
    const char* name;
    Bytes frame;
    Bytes reply;
};

TEST_F(ReceiveLoopTest, EveryHandledFrameIsAnsweredAlsoWhenTwoArriveInOneWrite) {
    GLog a, b;
    // The ID is wider than one byte, yet the acknowledgement expected for it is that of 0x07: only
    // the low byte of the device ID comes back.
    a.nDeviceID = 0x0107;
    b.nDeviceID = 3;
    // The order matters for the second half of the test, which sends each entry together with its
    // neighbour. Both kinds of reply are 16 bytes long, so a single read length serves every
    // entry.
    const std::vector<ReplyCase> cases = {
        {"mode 1", GLogFrame({a}, 1), GLogAcknowledgement(0x07)},
        {"mode 2", GLogFrame({b}, 2), GLogAcknowledgement(3)},
        {"mode 3", GLogFrame({a}, 3), ZeroReply()},
        {"RTLOG001", RtLogFrame("RTLOG001", JsonLogBody({"{\"x\":1}"})), ZeroReply()},
        {"RTLOG002", RtLogFrame("RTLOG002", TextImageBody("door")), ZeroReply()},
        {"RTLOG003", RtLogFrame("RTLOG003", TextImageBody("door")), ZeroReply()},
    };
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(device.Send(c.frame));
        // The reply is awaited before the next frame goes out, so a missing or surplus reply shows
        // up at the case that caused it or at the one right after.
        EXPECT_EQ(device.Receive(16), c.reply);
    }
    // Two frames in one write: each gets its own reply, in order, without waiting for more bytes.
    for (size_t i = 0; i + 1 < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].name) + " then " + cases[i + 1].name);
        // Six cases give five pairs, from mode 1 with mode 2 up to RTLOG002 with RTLOG003. The
        // pairs cross from one kind of frame to the other, and each must bring 2 * 16 = 32 bytes.
        ASSERT_TRUE(device.Send(Concat({cases[i].frame, cases[i + 1].frame})));
        EXPECT_EQ(device.Receive(32), Concat({cases[i].reply, cases[i + 1].reply}));
    }
}

TEST_F(ReceiveLoopTest, AFrameSplitOverTwoReadsIsAnsweredOnceAfterTheSecond) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    GLog first, second;
    first.nDeviceID = 0x21;
    second.nDeviceID = 0x22;
    const Bytes frame = GLogFrame({first});
    ASSERT_TRUE(device.Send(Bytes(frame.begin(), frame.begin() + 30)));
    // The pause gives the server time to read the first 30 bytes alone. Without it TCP could join
    // both parts into one read, and the split would not be tested.
    PumpFor(std::chrono::milliseconds(200));
    ASSERT_TRUE(device.Send(Bytes(frame.begin() + 30, frame.end())));
    // A second, different frame follows so that a repeated answer to the first would be noticed:
    // it would take the place of the 0x22 acknowledgement in the 32 bytes read.
    ASSERT_TRUE(device.Send(GLogFrame({second})));
    // Anything sent after the first part would stand before the first acknowledgement.
    EXPECT_EQ(device.Receive(32), Concat({GLogAcknowledgement(0x21), GLogAcknowledgement(0x22)}));
    EXPECT_EQ(sink.Count(DISPID_ONRECEIVEGLOGDATA), 2u);
}

TEST_F(ReceiveLoopTest, TextMessagesRaiseTheirEventsWithTheConnectionsAddressAndPort) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    // Text events carry the port of the connection itself, unlike the log data events, which carry
    // the port written in the record.
    const LONG devicePort = LONG(device.Port());

    // This frame holds two texts and so raises two events but earns one reply. With the two frames
    // after it that makes four events and 3 * 16 = 48 bytes of replies.
    ASSERT_TRUE(device.Send(RtLogFrame("RTLOG001", JsonLogBody({"{\"a\":1}", "{\"b\":\"x\"}"}))));
    // The image starts with a zero byte and holds a byte below 0xAB, so the expected 00AB10 shows
    // that zeros do not end the data and that each byte becomes two upper-case hex digits.
    ASSERT_TRUE(device.Send(RtLogFrame("RTLOG002", TextImageBody("in", {0x00, 0xAB, 0x10}))));
    ASSERT_TRUE(device.Send(RtLogFrame("RTLOG003", TextImageBody("open"))));
    ASSERT_TRUE(WaitForEvents(4));
    EXPECT_EQ(device.Receive(48), Concat({ZeroReply(), ZeroReply(), ZeroReply()}));

    ASSERT_EQ(sink.events.size(), 4u);
    const FiredEvent& t1 = sink.events[0];
    const FiredEvent& t2 = sink.events[1];
    const FiredEvent& image = sink.events[2];
    const FiredEvent& door = sink.events[3];
    EXPECT_EQ(t1.dispid, DISPID_ONRECEIVEGLOGTEXT);
    ASSERT_EQ(t1.args.size(), 3u);
    EXPECT_EQ(t1.Text(0), "127.0.0.1");
    EXPECT_EQ(t1.Number(1), devicePort);
    EXPECT_EQ(t1.Text(2), "{\"a\":1}");
    EXPECT_EQ(t2.Text(2), "{\"b\":\"x\"}");
    EXPECT_EQ(image.dispid, DISPID_ONRECEIVEGLOGTEXTANDIMAGE);
    ASSERT_EQ(image.args.size(), 4u);
    EXPECT_EQ(image.Number(1), devicePort);
    EXPECT_EQ(image.Text(2), "in");
    EXPECT_EQ(image.Text(3), "00AB10");
    EXPECT_EQ(door.dispid, DISPID_ONRECEIVEGLOGTEXTONDOOROPEN);
    ASSERT_EQ(door.args.size(), 4u);
    EXPECT_EQ(door.Text(2), "open");
    // The type is checked as well as the text, since the argument must still be a string when
    // there is no image, not an empty variant.
    EXPECT_EQ(door.args[3].vt, VT_BSTR);
    EXPECT_EQ(door.Text(3), "") << "no image: an empty text";
}

TEST_F(ReceiveLoopTest, AReplyFromInsideAHandlerReachesTheDeviceBeforeTheLoopsOwnReply) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    // Neither call is expected to return 99, so finding 0 later proves that the handler ran and
    // its reply was accepted.
    LONG replied = 99;
    // The handler finds its connection only through the address and port the event gave it, as a
    // host would. Each of the two calls answers a different message type.
    sink.onEvent = [&](const FiredEvent& e) {
        if (e.dispid == DISPID_ONRECEIVEGLOGTEXT)
            replied = control->SendRtLogResponseV1(e.Text(0).c_str(), e.Number(1), "ok");
        if (e.dispid == DISPID_ONRECEIVEGLOGTEXTANDIMAGE)
            replied = control->SendResponse(e.Text(0).c_str(), e.Number(1), "abc");
    };
    ASSERT_TRUE(device.Send(RtLogFrame("RTLOG002", TextImageBody("log"))));
    // The handler runs before the loop writes its own answer to that frame, hence the reply frame
    // first and the zero block behind it.
    const Bytes expected = Concat({RtLogReplyFrame("RTLOG002", "abc"), ZeroReply()});
    EXPECT_EQ(device.Receive(expected.size()), expected);
    EXPECT_EQ(replied, 0);

    // Both frames in one write: each frame's reply, then its own zero block, in order.
    ASSERT_TRUE(device.Send(Concat(
        {RtLogFrame("RTLOG001", JsonLogBody({"{\"n\":1}"})), RtLogFrame("RTLOG002", TextImageBody("log"))})));
    // The zero blocks must not be gathered at the end: the first one stands before the second
    // frame's reply, so each frame is finished before the next is delivered.
    const Bytes both = Concat(
        {RtLogReplyFrame("RTLOG001", "ok"), ZeroReply(), RtLogReplyFrame("RTLOG002", "abc"), ZeroReply()});
    EXPECT_EQ(device.Receive(both.size()), both);
}

TEST_F(ReceiveLoopTest, CloseNetworkFromInsideAHandlerEndsEverythingSafely) {
    const DWORD port = Open();
    Device device, other;
    ASSERT_TRUE(ConnectGreeted(device, port));
    ASSERT_TRUE(ConnectGreeted(other, port));
    LONG closed = 99;
    sink.onEvent = [&](const FiredEvent&) {
        // More events of the same read may follow the one that closes the network. The start value
        // 99 lets only the first of them call CloseNetwork.
        if (closed == 99)
            closed = control->CloseNetwork(0);
    };
    // Two frames in one read: the decoders go on reading the buffer of a connection that is gone.
    ASSERT_TRUE(device.Send(Concat({GLogFrame(std::vector<GLog>(3)), GLogFrame(std::vector<GLog>(2))})));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(closed, 0);
    EXPECT_NE(device.WaitForEnd(), -1);
    EXPECT_NE(other.WaitForEnd(), -1);
    // The count is waited for while messages are handled, because a worker may still be waiting
    // for this thread to answer its message.
    EXPECT_TRUE(PumpUntil([&] { return control->GetWorkerCount() == 0; }));
    // Nothing is sent on a closed network: no acknowledgement reached the device.
    EXPECT_TRUE(device.received.empty());
    EXPECT_EQ(control->SendResponse("127.0.0.1", LONG(device.Port()), "x"), -1);

    sink.onEvent = nullptr;
    // How many events of the interrupted burst arrived is left open, so the reopened network is
    // measured from this count: its single record must add exactly two events.
    const size_t before = sink.events.size();
    const DWORD again = Open();
    ASSERT_NE(again, 0u);
    Device later;
    ASSERT_TRUE(ConnectGreeted(later, again));
    ASSERT_TRUE(later.Send(GLogFrame({GLog{}})));
    // A default GLog is acknowledged with 1, which the tests that set no device ID rely on.
    EXPECT_EQ(later.Receive(16), GLogAcknowledgement(1));
    EXPECT_EQ(sink.events.size(), before + 2);
}

TEST_F(ReceiveLoopTest, AResetDeviceCostsTheOthersNothing) {
    const DWORD port = Open();
    Device gone, staying;
    ASSERT_TRUE(ConnectGreeted(gone, port));
    ASSERT_TRUE(ConnectGreeted(staying, port));
    ASSERT_TRUE(gone.Send(Bytes{0x33, 0x99, 0, 0}));  // a partial frame, then the reset
    gone.Reset();
    // Several exchanges follow the reset, so that the server has the chance to meet it while it is
    // serving the other device.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(staying.Send(GLogFrame({GLog{}})));
        EXPECT_EQ(staying.Receive(16), GLogAcknowledgement(1));
    }
    Device newcomer;
    EXPECT_TRUE(ConnectGreeted(newcomer, port));
}

TEST_F(ReceiveLoopTest, TheSixtyThirdDeviceIsRefusedWhileTheOthersCarryOn) {
    const DWORD port = Open();
    std::vector<std::unique_ptr<Device>> devices;
    for (DWORD i = 0; i < MAX_CONNECTIONS; ++i) {
        devices.push_back(std::make_unique<Device>());
        // Each device is greeted before the next one connects, so all the places are known to be
        // taken when the extra device tries.
        ASSERT_TRUE(ConnectGreeted(*devices.back(), port)) << i;
    }
    Device refused;
    ASSERT_TRUE(refused.Connect(port));  // the system's backlog takes it; the server then refuses it
    EXPECT_NE(refused.WaitForEnd(), -1);
    EXPECT_TRUE(refused.received.empty()) << "no greeting for a refused device";

    // The first, a middle and the last connection are tried. Each sends its index as device ID, so
    // an answer delivered to the wrong connection would not match.
    for (size_t i : {size_t(0), size_t(30), devices.size() - 1}) {
        GLog log;
        log.nDeviceID = uint32_t(i);
        ASSERT_TRUE(devices[i]->Send(GLogFrame({log})));
        EXPECT_EQ(devices[i]->Receive(16), GLogAcknowledgement(uint32_t(i))) << i;
    }
    // A place that comes free is taken by the next device.
    devices[5]->Close();
    Device next;
    // The attempt is repeated because the server may not have noticed the closed connection yet,
    // and a device that comes too early is refused like the one above.
    EXPECT_TRUE(PumpUntil([&] { return ConnectGreeted(next, port); }));
}

TEST_F(ReceiveLoopTest, ADeviceThatStopsReadingIsDroppedAloneAndTheOthersAreServedThroughout) {
    const DWORD port = Open();
    Device stuck, healthy;
    // This device never calls Receive, so even its greeting stays unread, whereas the healthy one
    // takes its greeting at once.
    ASSERT_TRUE(stuck.Connect(port, 4096));
    ASSERT_TRUE(ConnectGreeted(healthy, port));
    const LONG stuckPort = LONG(stuck.Port());

    // The host answers every text log of the stuck device with a large reply, which that device never
    // reads: the replies and the loop's own zero blocks pile up behind one another in the server, queued
    // (10035), until the device counts as not reading and is removed (10055), and after that no
    // connection is found (87).
    const std::string large(1u << 20, 'r');
    std::vector<LONG> replies;
    sink.onEvent = [&](const FiredEvent& e) {
        if (e.dispid == DISPID_ONRECEIVEGLOGTEXTANDIMAGE && e.Number(1) == stuckPort)
            replies.push_back(control->SendResponse(e.Text(0).c_str(), e.Number(1), large.c_str()));
    };
    const Bytes frame = RtLogFrame("RTLOG002", TextImageBody("full"));
    int rounds = 0;
    // Each round adds a reply code, and the loop goes on while the latest is 0. The test for empty
    // comes first because back() must not be called on an empty vector.
    while (replies.empty() || replies.back() == 0) {
        // The bound ends the test instead of letting it loop forever: at most 63 rounds, so at
        // most 63 replies of 1 MiB each are handed to the server.
        ASSERT_LT(++rounds, 64) << "the stuck device was never dropped";
        const size_t before = replies.size();
        ASSERT_TRUE(stuck.Send(frame));
        // The reply code of this round must be in before the loop condition looks at back() again,
        // otherwise it would judge the previous round.
        ASSERT_TRUE(PumpUntil([&] { return replies.size() > before; }));
        // Meanwhile every other device is served as before.
        GLog log;
        // The round number serves as device ID. It stays below 64 and so fits the one byte that
        // comes back, which makes each round's acknowledgement distinct.
        log.nDeviceID = uint32_t(rounds);
        ASSERT_TRUE(healthy.Send(GLogFrame({log})));
        ASSERT_EQ(healthy.Receive(16), GLogAcknowledgement(uint32_t(rounds)));
    }
    EXPECT_EQ(replies.back(), -1) << "the device is gone";
    // With the last code being -1, more than two codes means that at least two replies were
    // accepted before the device was dropped.
    EXPECT_GT(replies.size(), 2u) << "some replies were queued first";
    EXPECT_NE(stuck.WaitForEnd(), -1);
    // The network stays open for everyone else.
    ASSERT_TRUE(healthy.Send(GLogFrame({GLog{}})));
    EXPECT_EQ(healthy.Receive(16), GLogAcknowledgement(1));
    Device newcomer;
    EXPECT_TRUE(ConnectGreeted(newcomer, port));
    // Only the healthy device sends log records, one in each round and one after the loop. The
    // text frames of the stuck device raise a different event and do not count here.
    EXPECT_EQ(sink.Count(DISPID_ONRECEIVEGLOGDATAEXTEND), size_t(rounds) + 1);
}

// One device's long frame or pipelined burst does not hold another's acknowledgement up until it is all
// delivered: the other device's frame, sent from the handler of the burst's first log, is answered while
// the burst's logs are still being delivered, and the burst still gets every log and answer. Until the
// other device has its answer, each of the burst's handlers takes a millisecond, so that the burst lasts
// seconds however fast the machine, and the answer has that long to come.
TEST_F(ReceiveLoopTest, ALongFrameOrABurstOfFramesLetsAnotherDeviceBeAnsweredMeanwhile) {
    // The handler tells the two devices' logs apart by enroll number, which the event passes as
    // argument 3.
    constexpr uint32_t kBurstEnroll = 1000;
    constexpr uint32_t kOtherEnroll = 7;
    // Both cases deliver 5000 records, 1 * 5000 and 500 * 10, so they differ only in whether the
    // server has to give way inside one frame or between frames.
    struct Case {
        const char* what;
        size_t frames;
        size_t recordsEach;
    } cases[] = {{"one long frame", 1, 5000}, {"a burst of small frames", 500, 10}};
    const DWORD port = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device busy, other;
        ASSERT_TRUE(ConnectGreeted(busy, port));
        ASSERT_TRUE(ConnectGreeted(other, port));
        Bytes burst;
        for (size_t f = 0; f < c.frames; ++f) {
            std::vector<GLog> logs(c.recordsEach);
            for (GLog& g : logs) {
                g.nEnrollNumber = kBurstEnroll;
                g.nDeviceID = 0x11;
            }
            Append(burst, GLogFrame(logs));
        }
        GLog single;
        single.nEnrollNumber = kOtherEnroll;
        single.nDeviceID = 0x22;
        const Bytes otherFrame = GLogFrame({single});

        sink.events.clear();
        const size_t total = c.frames * c.recordsEach;
        size_t burstLogs = 0;
        // It starts at the total, so if the other device gets no answer during the burst, the
        // later check for a smaller value fails.
        size_t burstLogsWhenAnswered = total;
        bool otherSent = false;
        bool otherAnswered = false;
        sink.onEvent = [&](const FiredEvent& e) {
            // Each log raises two events. Counting the plain form alone, and only with the burst's
            // enroll number, makes burstLogs a count of records.
            if (e.dispid != DISPID_ONRECEIVEGLOGDATA || e.Number(3) != LONG(kBurstEnroll))
                return;
            ++burstLogs;
            if (!otherSent) {
                otherSent = true;
                // Sending from the handler of the burst's first log ensures that delivery of the
                // burst has begun before this frame can reach the server.
                send(other.sock, reinterpret_cast<const char*>(otherFrame.data()), int(otherFrame.size()), 0);
            } else if (!otherAnswered) {
                other.Poll();
                // The greeting was taken when the device connected, so 16 bytes here are one whole
                // acknowledgement.
                otherAnswered = other.received.size() >= 16;
                if (otherAnswered)
                    burstLogsWhenAnswered = burstLogs;
                else
                    Sleep(1);
            }
        };
        ASSERT_TRUE(busy.Send(burst));
        Bytes acks;
        // One acknowledgement is due for each frame, not for each record: 16 bytes for the long
        // frame, 500 * 16 = 8000 for the burst.
        for (size_t f = 0; f < c.frames; ++f) Append(acks, GLogAcknowledgement(0x11));
        EXPECT_EQ(busy.Receive(acks.size()), acks);
        EXPECT_EQ(burstLogs, total) << "every log of the burst, once";
        EXPECT_LT(burstLogsWhenAnswered, total) << "the other device waited for the whole burst";
        EXPECT_EQ(other.Receive(16), GLogAcknowledgement(0x22));
        // The handler holds references to variables of this round. It must be gone before they
        // are, or an event in the next round would write to dead objects.
        sink.onEvent = nullptr;
    }
}

// This test does without the fixture, so it sets up COM and Winsock itself and creates a control
// to which no sink is attached.
TEST(ReceiveLoopWithoutSink, LogsAreConsumedAndAcknowledgedWithNoSinkConnected) {
    CoInitialize(nullptr);
    // Declared before the device and therefore destroyed after it, so Winsock is still available
    // when the device is cleaned up.
    WinsockSession winsock;
    auto* control = new CLumaroCtrl;
    DWORD port = 0;
    // A port that was free a moment ago can be taken by another program before the control listens
    // on it, so up to 20 ports are tried. A failed attempt sets port back to 0, which keeps the
    // loop going.
    for (int i = 0; i < 20 && port == 0; ++i) {
        port = FreePort();
        if (control->OpenNetwork(LONG(port)) != 1)
            port = 0;
    }
    ASSERT_NE(port, 0u);
    Device device;
    ASSERT_TRUE(device.Connect(port));
    EXPECT_EQ(device.Receive(17), GLogGreeting());
    ASSERT_TRUE(
        device.Send(Concat({GLogFrame(std::vector<GLog>(3)), RtLogFrame("RTLOG002", TextImageBody("t")),
                            RtLogFrame("RTLOG001", JsonLogBody({"{}"}))})));
    // Three frames in one write bring 3 * 16 = 48 bytes. The answers must not depend on whether
    // anyone received the events.
    EXPECT_EQ(device.Receive(48), Concat({GLogAcknowledgement(1), ZeroReply(), ZeroReply()}));
    // The control is released before COM is closed down on this thread, and while the device is
    // still connected.
    control->Release();
    CoUninitialize();
}

}  // namespace

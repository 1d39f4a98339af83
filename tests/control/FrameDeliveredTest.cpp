// OnFrameDelivered: raised once after the log events of each frame (or of a log that came alone), before
// the device is answered; never for a frame that raised no log event. The frames of devices that are
// ready together share a hand-off: their end events come after all their logs.
#include "ControlTestSupport.h"

#include <thread>

using namespace ctltest;

namespace {

class FrameDeliveredTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        sink.frameEvents = true;
    }

    // The events of `dispid` that the sink recorded.
    std::vector<FiredEvent> EventsOf(DISPID dispid) const {
        std::vector<FiredEvent> found;
        for (const FiredEvent& e : sink.events)
            if (e.dispid == dispid)
                found.push_back(e);
        return found;
    }
};

TEST_F(FrameDeliveredTest, EachFrameEndsWithOneEventCountingItsLogsBeforeItsAnswerGoesOut) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    // Inside the handler the worker still waits: nothing of the frame's answer may have gone out yet.
    size_t answeredBeforeEnd = 0;
    LONG replied = 99;
    bool replyAtEnd = false;
    sink.onEvent = [&](const FiredEvent& e) {
        if (e.dispid != DISPID_ONFRAMEDELIVERED)
            return;
        Sleep(50);
        device.Poll();
        answeredBeforeEnd += device.received.size();
        // A reply from the end event's handler still goes before the frame's own block.
        if (replyAtEnd)
            replied = control->SendRtLogResponseV1(e.Text(0).c_str(), e.Number(1), "ok");
    };

    struct Case {
        const char* name;
        Bytes frame;
        LONG logs;
        Bytes answer;
        bool reply;
    };
    const Case cases[] = {
        {"three general logs", GLogFrame(std::vector<GLog>(3)), 3, GLogAcknowledgement(1), false},
        {"two JSON entries", RtLogFrame("RTLOG001", JsonLogBody({"{\"n\":1}", "{\"n\":2}"})), 2,
         Concat({RtLogReplyFrame("RTLOG001", "ok"), ZeroReply()}), true},
        {"one door-open log", RtLogFrame("RTLOG003", TextImageBody("door")), 1, ZeroReply(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.events.clear();
        answeredBeforeEnd = 0;
        replyAtEnd = c.reply;
        ASSERT_TRUE(device.Send(c.frame));
        EXPECT_EQ(device.Receive(c.answer.size()), c.answer);
        ASSERT_FALSE(sink.events.empty());
        const FiredEvent& end = sink.events.back();
        EXPECT_EQ(end.dispid, DISPID_ONFRAMEDELIVERED) << "the last event of the frame";
        ASSERT_EQ(EventsOf(DISPID_ONFRAMEDELIVERED).size(), 1u);
        ASSERT_EQ(end.args.size(), 3u);
        EXPECT_EQ(end.args[0].vt, VT_BSTR);
        EXPECT_EQ(end.Text(0), "127.0.0.1");
        EXPECT_EQ(end.Number(1), LONG(device.Port())) << "the connection's port";
        EXPECT_EQ(end.Number(2), c.logs);
        EXPECT_EQ(answeredBeforeEnd, 0u);
    }
    EXPECT_EQ(replied, 0);
    replyAtEnd = false;

    // Two frames in one write: each has its own end event, after its own logs.
    sink.events.clear();
    ASSERT_TRUE(device.Send(Concat({GLogFrame(std::vector<GLog>(2)), GLogFrame({GLog{}})})));
    const Bytes both = Concat({GLogAcknowledgement(1), GLogAcknowledgement(1)});
    EXPECT_EQ(device.Receive(both.size()), both);
    std::vector<DISPID> order;
    for (const FiredEvent& e : sink.events) order.push_back(e.dispid);
    const std::vector<DISPID> expected = {DISPID_ONRECEIVEGLOGDATA,       DISPID_ONRECEIVEGLOGDATAEXTEND,
                                          DISPID_ONRECEIVEGLOGDATA,       DISPID_ONRECEIVEGLOGDATAEXTEND,
                                          DISPID_ONFRAMEDELIVERED,        DISPID_ONRECEIVEGLOGDATA,
                                          DISPID_ONRECEIVEGLOGDATAEXTEND, DISPID_ONFRAMEDELIVERED};
    EXPECT_EQ(order, expected);
    const std::vector<FiredEvent> ends = EventsOf(DISPID_ONFRAMEDELIVERED);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].Number(2), 2);
    EXPECT_EQ(ends[1].Number(2), 1);
}

TEST_F(FrameDeliveredTest, ALogDeliveredOutsideAFrameHasAnEndEventOfItsOwn) {
    ASSERT_NE(Open(), 0u);
    std::atomic<int> delivered{0};
    std::thread worker([&] {
        control->OnGLogText(TextLogRecord{"192.168.1.21", 4000, "{\"k\":1}"});
        delivered.fetch_add(1);
        control->OnGLogTextOnDoorOpen(TextImageLogRecord{"192.168.1.22", 4001, "door", ""});
        delivered.fetch_add(1);
    });
    EXPECT_TRUE(PumpUntil([&] { return delivered.load() == 2; }));
    worker.join();
    ASSERT_EQ(sink.events.size(), 4u);
    EXPECT_EQ(sink.events[0].dispid, DISPID_ONRECEIVEGLOGTEXT);
    EXPECT_EQ(sink.events[1].dispid, DISPID_ONFRAMEDELIVERED);
    EXPECT_EQ(sink.events[1].Text(0), "192.168.1.21");
    EXPECT_EQ(sink.events[1].Number(1), 4000);
    EXPECT_EQ(sink.events[1].Number(2), 1);
    EXPECT_EQ(sink.events[2].dispid, DISPID_ONRECEIVEGLOGTEXTONDOOROPEN);
    EXPECT_EQ(sink.events[3].dispid, DISPID_ONFRAMEDELIVERED);
    EXPECT_EQ(sink.events[3].Number(1), 4001);
}

TEST_F(FrameDeliveredTest, NoEndEventWithoutALogEvent) {
    // Connection events travel alone and raise no end event; neither does a frame that reached no window.
    sink.connectionEvents = true;
    const HWND container = CreateContainerWindow();
    ASSERT_NE(container, nullptr);
    const RECT position{0, 0, 32, 32};
    ASSERT_EQ(control->InPlaceActivate(container, &position), S_OK);
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(DISPID_ONDEVICECONNECTED) == 1; }));
    // Junk, then its drop event, raises nothing else either.
    ASSERT_TRUE(device.Send(Bytes(40, 0x55)));
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(DISPID_ONFRAMEDROPPED) == 1; }));
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.Count(DISPID_ONFRAMEDELIVERED), 0u);

    DestroyWindow(container);
    ASSERT_EQ(control->GetSafeHwnd(), nullptr);
    const size_t before = sink.events.size();
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(2))));
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.events.size(), before) << "no log event and no end event";
    // Its logs reached no one: the frame is not answered, so that the device sends it again.
    device.Poll();
    EXPECT_TRUE(device.received.empty());
}

TEST_F(FrameDeliveredTest, CloseNetworkInsideALogLeavesTheFrameUnansweredAfterItsEndEvent) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    LONG closed = 99;
    sink.onEvent = [&](const FiredEvent& e) {
        if (e.dispid == DISPID_ONRECEIVEGLOGDATAEXTEND && closed == 99)
            closed = control->CloseNetwork(0);
    };
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(3))));
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(DISPID_ONFRAMEDELIVERED) == 1; }));
    EXPECT_EQ(closed, 0);
    // The frame's logs had all been decoded: they are raised to the end, and the end event counts them.
    EXPECT_EQ(sink.Count(DISPID_ONRECEIVEGLOGDATAEXTEND), 3u);
    EXPECT_EQ(EventsOf(DISPID_ONFRAMEDELIVERED)[0].Number(2), 3);
    EXPECT_NE(device.WaitForEnd(), -1);
    EXPECT_TRUE(PumpUntil([&] { return control->GetWorkerCount() == 0; }));
    EXPECT_TRUE(device.received.empty()) << "the frame is not acknowledged";
    EXPECT_EQ(sink.Count(DISPID_ONFRAMEDELIVERED), 1u);
}

TEST_F(FrameDeliveredTest, FramesOfDevicesReadyTogetherShareAHandOffWithTheirEndEventsAfterAllTheirLogs) {
    const DWORD port = Open();
    Device first, second, third;
    ASSERT_TRUE(ConnectGreeted(first, port));
    ASSERT_TRUE(ConnectGreeted(second, port));
    ASSERT_TRUE(ConnectGreeted(third, port));
    // While the first device's frame is in the host's handler, the worker waits: the other two devices'
    // frames arrive meanwhile and are found ready together once it goes on.
    bool sendOthers = false;
    size_t answeredBeforeAnEnd = 0;
    sink.onEvent = [&](const FiredEvent& e) {
        if (sendOthers && e.dispid == DISPID_ONRECEIVEGLOGDATAEXTEND) {
            sendOthers = false;
            EXPECT_TRUE(second.Send(GLogFrame(std::vector<GLog>(2))));
            EXPECT_TRUE(third.Send(GLogFrame(std::vector<GLog>(3))));
            Sleep(100);  // for the bytes to reach the control's sockets; a later round tries again if not
        }
        if (e.dispid == DISPID_ONFRAMEDELIVERED) {
            second.Poll();
            third.Poll();
            answeredBeforeAnEnd += second.received.size() + third.received.size();
        }
    };
    // Whether the two frames went in one hand-off depends on when their bytes were seen: a few rounds
    // make sure one of them shows it. Every round must keep the order of events and answers.
    bool together = false;
    for (int round = 0; round < 20 && !together; ++round) {
        SCOPED_TRACE(round);
        sink.events.clear();
        sendOthers = true;
        ASSERT_TRUE(first.Send(GLogFrame({GLog{}})));
        EXPECT_EQ(first.Receive(16), GLogAcknowledgement(1));
        EXPECT_EQ(second.Receive(16), GLogAcknowledgement(1));
        EXPECT_EQ(third.Receive(16), GLogAcknowledgement(1));
        EXPECT_EQ(answeredBeforeAnEnd, 0u) << "no frame is answered before its end event";
        ASSERT_TRUE(PumpUntil([&] { return sink.Count(DISPID_ONFRAMEDELIVERED) == 3; }));
        // The events after the first device's end event: each end event names its own connection and
        // counts its own logs; in a shared hand-off both come after the logs of both.
        std::vector<FiredEvent> rest;
        bool afterFirst = false;
        for (const FiredEvent& e : sink.events) {
            if (afterFirst)
                rest.push_back(e);
            afterFirst = afterFirst || e.dispid == DISPID_ONFRAMEDELIVERED;
        }
        std::vector<DISPID> order;
        for (const FiredEvent& e : rest) order.push_back(e.dispid);
        const std::vector<FiredEvent> ends = EventsOf(DISPID_ONFRAMEDELIVERED);
        ASSERT_EQ(ends.size(), 3u);
        EXPECT_EQ(ends[0].Number(1), LONG(first.Port()));
        EXPECT_EQ(ends[0].Number(2), 1);
        for (size_t k = 1; k < 3; ++k) {
            const bool isSecond = ends[k].Number(1) == LONG(second.Port());
            EXPECT_TRUE(isSecond || ends[k].Number(1) == LONG(third.Port()));
            EXPECT_EQ(ends[k].Number(2), isSecond ? 2 : 3) << "its own frame's logs";
        }
        EXPECT_NE(ends[1].Number(1), ends[2].Number(1));
        ASSERT_EQ(order.size(), 2u * 5 + 2);
        const bool shared = order[order.size() - 2] == DISPID_ONFRAMEDELIVERED;
        if (shared) {
            // Ten log events, then the two end events.
            for (size_t i = 0; i < 10; ++i) EXPECT_NE(order[i], DISPID_ONFRAMEDELIVERED) << i;
            together = true;
        } else {
            // One hand-off each: each frame's logs, then its end event.
            const size_t firstEnd = ends[1].Number(2) == 2 ? 4 : 6;
            EXPECT_EQ(order[firstEnd], DISPID_ONFRAMEDELIVERED);
        }
    }
    EXPECT_TRUE(together) << "two devices whose frames were ready together shared a hand-off";
}

}  // namespace

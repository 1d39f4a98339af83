// The connection events through the control: what raises OnDeviceConnected, OnDeviceDisconnected with each
// reason, OnDeviceRefused and OnFrameDropped, with the device's address and port, and how drops of one
// connection are summed up.
#include "ControlTestSupport.h"

#include <control/ControlTesting.h>
#include <net/NetMemory.h>
#include <platform/module.h>
#include <protocol/FrameFormat.h>

#include "PlatformUnderTest.h"

using namespace ctltest;
using platformtest::RunningUnderWine;

namespace {

class ConnectionEventsTest : public ControlTest {
  protected:
    // A case that stopped half-way leaves no test control set for the tests after it.
    void TearDown() override {
        NetTestFailAllocationsFrom(0);
        LumaroTestIdleTimeout(0);
        ControlTest::TearDown();
    }
};

// What a case does to its device (connected and greeted) or to the control.
struct Cause {
    const char* name;
    DWORD idleSeconds;  // the server's idle timeout; 0 for the control's own
    std::function<void(Device&, CLumaroCtrl*)> act;
    DISPID dispid;  // the event it raises
    LONG reason;
    LONG bytes;  // OnFrameDropped only
};

// Replies from the host's thread to a device that reads nothing, until the control gives the device up.
void ReplyUntilGone(Device& device, CLumaroCtrl* control) {
    const std::string text(256 * 1024, 'r');
    for (int i = 0; i < 400; ++i) {
        if (control->SendResponse("127.0.0.1", LONG(device.Port()), text.c_str()) == -1)
            return;
        PumpFor(std::chrono::milliseconds(1));
    }
}

const std::vector<Cause>& Causes() {
    static const std::string longEntry = R"({"t":")" + std::string(300, 'x') + R"("})";
    static const std::vector<Cause> causes = {
        {"the device closes", 0, [](Device& d, CLumaroCtrl*) { d.Close(); }, DISPID_ONDEVICEDISCONNECTED,
         DISCONNECT_CLOSED_BY_DEVICE, 0},
        {"the device resets", 0, [](Device& d, CLumaroCtrl*) { d.Reset(); }, DISPID_ONDEVICEDISCONNECTED,
         DISCONNECT_RESET, 0},
        {"nothing for the idle timeout", 1, [](Device&, CLumaroCtrl*) {}, DISPID_ONDEVICEDISCONNECTED,
         DISCONNECT_IDLE_TIMEOUT, 0},
        {"the device reads nothing", 0, ReplyUntilGone, DISPID_ONDEVICEDISCONNECTED, DISCONNECT_NOT_READING,
         0},
        {"more than its receive buffer can get", 0,
         [](Device& d, CLumaroCtrl*) {
             // A text message announcing 1 MiB, its first 200 KiB while larger blocks cannot be had.
             NetTestFailAllocationsFrom(100 * 1024);
             d.Send(Concat(
                 {Bytes(RTLOG_MAGIC_V2, RTLOG_MAGIC_V2 + 8), Bytes{0, 0, 0x10, 0}, Bytes(200 * 1024, 1)}));
         },
         DISPID_ONDEVICEDISCONNECTED, DISCONNECT_BUFFER_LIMIT, 0},
        {"the host closes the network", 0, [](Device&, CLumaroCtrl* c) { c->CloseNetwork(0); },
         DISPID_ONDEVICEDISCONNECTED, DISCONNECT_NETWORK_CLOSED, 0},
        // All but the last 7 bytes, which could still begin a frame.
        {"junk", 0, [](Device& d, CLumaroCtrl*) { d.Send(Bytes(100, 0)); }, DISPID_ONFRAMEDROPPED, DROP_JUNK,
         93},
        {"a header announcing more than the largest frame", 0,
         [](Device& d, CLumaroCtrl*) {
             d.Send(Concat({GLogHeader(1, MAX_FRAME_SIZE), Bytes(20, 0)}));
         },
         DISPID_ONFRAMEDROPPED, DROP_FRAME_TOO_LARGE, 29},
        {"a JSON entry too long", 0,
         [](Device& d, CLumaroCtrl*) {
             d.Send(RtLogFrame(RTLOG_MAGIC_V1, JsonLogBody({longEntry, R"({"a":1})"})));
         },
         DISPID_ONFRAMEDROPPED, DROP_MALFORMED_ENTRY, LONG(longEntry.size())},
        {"a text of length 0", 0,
         [](Device& d, CLumaroCtrl*) {
             d.Send(RtLogFrame(RTLOG_MAGIC_V2, Concat({Bytes{0, 0, 0, 0}, Bytes{'x'}})));
         },
         DISPID_ONFRAMEDROPPED, DROP_MALFORMED_BODY, LONG(RTLOG_HEADER_SIZE + 5)},
    };
    return causes;
}

TEST_F(ConnectionEventsTest, EachCauseRaisesItsEventWithTheDevicesAddressAndPort) {
    ReleaseControl();  // each case has a control of its own
    for (const Cause& c : Causes()) {
        SCOPED_TRACE(c.name);
        LumaroTestIdleTimeout(c.idleSeconds);
        control = new CLumaroCtrl;
        EventSink events;
        events.connectionEvents = true;
        ASSERT_NE(Advise(control, events), 0u);
        const DWORD port = Open();
        ASSERT_NE(port, 0u);
        Device device;
        ASSERT_TRUE(ConnectGreeted(device, port));
        const LONG devicePort = LONG(device.Port());

        c.act(device, control);
        auto raised = [&] {
            for (const FiredEvent& e : events.events)
                if (e.dispid == c.dispid)
                    return true;
            return false;
        };
        EXPECT_TRUE(PumpUntil(raised));
        NetTestFailAllocationsFrom(0);
        LumaroTestIdleTimeout(0);
        ASSERT_FALSE(events.events.empty());
        const FiredEvent& connected = events.events.front();
        EXPECT_EQ(connected.dispid, DISPID_ONDEVICECONNECTED);
        ASSERT_EQ(connected.args.size(), 2u);
        EXPECT_EQ(connected.Text(0), "127.0.0.1");
        EXPECT_EQ(connected.Number(1), devicePort);
        for (const FiredEvent& e : events.events) {
            if (e.dispid != c.dispid)
                continue;
            EXPECT_EQ(e.Text(0), "127.0.0.1");
            EXPECT_EQ(e.Number(1), devicePort);
            // Wine records a reset as an orderly close, where Windows records FD_CLOSE with WSAECONNRESET:
            // under Wine the reset case accepts the reason of a close.
            const bool wineReset = c.reason == DISCONNECT_RESET && RunningUnderWine() &&
                                   e.Number(2) == DISCONNECT_CLOSED_BY_DEVICE;
            EXPECT_EQ(wineReset ? c.reason : e.Number(2), c.reason);
            if (c.dispid == DISPID_ONFRAMEDROPPED)
                EXPECT_EQ(e.Number(3), c.bytes);
            else
                EXPECT_EQ(e.args.size(), 3u);
            break;
        }
        ReleaseControl();
    }
}

TEST_F(ConnectionEventsTest, TheDeviceBeyondTheLastSlotIsRefusedWithItsAddressAndPort) {
    sink.connectionEvents = true;
    const DWORD port = Open();
    std::vector<std::unique_ptr<Device>> devices;
    for (DWORD i = 0; i < MAX_CONNECTIONS; ++i) {
        devices.push_back(std::make_unique<Device>());
        ASSERT_TRUE(ConnectGreeted(*devices.back(), port)) << i;
    }
    Device refused;
    ASSERT_TRUE(refused.Connect(port));
    const LONG refusedPort = LONG(refused.Port());
    // Turned away: its connection ends with a reset. Wine's receive reads that end as an orderly one.
    const int end = refused.WaitForEnd();
    EXPECT_NE(end, -1) << "the refused device is still connected";
    EXPECT_TRUE(end == WSAECONNRESET || (RunningUnderWine() && end == 0)) << end;
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(DISPID_ONDEVICEREFUSED) == 1; }));
    EXPECT_EQ(sink.Count(DISPID_ONDEVICECONNECTED), size_t(MAX_CONNECTIONS));
    for (const FiredEvent& e : sink.events) {
        if (e.dispid == DISPID_ONDEVICEREFUSED) {
            EXPECT_EQ(e.Text(0), "127.0.0.1");
            EXPECT_EQ(e.Number(1), refusedPort);
        }
    }
}

TEST_F(ConnectionEventsTest, AFloodOfJunkRaisesAFewEventsThatAddUpToEveryByteBeforeTheDisconnection) {
    sink.connectionEvents = true;
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    const auto start = Clock::now();
    constexpr int kPieces = 200;
    for (int i = 0; i < kPieces; ++i) {
        ASSERT_TRUE(device.Send(Bytes(100, 0)));
        PumpFor(std::chrono::milliseconds(2));  // mostly one read each
    }
    device.Close();
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(DISPID_ONDEVICEDISCONNECTED) == 1; }));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();

    LONG dropped = 0;
    size_t drops = 0;
    bool afterEnd = false;
    for (const FiredEvent& e : sink.events) {
        if (e.dispid == DISPID_ONDEVICEDISCONNECTED)
            afterEnd = true;
        if (e.dispid != DISPID_ONFRAMEDROPPED)
            continue;
        EXPECT_FALSE(afterEnd) << "a drop after the disconnection";
        EXPECT_EQ(e.Number(2), DROP_JUNK);
        dropped += e.Number(3);
        ++drops;
    }
    // The last 7 bytes could still have begun a frame when the device went.
    EXPECT_EQ(dropped, kPieces * 100 - 7);
    // One at once, then at most one a second, and the rest before the disconnection.
    EXPECT_GE(drops, 1u);
    EXPECT_LE(drops, size_t(seconds) + 2);
}

}  // namespace

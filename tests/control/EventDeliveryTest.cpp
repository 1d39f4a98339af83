// Delivery of records to the UI thread: WM_RTLOG_NOTIFY and its handler, the control's window for events,
// records whose window is gone, and the box shown when a record cannot be copied.
#include "ControlTestSupport.h"

#include <control/ControlTesting.h>

#include <mutex>

using namespace ctltest;

namespace {

using EventDeliveryTest = ControlTest;

class RecordingPresenter : public IMessagePresenter {
  public:
    int PresentMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) override {
        std::lock_guard<std::mutex> hold(mutex);
        texts.push_back(text != nullptr ? text : "");
        captions.push_back(caption != nullptr ? caption : "");
        types.push_back(type);
        return IDOK;
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(mutex);
        return texts.size();
    }
    std::mutex mutex;
    std::vector<std::string> texts, captions;
    std::vector<UINT> types;
};

TEST_F(EventDeliveryTest, ANullRecordAnswersMinusOneAndRaisesNothing) {
    EXPECT_EQ(control->OnRtLogNotify(KIND_GLOG_DATA, 0), -1);
    ASSERT_NE(Open(), 0u);
    ASSERT_NE(control->GetSafeHwnd(), nullptr);
    for (WPARAM kind = 0; kind < 4; ++kind)
        EXPECT_EQ(SendMessageA(control->GetSafeHwnd(), WM_RTLOG_NOTIFY, kind, 0), -1) << kind;
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(EventDeliveryTest, EachKindRaisesItsEventsAndTheHandlerFreesTheRecord) {
    ASSERT_NE(Open(), 0u);
    const HWND window = control->GetSafeHwnd();
    auto* g = new GLogRecord;
    g->strRootIP = "192.168.1.20";
    g->strDeviceIP = "10.0.0.8";
    g->nDevicePort = 5005;
    g->nDeviceID = 2;
    g->nSEnrollNumber = -1;
    g->nVerifyMode = 4;
    g->nInOutMode = 1;
    g->dtLogDate = 42064.5;
    g->strSerialNo = "S1";
    EXPECT_EQ(SendMessageA(window, WM_RTLOG_NOTIFY, KIND_GLOG_DATA, reinterpret_cast<LPARAM>(g)), 0);
    auto* t = new TextLogRecord{"192.168.1.21", 4000, "{\"k\":1}"};
    EXPECT_EQ(SendMessageA(window, WM_RTLOG_NOTIFY, KIND_GLOG_TEXT, reinterpret_cast<LPARAM>(t)), 0);
    auto* ti = new TextImageLogRecord{"192.168.1.22", 4001, "log", "00FF"};
    EXPECT_EQ(SendMessageA(window, WM_RTLOG_NOTIFY, KIND_GLOG_TEXT_AND_IMAGE, reinterpret_cast<LPARAM>(ti)),
              0);
    auto* door = new TextImageLogRecord{"192.168.1.23", 4002, "door", ""};
    EXPECT_EQ(control->OnRtLogNotify(KIND_GLOG_TEXT_ON_DOOR_OPEN, reinterpret_cast<LPARAM>(door)), 0);

    ASSERT_EQ(sink.events.size(), 5u);
    const FiredEvent& data = sink.events[0];
    EXPECT_EQ(data.dispid, DISPID_ONRECEIVEGLOGDATA);
    EXPECT_EQ(data.Text(0), "192.168.1.20");
    EXPECT_EQ(data.Number(1), 5005);
    EXPECT_EQ(data.Number(3), -1);
    EXPECT_EQ(data.Text(7), "S1");
    const FiredEvent& extend = sink.events[1];
    EXPECT_EQ(extend.dispid, DISPID_ONRECEIVEGLOGDATAEXTEND);
    EXPECT_EQ(extend.Text(0), "192.168.1.20");
    EXPECT_EQ(extend.Text(1), "10.0.0.8");
    EXPECT_EQ(extend.Number(2), 5005);
    EXPECT_EQ(extend.Number(4), -1);
    EXPECT_EQ(extend.Number(5), 4);
    EXPECT_EQ(extend.Number(6), 1);
    EXPECT_DOUBLE_EQ(extend.args[7].date, 42064.5);
    EXPECT_EQ(extend.Text(8), "S1");
    // The first form is the second without the record's own address, argument for argument.
    ASSERT_EQ(data.args.size(), 8u);
    ASSERT_EQ(extend.args.size(), 9u);
    const VARTYPE types[8] = {VT_BSTR, VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_DATE, VT_BSTR};
    for (size_t k = 0; k < 8; ++k) {
        const EventArg& a = data.args[k];
        const EventArg& b = extend.args[k == 0 ? 0 : k + 1];
        EXPECT_EQ(a.vt, types[k]) << k;
        EXPECT_EQ(a.vt, b.vt) << k;
        EXPECT_EQ(a.text, b.text) << k;
        EXPECT_EQ(a.number, b.number) << k;
        EXPECT_EQ(a.date, b.date) << k;
    }
    EXPECT_EQ(data.Number(2), 2);
    EXPECT_EQ(sink.events[2].dispid, DISPID_ONRECEIVEGLOGTEXT);
    EXPECT_EQ(sink.events[2].Text(0), "192.168.1.21");
    EXPECT_EQ(sink.events[2].Number(1), 4000);
    EXPECT_EQ(sink.events[2].Text(2), "{\"k\":1}");
    EXPECT_EQ(sink.events[3].dispid, DISPID_ONRECEIVEGLOGTEXTANDIMAGE);
    EXPECT_EQ(sink.events[3].Text(3), "00FF");
    EXPECT_EQ(sink.events[4].dispid, DISPID_ONRECEIVEGLOGTEXTONDOOROPEN);
    EXPECT_EQ(sink.events[4].Number(1), 4002);
    EXPECT_EQ(sink.events[4].Text(2), "door");
    // The records are the handler's: the sanitizer build reports any that is not freed.
}

TEST_F(EventDeliveryTest, AKindTheControlNeverSendsIsLeftAlone) {
    TextLogRecord notOnTheHeap;
    EXPECT_EQ(control->OnRtLogNotify(KIND_FRAME_DROPPED + 1, reinterpret_cast<LPARAM>(&notOnTheHeap)), -1);
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(EventDeliveryTest, ASinkThatFailsKeepsTheEventFromNoOtherSink) {
    EventSink second;
    ASSERT_NE(Advise(control, second), 0u);
    sink.failWith = E_FAIL;
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(2))));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    EXPECT_EQ(sink.events.size(), 4u);
    EXPECT_EQ(second.Count(DISPID_ONRECEIVEGLOGDATA), 2u);
    EXPECT_EQ(second.Count(DISPID_ONRECEIVEGLOGDATAEXTEND), 2u);
    ReleaseControl();  // before `second` goes
}

TEST_F(EventDeliveryTest, ARecordThatCannotBeCopiedShowsTheBoxAndTheOthersArrive) {
    RecordingPresenter presenter;
    IMessagePresenter* previous = SetMessagePresenter(&presenter);
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    std::vector<GLog> logs(3);
    for (uint32_t i = 0; i < 3; ++i) logs[i].nEnrollNumber = 10 + i;
    LumaroTestFailRecordCopies(1);
    ASSERT_TRUE(device.Send(GLogFrame(logs)));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    LumaroTestFailRecordCopies(0);
    SetMessagePresenter(previous);

    ASSERT_EQ(presenter.Count(), 1u);
    EXPECT_EQ(presenter.texts[0], "Critical Error ! Fail to allocate memory for one Log data.");
    EXPECT_EQ(presenter.captions[0], AfxGetAppName());
    EXPECT_EQ(presenter.types[0] & MB_TYPEMASK, UINT(MB_OK));
    // The first log is dropped; the two after it arrive in both forms.
    ASSERT_EQ(sink.events.size(), 4u);
    EXPECT_EQ(sink.events[0].Number(3), 11);
    EXPECT_EQ(sink.events[1].Number(4), 11);
    EXPECT_EQ(sink.events[2].Number(3), 12);
}

TEST_F(EventDeliveryTest, AControlNeverShownGetsAHiddenWindowAndItsEvents) {
    EXPECT_EQ(control->GetSafeHwnd(), nullptr);
    const DWORD port = Open();
    const HWND window = control->GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    ASSERT_TRUE(device.Send(GLogFrame({GLog{}})));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    EXPECT_EQ(sink.events.size(), 2u);
    // A second opening keeps the same window.
    EXPECT_EQ(control->CloseNetwork(0), 0);
    ASSERT_NE(Open(), 0u);
    EXPECT_EQ(control->GetSafeHwnd(), window);
}

TEST_F(EventDeliveryTest, ActivationAfterOpeningTakesOverTheEventsAndDeactivationKeepsThem) {
    const DWORD port = Open();
    const HWND hidden = control->GetSafeHwnd();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));

    const HWND container = CreateContainerWindow();
    ASSERT_NE(container, nullptr);
    const RECT position{0, 0, 32, 32};
    ASSERT_EQ(control->InPlaceActivate(container, &position), S_OK);
    const HWND shown = control->GetSafeHwnd();
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(IsWindow(hidden)) << "the hidden window made way";
    EXPECT_EQ(GetParent(shown), container);
    EXPECT_TRUE(IsWindowVisible(shown));
    ASSERT_TRUE(device.Send(GLogFrame({GLog{}})));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    EXPECT_EQ(sink.events.size(), 2u);

    ASSERT_EQ(control->InPlaceDeactivate(), S_OK);
    ASSERT_NE(control->GetSafeHwnd(), nullptr) << "an open network keeps a window for its events";
    EXPECT_FALSE(IsWindowVisible(control->GetSafeHwnd()));
    ASSERT_TRUE(device.Send(GLogFrame({GLog{}})));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    EXPECT_EQ(sink.events.size(), 4u);
    DestroyWindow(container);
}

TEST_F(EventDeliveryTest, ARecordWhoseWindowIsGoneIsFreedWithoutAnEvent) {
    const HWND container = CreateContainerWindow();
    ASSERT_NE(container, nullptr);
    const RECT position{0, 0, 32, 32};
    ASSERT_EQ(control->InPlaceActivate(container, &position), S_OK);
    const DWORD port = Open();
    EXPECT_EQ(GetParent(control->GetSafeHwnd()), container) << "the container's window serves the events";
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    ASSERT_TRUE(device.Send(GLogFrame({GLog{}})));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    ASSERT_EQ(sink.events.size(), 2u);

    // The container goes and takes the control's window with it. The frame's records reach no one and
    // it is not answered: its device sends it again.
    DestroyWindow(container);
    EXPECT_EQ(control->GetSafeHwnd(), nullptr);
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(2))));
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.events.size(), 2u);
    device.Poll();
    EXPECT_TRUE(device.received.empty()) << "the frame is not acknowledged";
    // The sanitizer build reports the two records if their sender did not free them.
}

TEST_F(EventDeliveryTest, AWindowThatGoesInsideAnEventLeavesItsFrameUnansweredUntilItComesAgain) {
    HWND container = CreateContainerWindow();
    ASSERT_NE(container, nullptr);
    const RECT position{0, 0, 32, 32};
    ASSERT_EQ(control->InPlaceActivate(container, &position), S_OK);
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    sink.onEvent = [&](const FiredEvent&) {
        if (IsWindow(container))
            DestroyWindow(container);
    };
    // The frame's three records travel together; the first one's window goes in its first event.
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(3))));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(container); }));
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.events.size(), 2u) << "both forms of the first record, nothing of the others";
    // Two of its logs reached no one: the frame is not answered, where before they were lost with it.
    device.Poll();
    EXPECT_TRUE(device.received.empty()) << "the frame is not acknowledged";
    // The sanitizer build reports the two other records if they were not freed.

    // Activated again, the control has a window for the events: the device's second sending is raised
    // whole and answered (the first log of it again, which a host keeps once).
    sink.onEvent = nullptr;
    container = CreateContainerWindow();
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(control->InPlaceActivate(container, &position), S_OK);
    sink.events.clear();
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(3))));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    EXPECT_EQ(sink.events.size(), 6u);
    DestroyWindow(container);
}

}  // namespace

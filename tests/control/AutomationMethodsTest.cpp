// The automation methods, called directly and through IDispatch::Invoke as an automation client does;
// the worker's lifetime across open, close, reopen and destruction.
#include "ControlTestSupport.h"

#include <control/ControlTesting.h>

#include <chrono>
#include <thread>

using namespace ctltest;

namespace {

using AutomationMethodsTest = ControlTest;

// A listening socket held by "another program".
class PortHolder {
  public:
    // The zeroed address means all local interfaces. A failed bind or listen shows in held alone,
    // so a test has to check it before relying on the port being taken.
    explicit PortHolder(DWORD port) {
        sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_port = htons(u_short(port));
        held = bind(sock, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0 && listen(sock, 1) == 0;
    }
    // Closing the socket gives the port back, so the holder's scope decides how long the port is
    // taken.
    ~PortHolder() { closesocket(sock); }
    SOCKET sock;
    bool held = false;
};

// 65535 is refused although TCP allows it, and 0x80000000 becomes the lowest LONG. The worker
// count shows that a refused port starts no thread.
TEST_F(AutomationMethodsTest, OpenNetworkRejectsPortsOutsideZeroTo65534) {
    for (LONG port : {LONG(65535), LONG(-1), LONG(65536), LONG(0x80000000)}) {
        EXPECT_EQ(control->OpenNetwork(port), -2) << port;
        EXPECT_EQ(control->GetWorkerCount(), 0) << port;
    }
    // Through automation the same.
    InvokeResult r = Invoke(control, DISPID_OPENNETWORK, {I4(65535)});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.vt, VT_I4);
    EXPECT_EQ(r.value.lVal, -2);
}

TEST_F(AutomationMethodsTest, OpenNetworkOnPortZeroListensOnAPortTheSystemPicks) {
    EXPECT_EQ(control->OpenNetwork(0), 1);
    EXPECT_EQ(control->GetWorkerCount(), 1);
    EXPECT_EQ(control->CloseNetwork(0), 0);
}

TEST_F(AutomationMethodsTest, OpenNetworkOn65534WhenItIsFree) {
    // Another run of these tests (the other Windows build's, run beside this one) may hold the port for
    // a moment: it is waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    LONG opened = 0;
    // The port is probed first, and 0 stands for "not tried". Another process can still take it
    // between the probe and the open, so a failed OpenNetwork is retried too, until the deadline.
    while ((opened = PortIsFree(65534) ? control->OpenNetwork(65534) : 0) != 1 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A port held by someone else says nothing about the control, so the test is skipped instead
    // of failed.
    if (opened != 1)
        GTEST_SKIP() << "port 65534 stayed in use on this machine";
    Device device;
    EXPECT_TRUE(ConnectGreeted(device, 65534));
}

// The second call answers 1 like the first, so the result alone cannot tell them apart. The worker
// count and the two connection attempts show which port is really served.
TEST_F(AutomationMethodsTest, ASecondOpenNetworkChangesNothingAndTheFirstPortStays) {
    const DWORD first = Open();
    ASSERT_NE(first, 0u);
    const DWORD second = FreePort();
    InvokeResult r = Invoke(control, DISPID_OPENNETWORK, {I4(LONG(second))});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.lVal, 1);
    EXPECT_EQ(control->GetWorkerCount(), 1);
    Device onFirst, onSecond;
    EXPECT_TRUE(ConnectGreeted(onFirst, first));
    EXPECT_FALSE(onSecond.Connect(second)) << "nothing listens on the second port";
}

TEST_F(AutomationMethodsTest, APortHeldByAnotherProgramFailsAndAFreeOneWorksAfterwards) {
    const DWORD port = FreePort();
    {
        // The block ends the holder's life before the port is opened again below.
        PortHolder other(port);
        ASSERT_TRUE(other.held);
        EXPECT_EQ(control->OpenNetwork(LONG(port)), -2);
        EXPECT_EQ(control->GetWorkerCount(), 0);
    }
    EXPECT_NE(Open(), 0u);
    EXPECT_EQ(control->GetWorkerCount(), 1);
}

// Closing is tried before any open, on an open network with an argument that is not its port, and
// again after the close. The answer is 0 each time.
TEST_F(AutomationMethodsTest, CloseNetworkAnswersZeroOpenOrNotAndItsArgumentDoesNothing) {
    EXPECT_EQ(control->CloseNetwork(7005), 0);
    InvokeResult r = Invoke(control, DISPID_CLOSENETWORK, {I4(-5)});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.lVal, 0);

    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    r = Invoke(control, DISPID_CLOSENETWORK, {I4(12345)});
    EXPECT_EQ(r.value.lVal, 0);
    // WaitForEnd gives -1 for a connection that is still up, so any other value proves that the
    // close reached the device.
    EXPECT_NE(device.WaitForEnd(), -1);
    // The idle worker ends within about one wait period.
    EXPECT_TRUE(PumpUntil([&] { return control->GetWorkerCount() == 0; }));
    EXPECT_TRUE(NothingListens(port));
    EXPECT_EQ(control->CloseNetwork(0), 0);
}

TEST_F(AutomationMethodsTest, OpenCloseOpenLeavesExactlyOneWorker) {
    const DWORD port = Open();
    ASSERT_NE(port, 0u);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(control->CloseNetwork(0), 0);
        // At once, while the first worker may still be on its way out.
        EXPECT_EQ(control->OpenNetwork(LONG(port)), 1);
        // The count has to be 1 straight after reopening, even if the worker of the previous round
        // has not finished yet.
        EXPECT_EQ(control->GetWorkerCount(), 1);
    }
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    ASSERT_TRUE(device.Send(GLogFrame({GLog{}})));
    EXPECT_EQ(device.Receive(16), GLogAcknowledgement(1));
    // One log raises two events, so a second worker delivering the same log would push the count
    // above 2.
    EXPECT_EQ(sink.events.size(), 2u) << "one worker: each log once";
}

// The failure comes after the port was chosen, so the test also checks that nothing keeps
// listening, that replies find no connection, and that the same port can be opened afterwards.
TEST_F(AutomationMethodsTest, AWorkerThatCannotBeCreatedLeavesTheNetworkClosed) {
    const DWORD port = FreePort();
    LumaroTestFailWorkerThreads(TRUE);
    EXPECT_EQ(control->OpenNetwork(LONG(port)), -2);
    // Switched off before the last OpenNetwork, which needs a real worker to answer 1.
    LumaroTestFailWorkerThreads(FALSE);
    EXPECT_EQ(control->GetWorkerCount(), 0);
    EXPECT_TRUE(NothingListens(port)) << "the server was stopped again";
    EXPECT_EQ(control->SendResponse("127.0.0.1", 1, "x"), -1);
    EXPECT_EQ(control->OpenNetwork(LONG(port)), 1);
}

// The reply methods and what each sends.
struct ReplyMethod {
    const char* name;
    DISPID dispid;
    // A plain function pointer: the lambdas in the table capture nothing and so convert to it.
    LONG (*call)(CLumaroCtrl*, LPCSTR, LONG, LPCSTR);
    // Builds the bytes the device should receive for a given text.
    Bytes (*frame)(const std::string&);
};
Bytes V1(const std::string& t) {
    return RtLogReplyFrame("RTLOG001", t);
}
Bytes V2(const std::string& t) {
    return RtLogReplyFrame("RTLOG002", t);
}
Bytes V3(const std::string& t) {
    return RtLogReplyFrame("RTLOG003", t);
}
// SendResponse is paired with the RTLOG002 frame; the other two methods carry their version in
// their names.
const ReplyMethod kReplyMethods[] = {
    {"SendResponse", DISPID_SENDRESPONSE,
     [](CLumaroCtrl* c, LPCSTR ip, LONG port, LPCSTR text) { return c->SendResponse(ip, port, text); }, &V2},
    {"SendRtLogResponseV1", DISPID_SENDRTLOGRESPONSEV1,
     [](CLumaroCtrl* c, LPCSTR ip, LONG port, LPCSTR text) { return c->SendRtLogResponseV1(ip, port, text); },
     &V1},
    {"SendRtLogResponseV3", DISPID_SENDRTLOGRESPONSEV3,
     [](CLumaroCtrl* c, LPCSTR ip, LONG port, LPCSTR text) { return c->SendRtLogResponseV3(ip, port, text); },
     &V3},
};

TEST_F(AutomationMethodsTest, ReplyMethodsSendTheirFrameToTheNamedDevice) {
    const DWORD port = Open();
    Device device, bystander;
    ASSERT_TRUE(ConnectGreeted(device, port));
    ASSERT_TRUE(ConnectGreeted(bystander, port));
    const LONG devicePort = LONG(device.Port());
    for (const ReplyMethod& m : kReplyMethods) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.call(control, "127.0.0.1", devicePort, "abc"), 0);
        // Asks for exactly one frame's length, so the reply sent through automation is compared
        // separately.
        EXPECT_EQ(device.Receive(m.frame("abc").size()), m.frame("abc"));
        // Through automation, with BSTR arguments.
        InvokeResult r = Invoke(control, m.dispid, {Bstr("127.0.0.1"), I4(devicePort), Bstr("hello")});
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.value.vt, VT_I4);
        EXPECT_EQ(r.value.lVal, 0);
        EXPECT_EQ(device.Receive(m.frame("hello").size()), m.frame("hello"));
    }
    bystander.Poll();
    EXPECT_TRUE(bystander.received.empty());
}

// The missing connection outranks the missing text: an empty text to an unknown port gives -1, and
// -2 comes only when the device is found. The negated port checks that the sign is not dropped in
// the lookup.
TEST_F(AutomationMethodsTest, ReplyMethodsAnswerMinusOneWithoutAConnectionAndMinusTwoWithoutText) {
    for (const ReplyMethod& m : kReplyMethods) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.call(control, "127.0.0.1", 7005, "abc"), -1) << "before OpenNetwork";
    }
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    const LONG devicePort = LONG(device.Port());
    struct Case {
        const char* ip;
        LONG port;
        const char* text;
        LONG result;
    };
    const Case cases[] = {
        {"127.0.0.1", devicePort, "", -2},     {"127.0.0.1", devicePort, nullptr, -2},
        {"127.0.0.1", devicePort + 1, "", -1}, {"127.0.0.1", devicePort + 1, "abc", -1},
        {"127.0.0.2", devicePort, "abc", -1},  {"no address", devicePort, "abc", -1},
        {"", devicePort, "abc", -1},           {nullptr, devicePort, "abc", -1},
        {"127.0.0.1", -devicePort, "abc", -1},
    };
    for (const ReplyMethod& m : kReplyMethods) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + " " + (c.ip ? c.ip : "(null)") + ":" + std::to_string(c.port) +
                         " '" + (c.text ? c.text : "(null)") + "'");
            EXPECT_EQ(m.call(control, c.ip, c.port, c.text), c.result);
        }
        // A null BSTR through automation is an empty text.
        VARIANT nullText;
        VariantInit(&nullText);
        nullText.vt = VT_BSTR;
        nullText.bstrVal = nullptr;
        EXPECT_EQ(Invoke(control, m.dispid, {Bstr("127.0.0.1"), I4(devicePort), nullText}).value.lVal, -2);
    }
    device.Poll();
    EXPECT_TRUE(device.received.empty()) << "nothing was sent";

    EXPECT_EQ(control->CloseNetwork(0), 0);
    // The device's old address no longer finds a connection once the network is closed.
    for (const ReplyMethod& m : kReplyMethods) EXPECT_EQ(m.call(control, "127.0.0.1", devicePort, "x"), -1);
}

TEST_F(AutomationMethodsTest, AReplyToADeviceThatWentAwayAnswersMinusOne) {
    const DWORD port = Open();
    for (const ReplyMethod& m : kReplyMethods) {
        SCOPED_TRACE(m.name);
        Device device;
        ASSERT_TRUE(ConnectGreeted(device, port));
        // Read before the reset, because the calls after it still have to name the port the server
        // knew.
        const LONG devicePort = LONG(device.Port());
        device.Reset();
        // Whether the server has seen the reset yet or finds out while sending, the device is gone.
        EXPECT_EQ(m.call(control, "127.0.0.1", devicePort, "abc"), -1);
        // Asked again because the first call may itself have discovered the loss; the answer must
        // be the same afterwards.
        EXPECT_EQ(m.call(control, "127.0.0.1", devicePort, "abc"), -1);
    }
}

TEST_F(AutomationMethodsTest, TheDispatchTableNamesTheSixMethods) {
    const char* names[] = {"OpenNetwork",         "CloseNetwork",        "SendResponse",
                           "SendRtLogResponseV1", "SendRtLogResponseV3", "AboutBox"};
    // Clients bound early carry these numbers in their compiled code, so a renumbered method would
    // break them even though its name still resolves.
    const DISPID ids[] = {1, 2, 3, 4, 5, DISPID_ABOUTBOX};
    for (size_t i = 0; i < 6; ++i) {
        BSTR name = AfxAllocBstrFromAnsi(names[i]);
        DISPID id = 0;
        EXPECT_EQ(control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK) << names[i];
        EXPECT_EQ(id, ids[i]) << names[i];
        SysFreeString(name);
    }
    EXPECT_EQ(Invoke(control, DISPID_ABOUTBOX, {}).hr, S_OK);
    // 6 is the first number after the five network methods, and nothing may answer to it.
    EXPECT_EQ(Invoke(control, 6, {}).hr, DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(control, DISPID_OPENNETWORK, {}).hr, DISP_E_BADPARAMCOUNT);
}

// One device is silent and the other has just sent two logs whose acknowledgement is not awaited,
// so the control may be destroyed with work still pending. Both connections must end and the port
// must be free.
TEST_F(AutomationMethodsTest, DestroyingAnOpenControlStopsTheServerAndItsWorker) {
    const DWORD port = Open();
    Device idle, busy;
    ASSERT_TRUE(ConnectGreeted(idle, port));
    ASSERT_TRUE(ConnectGreeted(busy, port));
    ASSERT_TRUE(busy.Send(GLogFrame(std::vector<GLog>(2))));
    ReleaseControl();
    EXPECT_NE(idle.WaitForEnd(), -1);
    EXPECT_NE(busy.WaitForEnd(), -1);
    EXPECT_TRUE(NothingListens(port));
}

TEST_F(AutomationMethodsTest, TheHostMayReleaseTheControlFromInsideAnEvent) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    sink.onEvent = [&](const FiredEvent&) { ReleaseControl(); };
    // The worker is blocked in the delivery of the first record while the control goes away.
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(3))));
    ASSERT_TRUE(PumpUntil([&] { return control == nullptr; }));
    EXPECT_NE(device.WaitForEnd(), -1);
    EXPECT_TRUE(NothingListens(port));
    // Three logs would raise six events. At most the two of the first log may arrive, since the
    // control is released inside the first event.
    EXPECT_LE(sink.events.size(), 2u) << "nothing after the control was gone";
}

TEST_F(AutomationMethodsTest, CloseAndOpenFromInsideAnEventGiveOneNewWorker) {
    const DWORD port = Open();
    Device device;
    ASSERT_TRUE(ConnectGreeted(device, port));
    LONG reopened = 0;
    sink.onEvent = [&](const FiredEvent&) {
        // 0 means not yet started, -99 in progress, and anything else is OpenNetwork's answer.
        // Later events find a value other than 0 and return, so the network is reopened once.
        if (reopened != 0)
            return;
        // Set before the two calls, so an event delivered while they run does not start a second
        // close and open.
        reopened = -99;
        EXPECT_EQ(control->CloseNetwork(0), 0);
        reopened = control->OpenNetwork(LONG(port));
    };
    ASSERT_TRUE(device.Send(GLogFrame(std::vector<GLog>(2))));
    ASSERT_TRUE(PumpUntil([&] { return reopened != 0 && reopened != -99; }));
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(control->GetWorkerCount(), 1);
    EXPECT_NE(device.WaitForEnd(), -1);

    // The handler refers to local variables of this test, so it is removed before the sink is used
    // further.
    sink.onEvent = nullptr;
    // How many events the first two logs raised depends on when the close took effect, so the new
    // log is measured as growth: two more events for one log.
    const size_t before = sink.events.size();
    Device next;
    ASSERT_TRUE(ConnectGreeted(next, port));
    ASSERT_TRUE(next.Send(GLogFrame({GLog{}})));
    EXPECT_EQ(next.Receive(16), GLogAcknowledgement(1));
    EXPECT_EQ(sink.events.size(), before + 2);
}

}  // namespace

// The control's tests run it as a host would: the test's thread is the UI thread that creates the control,
// connects an event sink through its connection point and handles messages while it waits; devices are
// loopback sockets driven from the same thread.
#pragma once

#include <control/LumaroCtrl.h>
#include <control/LumaroIds.h>
#include <frames/FrameEncoder.h>
#include <framework/afxdisp.h>
#include <platform/com.h>
#include <platform/kernel.h>
#include <platform/winsock.h>

#include <platform/winuser.h>
#include "LoopbackClient.h"
#include "WinsockTestSupport.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ctltest {

using ::FreePort;
using ::LocalPort;
using ::WinsockSession;

using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

// Handles the messages of this thread that have come (sent ones included).
inline void DispatchMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Handles the messages of this thread (sent ones included) until `done` holds; false at the deadline.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds within = kDeadline) {
    const auto until = Clock::now() + within;
    for (;;) {
        DispatchMessages();
        if (done())
            return true;
        if (Clock::now() > until)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// Handles this thread's messages for a while.
inline void PumpFor(std::chrono::milliseconds period) {
    PumpUntil([] { return false; }, period);
}

// ---- Frames of the device side ----

inline void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) Append(all, p);
    return all;
}

// One general log as a record of type 1; the defaults give 10.0.0.8 and the serial number "SN-0001".
struct GLog : GLogRecordFields {
    GLog() { strSerialNo = "SN-0001"; }
};

// A binary frame of the logs; mode 1 or 2 asks for the acknowledgement.
inline Bytes GLogFrame(const std::vector<GLog>& logs, uint16_t mode = 1) {
    return GLogFrameOfRecords(mode, std::vector<GLogRecordFields>(logs.begin(), logs.end()));
}

// What the control answers a frame that does not ask for an acknowledgement.
inline Bytes ZeroReply() {
    return Bytes(16, 0);
}

// An RTLOG001 message carrying `entries` (JSON objects) as its log entries.
inline Bytes JsonLogBody(const std::vector<std::string>& entries) {
    const std::string json = RtLogV1Body(entries, int(entries.size()));
    return Bytes(json.begin(), json.end());
}
// ---- Devices ----

// Whether a listening socket could be bound to `port` now.
inline bool PortIsFree(DWORD port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(u_short(port));
    const bool free =
        bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0 && listen(s, 1) == 0;
    closesocket(s);
    return free;
}

// A device on the far side of the loopback. Every wait handles the UI thread's messages meanwhile, since
// the control's worker delivers to this thread.
class Device : public LoopbackClient {
  public:
    Device()
        : LoopbackClient([] {
              DispatchMessages();
              MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
          }) {}
};

// Whether a connection to `port` is refused, that is nothing listens there.
inline bool NothingListens(DWORD port) {
    Device probe;
    return !probe.Connect(port);
}

// ---- The host's side of automation ----

// One argument of an event as the sink received it.
struct EventArg {
    VARTYPE vt = VT_EMPTY;
    std::string text;  // VT_BSTR, as ANSI text
    LONG number = 0;   // VT_I4
    DATE date = 0.0;   // VT_DATE
};

struct FiredEvent {
    DISPID dispid = 0;
    std::vector<EventArg> args;  // in parameter order

    const std::string& Text(size_t i) const { return args.at(i).text; }
    LONG Number(size_t i) const { return args.at(i).number; }
};

// An event sink for _DLumaroEvents, as a container connects it: it records every log event, and the
// connection events (OnDeviceConnected ...) when `connectionEvents` is set and OnFrameDelivered when
// `frameEvents` is, ignoring them otherwise as a container written before them does; `onEvent` runs inside a
// recorded event (the host's handler); `failWith` makes it report a failure to the control.
class EventSink : public IDispatch {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__DLumaroEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispId, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        if (!connectionEvents && dispId >= DISPID_ONDEVICECONNECTED && dispId <= DISPID_ONFRAMEDROPPED)
            return S_OK;
        if (!frameEvents && dispId == DISPID_ONFRAMEDELIVERED)
            return S_OK;
        FiredEvent e;
        e.dispid = dispId;
        wrongFlags |= (flags & DISPATCH_METHOD) == 0;
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            EventArg a;
            a.vt = v.vt;
            if (v.vt == VT_BSTR)
                a.text = AfxAnsiFromBstr(v.bstrVal);
            else if (v.vt == VT_I4)
                a.number = v.lVal;
            else if (v.vt == VT_DATE)
                a.date = v.date;
            e.args.push_back(a);
        }
        events.push_back(e);
        if (onEvent)
            onEvent(events.back());
        return failWith;
    }

    size_t Count(DISPID dispid) const {
        size_t n = 0;
        for (const FiredEvent& e : events) n += e.dispid == dispid;
        return n;
    }

    std::vector<FiredEvent> events;
    std::function<void(const FiredEvent&)> onEvent;
    bool connectionEvents = false;
    bool frameEvents = false;  // OnFrameDelivered
    HRESULT failWith = S_OK;
    bool wrongFlags = false;
    ULONG references = 1;  // the test's own
};

// Connects `sink` to the control's connection point for _DLumaroEvents; the cookie, or 0.
inline DWORD Advise(CLumaroCtrl* control, EventSink& sink) {
    IConnectionPointContainer* container = nullptr;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
        return 0;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(container->FindConnectionPoint(DIID__DLumaroEvents, &point))) {
        if (FAILED(point->Advise(&sink, &cookie)))
            cookie = 0;
        point->Release();
    }
    container->Release();
    return cookie;
}

inline LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A container's window for activating the control in.
inline HWND CreateContainerWindow() {
    static const char* const kClass = "LumaroTestContainer";
    WNDCLASSA wc{};
    wc.lpfnWndProc = &PlainWindowProc;
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);  // a second registration fails harmlessly
    return CreateWindowExA(0, kClass, "container", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                           nullptr, nullptr, nullptr);
}

inline VARIANT I4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
inline VARIANT Bstr(const std::string& text) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = AfxAllocBstrFromAnsi(text);
    return r;
}

// A method call through IDispatch::Invoke as an automation client makes it; the arguments are in parameter
// order and are cleared here.
struct InvokeResult {
    HRESULT hr = E_FAIL;
    VARIANT value{};
    UINT argErr = 0;
};
inline InvokeResult Invoke(IDispatch* dispatch, DISPID dispid, std::vector<VARIANT> args) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    InvokeResult r;
    VariantInit(&r.value);
    r.hr = dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &r.value,
                            nullptr, &r.argErr);
    for (VARIANT& v : reversed) VariantClear(&v);
    return r;
}

// The UI thread of a test: COM initialised, Windows Sockets for the devices, one control with one sink.
class ControlTest : public testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_TRUE(winsock.started);
        control = new CLumaroCtrl;
        ASSERT_NE(Advise(control, sink), 0u);
    }
    void TearDown() override {
        ReleaseControl();
        CoUninitialize();
    }
    void ReleaseControl() {
        if (control != nullptr)
            control->Release();
        control = nullptr;
    }

    // Opens the network on a free port and answers it (0 when no port could be opened).
    DWORD Open() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const DWORD port = FreePort();
            if (port != 0 && control->OpenNetwork(LONG(port)) == 1)
                return port;
        }
        return 0;
    }

    // A device connected to `port` that has received its greeting.
    bool ConnectGreeted(Device& device, DWORD port) {
        return device.Connect(port) && device.Receive(GLOG_GREETING_SIZE) == GLogGreeting();
    }

    bool WaitForEvents(size_t n) {
        return PumpUntil([&] { return sink.events.size() >= n; });
    }

    WinsockSession winsock;
    EventSink sink;
    CLumaroCtrl* control = nullptr;
};

}  // namespace ctltest

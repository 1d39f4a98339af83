// What the benchmark programs of the control and the host share: the platform started and stopped, a free
// loopback port, percentiles, timing a step, the UI thread's message pump, a sink on the control's events
// that counts the general logs, and a log delivered to the control as its decoder hands it on.
#pragma once

#include <control/LumaroCtrl.h>
#include <control/LumaroIds.h>
#include <platform/com.h>
#include <platform/winsock.h>
#include <platform/winuser.h>
#include <protocol/NotifyQZRealtimeLogComm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// COM and Windows Sockets for the life of a benchmark program; `ok` is false, and said, when the sockets
// cannot be started.
class Platform {
  public:
    Platform() {
        CoInitialize(nullptr);
        WSADATA data;
        ok = WSAStartup(0x0002, &data) == 0;
        if (!ok)
            std::printf("Windows Sockets cannot be started\n");
    }
    ~Platform() {
        if (ok)
            WSACleanup();
        CoUninitialize();
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    bool ok = false;
};

// A port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
inline DWORD FreePort() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in name{};
    name.sin_family = AF_INET;
    int length = sizeof name;
    DWORD port = 0;
    if (bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&name), &length) == 0)
        port = ntohs(name.sin_port);
    closesocket(s);
    return port;
}

// The value below which the fraction `p` of `v` lies (1.0: the largest); 0 for none.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1)))];
}

// Runs `step` `count` times, timing each in microseconds; stops at the first that fails.
inline std::vector<double> Time(int count, const std::function<bool(int)>& step) {
    std::vector<double> us;
    us.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!step(i)) {
            std::printf("  (failed after %d logs)\n", i);
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

// Handles the messages this thread has.
inline void PumpOnce() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Handles this thread's messages until `done` holds.
inline void PumpUntil(const std::function<bool()>& done) {
    for (PumpOnce(); !done(); PumpOnce()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
}

// The host's sink: counts the general logs it is told of. It lives on the stack of the UI thread, so its
// reference count is not kept.
class CountingSink : public IDispatch {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__DLumaroEvents) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispId, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        if (dispId == DISPID_ONRECEIVEGLOGDATAEXTEND)
            ++records;
        return S_OK;
    }
    uint64_t records = 0;  // UI thread only
};

// Connects `sink` to the control's events.
inline bool Advise(CLumaroCtrl* control, IDispatch* sink) {
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    const bool ok = SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer,
                                                      reinterpret_cast<void**>(&container))) &&
                    SUCCEEDED(container->FindConnectionPoint(DIID__DLumaroEvents, &point)) &&
                    SUCCEEDED(point->Advise(sink, &cookie));
    if (point != nullptr)
        point->Release();
    if (container != nullptr)
        container->Release();
    return ok;
}

// Opens the control's network on a free port, trying a few; returns the port, 0 when none would open.
inline DWORD OpenOnFreePort(CLumaroCtrl* control) {
    DWORD port = 0;
    for (int i = 0; i < 20 && port == 0; ++i) {
        port = FreePort();
        if (control->OpenNetwork(LONG(port)) != 1)
            port = 0;
    }
    return port;
}

// Hands the same general log to the control's notification interface `count` times, as the worker's
// decoder does, timing each call until it returns (from the UI thread's handlers when called on a worker).
inline std::vector<double> DeliverLogs(INotifyQZRealtimeLogComm* notify, int count, const char* serialNo) {
    GLogRecord record;
    record.strRootIP = "127.0.0.1";
    record.strDeviceIP = "10.0.0.8";
    record.strSerialNo = serialNo;
    std::vector<double> us;
    us.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        notify->OnGLogData(record);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

// The floor under any hand-off between two threads: one cache line passed from this thread to the other
// and back, both spinning, median in microseconds over `rounds`. On a machine whose cores share a cache it
// is tens of nanoseconds; between cores that do not (other dies, other sockets, a guest's virtual CPUs
// placed so) it is several hundred, and every line a hand-off touches pays it.
inline double CacheLinePingPong(int rounds,
                                const std::function<void(const std::function<void()>&)>& onOther) {
    alignas(64) std::atomic<int> line{0};
    std::vector<double> us;
    onOther([&line, rounds] {
        for (int i = 0; i < rounds; ++i) {
            while (line.load(std::memory_order_acquire) != 2 * i + 1) {
            }
            line.store(2 * i + 2, std::memory_order_release);
        }
    });
    // Timed in blocks, so that reading the clock is not part of it.
    constexpr int kBlock = 100;
    for (int i = 0; i < rounds;) {
        const auto t0 = Clock::now();
        const int end = std::min(rounds, i + kBlock);
        for (; i < end; ++i) {
            line.store(2 * i + 1, std::memory_order_release);
            while (line.load(std::memory_order_acquire) != 2 * i + 2) {
            }
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kBlock);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// DeliverLogs on a worker thread while this, the control's UI thread, handles the messages it is sent.
// `pingPongUs`, when given, receives the cache-line round trip between the same two threads, measured just
// before and just after the deliveries (the larger; the system may move a thread meanwhile).
inline std::vector<double> DeliverLogsFromAWorker(INotifyQZRealtimeLogComm* notify, int count,
                                                  const char* serialNo, double* pingPongUs = nullptr) {
    constexpr int kPingPongs = 20000;
    std::vector<double> us;
    std::atomic<int> step{0};
    std::function<void()> answer;
    std::atomic<bool> finished{false};
    auto onWorker = [&](const std::function<void()>& work) {
        answer = work;
        step.fetch_add(1);
    };
    std::thread worker([&] {
        // The worker answers the pings between its other steps; step counts what the UI thread asked for.
        auto answerPings = [&](int asked) {
            while (step.load() < asked) {
            }
            answer();
        };
        if (pingPongUs != nullptr)
            answerPings(1);
        us = DeliverLogs(notify, count, serialNo);
        finished.store(true);
        if (pingPongUs != nullptr)
            answerPings(2);
    });
    double before = 0, after = 0;
    if (pingPongUs != nullptr)
        before = CacheLinePingPong(kPingPongs, onWorker);
    PumpUntil([&] { return finished.load(); });
    if (pingPongUs != nullptr) {
        after = CacheLinePingPong(kPingPongs, onWorker);
        *pingPongUs = std::max(before, after);
    }
    worker.join();
    return us;
}

}  // namespace bench

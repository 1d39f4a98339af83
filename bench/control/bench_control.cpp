// Figures of the control end to end: devices on loopback sockets send binary frames of 10 records and wait
// for each acknowledgement while the host's sink, on this program's UI thread, counts the events. Beside
// it, the same devices against a reference server that decodes with the same protocol code and
// acknowledges without the control (no UI thread). Then the delivery round trip alone: one record from a
// worker to the UI thread's handlers and back.
#include <frames/FrameEncoder.h>
#include <protocol/QZRealtimeLogComm.h>
#include <support/BenchSupport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

constexpr double kMeasureSeconds = 2.0;
// Records are counted per record but acknowledged per frame, so with one acknowledgement for each
// frame a device that completes 500 frames accounts for 5,000 records.
constexpr uint32_t kRecordsPerFrame = 10;
constexpr int kDeliveries = 100000;

// A binary frame of `records` type-1 records, enrolments 1000 and on, that asks for an acknowledgement.
std::vector<uint8_t> LogFrame(uint32_t records) {
    std::vector<GLogRecordFields> logs(records);
    for (uint32_t r = 0; r < records; ++r) {
        logs[r].nEnrollNumber = 1000 + r;
        logs[r].nSecond = 0;
        logs[r].nDevicePort = 0;
        logs[r].nDeviceAddress = 0;
        logs[r].strSerialNo = "SN-BENCH";
    }
    return GLogFrameOfRecords(1, logs);
}

// TCP is a byte stream, so one recv may bring only part of a greeting or acknowledgement; the loop
// goes on until all n bytes are in. False means that the peer closed (0) or the call failed
// (negative), and `into` may then be partly filled.
bool ReceiveExactly(SOCKET s, uint8_t* into, int n) {
    while (n > 0) {
        const int r = recv(s, reinterpret_cast<char*>(into), n, 0);
        if (r <= 0)
            return false;
        into += r;
        n -= r;
    }
    return true;
}

// send may take fewer bytes than offered, so `done` carries the offset to the next call. An empty
// vector succeeds without a call.
bool SendAll(SOCKET s, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int r =
            send(s, reinterpret_cast<const char*>(bytes.data()) + done, int(bytes.size() - done), 0);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// Devices, one thread each: connect, take the greeting, then frame after frame, each sent once the last
// acknowledgement has come. Acknowledgement latencies inside the measured period are kept.
class Devices {
  public:
    // Returns once every thread has either taken its greeting or failed, or after 30 seconds, and
    // is true only when all are ready. On false the threads still exist: the caller must call
    // Stop, Go and Join before this object goes away.
    bool Start(DWORD port, int count) {
        for (int i = 0; i < count; ++i) threads.emplace_back([this, port] { Run(port); });
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (ready.load() + failed.load() < count && Clock::now() < until) idle();
        return ready.load() == count;
    }
    // Connected threads wait for this flag before they look at `stop`, so it must be set on the
    // failure path too, or Join would never return.
    void Go() { go.store(true); }
    void Measure(bool on) { measuring.store(on); }
    void Stop() { stop.store(true); }
    // Lets a caller go on pumping messages while the threads finish. On the UI thread a bare Join
    // could hang: a device may be waiting for an acknowledgement that needs this thread's handlers
    // first.
    bool AllDone() const { return done.load() == int(threads.size()); }
    void Join() {
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    // Complete only once AllDone is true, since each thread adds its figures when it ends.
    std::vector<double> Latencies() {
        std::lock_guard<std::mutex> hold(mutex);
        return latencies;
    }

    // Run between checks while Start waits. A caller on the UI thread replaces it before Start, so
    // that messages are handled while the devices connect.
    std::function<void()> idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };

  private:
    void Run(DWORD port) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_port = htons(u_short(port));
        name.sin_addr.S_un.S_addr = inet_addr("127.0.0.1");
        uint8_t greeting[17];
        if (connect(s, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0 ||
            !ReceiveExactly(s, greeting, 17)) {
            failed.fetch_add(1);
            closesocket(s);
            done.fetch_add(1);
            return;
        }
        // Ready means connected and greeted, so the time of setting up stays out of the
        // measurement.
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Built once, before the loop, so that encoding is no part of the latency.
        const std::vector<uint8_t> frame = LogFrame(kRecordsPerFrame);
        // Kept per thread and merged at the end, so that no lock is taken between frames.
        std::vector<double> mine;
        uint8_t ack[16];
        // `stop` is looked at between frames only: a frame already sent still waits for its
        // acknowledgement.
        while (!stop.load()) {
            const auto sent = Clock::now();
            if (!SendAll(s, frame) || !ReceiveExactly(s, ack, 16))
                break;
            // Checked after the acknowledgement: a frame sent during the warm-up but acknowledged
            // inside the period counts, one acknowledged after the period does not.
            if (measuring.load())
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        closesocket(s);
        {
            std::lock_guard<std::mutex> hold(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        }
        // Comes after the merge, so that AllDone also means that the latencies are all in place.
        done.fetch_add(1);
    }

    std::vector<std::thread> threads;
    std::atomic<int> ready{0}, failed{0}, done{0};
    std::atomic<bool> go{false}, measuring{false}, stop{false};
    std::mutex mutex;
    std::vector<double> latencies;
};

// `records` comes from the receiving side, not from the frames sent; the latencies are in
// microseconds. For example, 100,000 records in 2 s print and return 50,000 records/s.
double Report(const char* what, int devices, uint64_t records, double seconds,
              std::vector<double> latencies) {
    const double median = Percentile(latencies, 0.5);
    const double p99 = Percentile(latencies, 0.99);
    std::printf(
        "%-9s %2d device%s  %9.0f records/s   ack latency median %7.1f us  p99 %8.1f us  (%zu frames)\n",
        what, devices, devices == 1 ? " " : "s", double(records) / seconds, median, p99, latencies.size());
    return double(records) / seconds;
}

// Records per second through the control; 0 when it could not be set up.
double ThroughControl(int deviceCount) {
    CountingSink sink;
    auto* control = new CLumaroCtrl;
    const DWORD port = OpenOnFreePort(control);
    Devices devices;
    // Waits for a message or 1 ms, whichever comes first, then pumps. A plain sleep here would
    // hold up whatever the control sends to this thread.
    devices.idle = [] { MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT), PumpOnce(); };
    // The order matters: device threads start only when the port is open and the sink is attached,
    // so no event is raised before there is a sink to count it.
    if (port == 0 || !Advise(control, &sink) || !devices.Start(port, deviceCount)) {
        std::printf("control   %2d devices: cannot set up\n", deviceCount);
        // Stop goes before Go, so that threads released by Go find `stop` set and send no frame.
        devices.Stop();
        devices.Go();
        control->CloseNetwork(0);
        PumpUntil([&] { return devices.AllDone(); });
        devices.Join();
        control->Release();
        return 0;
    }
    devices.Go();
    // A short warm-up, then the measured period.
    const auto warm = Clock::now() + std::chrono::milliseconds(200);
    PumpUntil([&] { return Clock::now() >= warm; });
    devices.Measure(true);
    // The sink counts on this thread, inside the pumping, so the counter can be read without a
    // lock. The difference leaves the warm-up's records out.
    const uint64_t first = sink.records;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration<double>(kMeasureSeconds);
    PumpUntil([&] { return Clock::now() >= end; });
    const uint64_t records = sink.records - first;
    // The time that really passed, as the pump may return a little after `end`: 200,000 records in
    // 2.01 s are about 99,500 a second, not 100,000.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    devices.Measure(false);
    devices.Stop();
    PumpUntil([&] { return devices.AllDone(); });
    devices.Join();
    control->CloseNetwork(0);
    const double rate = Report("control", deviceCount, records, seconds, devices.Latencies());
    control->Release();
    return rate;
}

// The reference: the same server and protocol code on one thread, records counted where they are decoded.
class CountingNotify : public INotifyQZRealtimeLogComm {
  public:
    // Called on the loop's thread and read from the main one. Relaxed order is enough, because the
    // count guards no other data.
    void OnGLogData(GLogRecord) override { records.fetch_add(1, std::memory_order_relaxed); }
    void OnGLogText(TextLogRecord) override {}
    void OnGLogTextAndImage(TextImageLogRecord) override {}
    void OnGLogTextOnDoorOpen(TextImageLogRecord) override {}
    std::atomic<uint64_t> records{0};
};

// WSAENOTCONN is the only way out; ThroughReference counts on it after server.Stop(), before it
// joins this thread.
void ReferenceLoop(CTcpEventServer& server, CountingNotify& notify) {
    CQZRealtimeLogComm comm(&notify);
    for (;;) {
        DWORD events = 0, peerPort = 0;
        ULONG peerAddress = 0;
        SOCKET sock = 0;
        CRecvBuffer* buffer = nullptr;
        const DWORD status =
            server.ProcessEvents(&events, &peerAddress, &peerPort, &sock, &buffer, nullptr, nullptr);
        if (status == WSAENOTCONN)
            return;
        CFrameBuffer reply;
        // A device sends nothing until it has this greeting, so leaving it out would keep Start
        // waiting until its time limit.
        if ((events & FD_ACCEPT) != 0 && sock != 0 && comm.MakeGLogGreeting(reply) == 1)
            server.SendTo(sock, reply.Data(), reply.Size());
        if ((events & FD_READ) != 0 && buffer != nullptr) {
            // One read may bring several frames, so frames are taken until none is complete.
            // `reply` is used again for each, so it is sent before the next pass.
            while (comm.ProcessNextFrame(uint32_t(peerAddress), uint16_t(peerPort), buffer, reply) == 1)
                server.SendTo(sock, reply.Data(), reply.Size());
        }
    }
}

double ThroughReference(int deviceCount) {
    CountingNotify notify;
    CTcpEventServer server;
    DWORD port = 0;
    // A port that was free when asked for may be taken before Start binds it, hence up to 20
    // tries. A failed start sets `port` back to 0, so a value other than 0 after the loop means
    // that the server runs.
    for (int i = 0; i < 20 && port == 0; ++i) {
        port = FreePort();
        if (server.Start(0, port, 50, 600) != 0)
            port = 0;
    }
    if (port == 0) {
        std::printf("reference: cannot start\n");
        return 0;
    }
    // The thread holds references to `server` and `notify`, so it must be joined before either is
    // destroyed.
    std::thread loop([&] { ReferenceLoop(server, notify); });
    double rate = 0;
    Devices devices;
    if (!devices.Start(port, deviceCount)) {
        std::printf("reference %2d devices: cannot connect\n", deviceCount);
    } else {
        devices.Go();
        // The same warm-up as in ThroughControl, so that the two rates compare. Sleeping will do,
        // as nothing here needs this thread's messages.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        devices.Measure(true);
        const uint64_t first = notify.records.load();
        const auto begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
        const uint64_t records = notify.records.load() - first;
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        devices.Measure(false);
        devices.Stop();
        while (!devices.AllDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rate = Report("reference", deviceCount, records, seconds, devices.Latencies());
    }
    // After a successful run these two calls change nothing; after a failed Start they release the
    // threads that did connect.
    devices.Stop();
    devices.Go();
    while (!devices.AllDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    devices.Join();
    // Only after the devices are done, and before the join, which waits for the loop to see the
    // server stopped.
    server.Stop();
    loop.join();
    return rate;
}

// One record handed to the control's notification interface, as the worker's decoder does, until the
// UI thread's handlers have returned: copy, SendMessage, OnRtLogNotify, two events, free.
void DeliveryRoundTrip() {
    CountingSink sink;
    auto* control = new CLumaroCtrl;
    if (!Advise(control, &sink) || control->OpenNetwork(0) != 1) {
        std::printf("delivery: cannot set up\n");
        control->Release();
        return;
    }
    // On the UI thread itself the same call costs the handling alone, without the two thread switches.
    {
        const std::vector<double> times = DeliverLogs(control, kDeliveries, "SN-BENCH");
        const double median = Percentile(times, 0.5);
        std::printf(
            "delivery on the UI thread itself (copy, handler, two events, free): median %.2f us  p99 %.2f "
            "us\n",
            median, Percentile(times, 0.99));
    }
    double pingPong = 0;
    // The same sink serves both runs and is not reset here, so the delivered count printed below
    // takes in the deliveries made on the UI thread too.
    const std::vector<double> times = DeliverLogsFromAWorker(control, kDeliveries, "SN-BENCH", &pingPong);
    const double median = Percentile(times, 0.5);
    const double p99 = Percentile(times, 0.99);
    std::printf(
        "delivery round trip worker -> UI thread -> worker: median %.2f us  p99 %.2f us  (aim: median at "
        "most 3 "
        "us, p99 at most 20 us; %zu records, %llu delivered)\n",
        median, p99, times.size(), static_cast<unsigned long long>(sink.records));
    std::printf("  a cache line to the worker and back between the same two threads: %.3f us\n", pingPong);
    control->CloseNetwork(0);
    control->Release();
}

// The messages of the window's creation must reach DefWindowProcA: answering WM_NCCREATE with 0
// would make CreateWindowExA fail.
LRESULT AnswerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_APP ? 1 : DefWindowProcA(window, message, wParam, lParam);
}

// The same hand-off without the control: a message sent to a window of the UI thread that answers at once.
void SendMessageRoundTrip() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &AnswerWindowProc;
    wc.lpszClassName = "LumaroBenchAnswer";
    RegisterClassA(&wc);
    // A message-only window, never shown. It belongs to this thread, so a message sent from
    // another thread is handled here, while this thread pumps.
    const HWND window =
        CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    std::vector<double> times;
    // Room for every sample in advance, so that no reallocation falls between two sends.
    times.reserve(kDeliveries);
    std::atomic<bool> finished{false};
    std::thread sender([&] {
        for (int i = 0; i < kDeliveries; ++i) {
            const auto t0 = Clock::now();
            // Blocks until AnswerWindowProc has returned on the UI thread, so one call is one full
            // round trip.
            SendMessageA(window, WM_APP, 0, 0);
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        // Set after the last send: if the pump stopped earlier, the sender would block in
        // SendMessageA and the join would hang.
        finished.store(true);
    });
    PumpUntil([&] { return finished.load(); });
    sender.join();
    DestroyWindow(window);
    const double median = Percentile(times, 0.5);
    std::printf(
        "SendMessage to another thread's window and back, without the control: median %.2f us  p99 %.2f us\n",
        median, Percentile(times, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    const Platform platform;
    if (!platform.ok)
        return 1;
    // "delivery": the round trips alone.
    if (argc > 1 && std::string(argv[1]) == "delivery") {
        DeliveryRoundTrip();
        SendMessageRoundTrip();
        return 0;
    }
    std::printf(
        "binary frames of %u records, each sent when the last one's acknowledgement has come; %.0f s each\n",
        kRecordsPerFrame, kMeasureSeconds);
    for (int devices : {1, 62}) {
        const double control = ThroughControl(devices);
        const double reference = ThroughReference(devices);
        // A reference that could not run returns 0 and prints a ratio of 0.00 instead of dividing
        // by it. For 62 devices, 60,000 against 100,000 records/s gives 0.60, above the aim of
        // 0.5.
        std::printf("control/reference %2d device%s: %.2f (aim at least %.1f)\n", devices,
                    devices == 1 ? " " : "s", reference > 0 ? control / reference : 0.0,
                    devices == 1 ? 0.3 : 0.5);
    }
    DeliveryRoundTrip();
    SendMessageRoundTrip();
    return 0;
}

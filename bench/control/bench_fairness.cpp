// Fairness figures of the control end to end: ten devices send binary frames of 10 records, each when the
// last acknowledgement has come, and their acknowledgement latencies are measured alone, beside one
// device that sends frames of the largest size (322,638 records) back to back, and beside one that
// pipelines bursts of 3,000 frames. The aim: the ten's p99 stays within 100 ms of what it is alone.
#include <frames/FrameEncoder.h>
#include <protocol/FrameFormat.h>
#include <support/BenchSupport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace bench;
using Bytes = std::vector<uint8_t>;

constexpr int kSteadyDevices = 10;
constexpr double kMeasureSeconds = 3.0;

// `frames` binary frames of `records` records each, one after the other.
Bytes LogFrames(uint32_t frames, uint32_t records) {
    std::vector<GLogRecordFields> fields(records);
    for (uint32_t r = 0; r < records; ++r) {
        // Enrolment numbers below 6,000: no record holds a sync pair or the start of a magic, which would
        // stand for a frame of its own while the long frame has not all arrived.
        fields[r].nEnrollNumber = 1000 + r % 5000;
        fields[r].strSerialNo = "SN-BENCH";
    }
    const Bytes frame = GLogFrameOfRecords(1, fields);
    Bytes all;
    all.reserve(frame.size() * frames);
    for (uint32_t f = 0; f < frames; ++f) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

// A non-blocking device socket whose every wait also watches `stop`.
class Link {
  public:
    ~Link() {
        if (sock != INVALID_SOCKET)
            closesocket(sock);
    }
    bool Connect(DWORD port) {
        sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_port = htons(u_short(port));
        name.sin_addr.S_un.S_addr = inet_addr("127.0.0.1");
        if (connect(sock, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0)
            return false;
        ULONG nonBlocking = 1;
        uint8_t greeting[17];
        return ioctlsocket(sock, FIONBIO, &nonBlocking) == 0 && Receive(greeting, 17);
    }
    bool Send(const uint8_t* p, size_t n) {
        while (n != 0) {
            const int r = send(sock, reinterpret_cast<const char*>(p), int(std::min<size_t>(n, 1 << 20)), 0);
            if (r > 0) {
                p += r;
                n -= size_t(r);
            } else if (WSAGetLastError() != WSAEWOULDBLOCK || !Idle()) {
                return false;
            }
        }
        return true;
    }
    bool Receive(uint8_t* p, size_t n) {
        while (n != 0) {
            const int r = recv(sock, reinterpret_cast<char*>(p), int(n), 0);
            if (r > 0) {
                p += r;
                n -= size_t(r);
            } else if (r == 0 || WSAGetLastError() != WSAEWOULDBLOCK || !Idle()) {
                return false;
            }
        }
        return true;
    }
    std::atomic<bool>* stop = nullptr;
    SOCKET sock = INVALID_SOCKET;

  private:
    bool Idle() {
        if (stop != nullptr && stop->load())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return true;
    }
};

enum class Load { None, LargestFrames, Bursts };

struct Figures {
    double median = 0, p99 = 0, worst = 0;
    size_t frames = 0;
    uint64_t heavyRecords = 0;
    bool ok = false;
};

Figures Run(Load load) {
    Figures fig;
    CountingSink sink;
    auto* control = new CLumaroCtrl;
    const DWORD port = OpenOnFreePort(control);
    if (port == 0 || !Advise(control, &sink)) {
        control->CloseNetwork(0);
        control->Release();
        return fig;
    }
    std::atomic<bool> stop{false}, measuring{false};
    std::atomic<int> ready{0};
    std::atomic<uint64_t> heavyAcks{0};
    std::mutex mutex;
    std::vector<double> latencies;
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};

    for (int d = 0; d < kSteadyDevices; ++d) {
        threads.emplace_back([&] {
            Link link;
            link.stop = &stop;
            std::vector<double> mine;
            if (link.Connect(port)) {
                ready.fetch_add(1);
                const Bytes frame = LogFrames(1, 10);
                uint8_t ack[16];
                while (!stop.load()) {
                    const auto sent = Clock::now();
                    if (!link.Send(frame.data(), frame.size()) || !link.Receive(ack, 16))
                        break;
                    if (measuring.load())
                        mine.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                }
            }
            std::lock_guard<std::mutex> hold(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            finished.fetch_add(1);
        });
    }
    const int expected = kSteadyDevices + (load == Load::None ? 0 : 1);
    if (load != Load::None) {
        threads.emplace_back([&] {
            Link link;
            link.stop = &stop;
            if (link.Connect(port)) {
                ready.fetch_add(1);
                const uint32_t records = (MAX_FRAME_SIZE - GLOG_HEADER_SIZE) / GLOG_RECORD_SIZE;
                const bool largest = load == Load::LargestFrames;
                const Bytes bytes = largest ? LogFrames(1, records) : LogFrames(3000, 10);
                const uint64_t acksEach = largest ? 1 : 3000;
                // Acknowledgements are read on their own thread, so that sending never waits for them.
                std::thread reader([&] {
                    uint8_t ack[16];
                    while (link.Receive(ack, 16)) heavyAcks.fetch_add(1);
                });
                uint64_t sent = 0;
                while (!stop.load()) {
                    // Largest frames go back to back; a burst waits for its acknowledgements before the next.
                    if (!largest)
                        while (heavyAcks.load() < sent && !stop.load())
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (stop.load() || !link.Send(bytes.data(), bytes.size()))
                        break;
                    sent += acksEach;
                }
                reader.join();
            }
            finished.fetch_add(1);
        });
    }
    PumpUntil([&] { return ready.load() == expected || finished.load() != 0; });
    fig.ok = ready.load() == expected;
    // The heavy device gets going, then the measured period.
    const auto warm = Clock::now() + std::chrono::milliseconds(500);
    PumpUntil([&] { return Clock::now() >= warm; });
    const uint64_t before = sink.records;
    measuring.store(true);
    const auto end = Clock::now() + std::chrono::duration<double>(kMeasureSeconds);
    PumpUntil([&] { return Clock::now() >= end; });
    measuring.store(false);
    const uint64_t during = sink.records - before;
    stop.store(true);
    PumpUntil([&] { return finished.load() == int(threads.size()); });
    for (std::thread& t : threads) t.join();
    control->CloseNetwork(0);
    control->Release();

    fig.median = Percentile(latencies, 0.5);
    fig.p99 = Percentile(latencies, 0.99);
    fig.worst = Percentile(latencies, 1.0);
    fig.frames = latencies.size();
    fig.heavyRecords = during > fig.frames * 10 ? during - fig.frames * 10 : 0;
    return fig;
}

}  // namespace

int main() {
    const Platform platform;
    if (!platform.ok)
        return 1;
    std::printf(
        "%d devices, 10-record frames each sent when the last acknowledgement has come; %.0f s each\n",
        kSteadyDevices, kMeasureSeconds);
    const struct {
        Load load;
        const char* what;
    } runs[] = {
        {Load::None, "alone"},
        {Load::LargestFrames, "beside largest frames back to back"},
        {Load::Bursts, "beside bursts of 3,000 pipelined frames"},
    };
    double alone = 0;
    for (const auto& run : runs) {
        const Figures f = Run(run.load);
        if (!f.ok) {
            std::printf("  %-42s cannot set up\n", run.what);
            continue;
        }
        if (run.load == Load::None)
            alone = f.p99;
        std::printf(
            "  %-42s ack median %7.2f ms  p99 %7.2f ms (%+7.2f ms)  worst %7.2f ms  (%zu frames; "
            "the other device %.0f records/s)\n",
            run.what, f.median, f.p99, f.p99 - alone, f.worst, f.frames,
            double(f.heavyRecords) / kMeasureSeconds);
    }
    return 0;
}

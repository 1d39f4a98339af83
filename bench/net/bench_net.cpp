// Figures of the connection server: pump throughput beside a plain poll() loop, the wake latency of a
// priority caller, and resident memory per idle connection.
#include <frames/FrameEncoder.h>
#include <net/TcpEventServer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "posix_reference.h"

namespace {

using Clock = std::chrono::steady_clock;

// AcceptAll is asked for kConnections + 1 slots, 63 here, because the listener takes slot 0 and
// counts too.
constexpr int kConnections = 62;
constexpr int kFeederThreads = 4;
constexpr double kStreamSeconds = 2.0;
// Binary log frames of ten records that ask for an acknowledgement, and of one.
const FrameBytes kTenRecords = GLogFrameOfRecords(1, std::vector<GLogRecordFields>(10));
const FrameBytes kOneRecord = GLogFrameOfRecords(1, std::vector<GLogRecordFields>(1));

// Several frames back to back, so that a device's send call carries a realistic burst.
std::vector<uint8_t> FrameBurst() {
    // Whole frames are added until the burst holds at least 16 KiB, so it ends on a frame boundary
    // and can be sent end to start without breaking the stream. With a 16-byte header and ten
    // 52-byte records a frame is 536 bytes, and 31 of them make 16,616.
    std::vector<uint8_t> burst;
    const std::vector<uint8_t>& frame = kTenRecords;
    while (burst.size() < 16 * 1024) burst.insert(burst.end(), frame.begin(), frame.end());
    return burst;
}

// The servers here start with port 0, so the system picks the port and it has to be read back from
// the socket. Slot 0 must hold the listener, so call this only after Start has succeeded.
DWORD ListeningPort(const CTcpEventServer& server) {
    sockaddr_in name{};
    int length = sizeof name;
    getsockname(server.Table().slots[0].sock, reinterpret_cast<sockaddr*>(&name), &length);
    return ntohs(name.sin_port);
}

// Drives the pump on the calling thread until the table holds exactly the wanted number of slots,
// the listener's included. The deadline turns a lost connection into a false result instead of a
// hang.
bool AcceptAll(CTcpEventServer& server, DWORD slots) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (server.Count() < slots && Clock::now() < until)
        server.ProcessEvents(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return server.Count() == slots;
}

void PumpThroughput() {
    // Declared before devices because the feeder threads keep a reference to it: locals go in
    // reverse order, so the threads are joined while the burst still exists.
    const std::vector<uint8_t> burst = FrameBurst();
    CTcpEventServer server;
    if (server.Start(inet_addr("127.0.0.1"), 0, 50, 0) != 0) {
        std::printf("pump: cannot start\n");
        return;
    }
    benchref::DeviceSet devices;
    if (!devices.Connect(int(ListeningPort(server)), kConnections) || !AcceptAll(server, kConnections + 1)) {
        std::printf("pump: cannot connect %d devices\n", kConnections);
        return;
    }
    devices.StartStreaming(burst, kFeederThreads);
    uint64_t bytes = 0, reads = 0, calls = 0;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration<double>(kStreamSeconds);
    while (Clock::now() < end) {
        DWORD events = 0, received = 0;
        CRecvBuffer* buffer = nullptr;
        server.ProcessEvents(&events, nullptr, nullptr, nullptr, &buffer, &received, nullptr);
        ++calls;
        // A call may return without data, after a time-out or another kind of event, so reads and
        // calls are counted apart.
        if (buffer != nullptr) {
            bytes += received;
            ++reads;
            buffer->Consume(buffer->Size());  // the recognisers' part
        }
    }
    // Taken from the clock again, since the last call may run past the planned end.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // The feeders are joined before the reference runs, so that the two loads do not compete for
    // the processor.
    devices.Close();

    const benchref::ReadRate plain =
        benchref::RunPlainPollLoop(kConnections, burst, kFeederThreads, kStreamSeconds);
    const double pumpRate = double(bytes) / seconds;
    // A reference run that could not start leaves seconds at 0; the rate and the ratio then print
    // as 0 instead of dividing by zero.
    const double plainRate = plain.seconds > 0 ? double(plain.bytes) / plain.seconds : 0;
    std::printf("throughput, %d connections streaming %zu-byte frames of 52-byte records:\n", kConnections,
                kTenRecords.size());
    std::printf("  pump        %8.1f MiB/s  %9.0f read events/s  %9.0f calls/s\n", pumpRate / (1 << 20),
                double(reads) / seconds, double(calls) / seconds);
    std::printf("  plain poll  %8.1f MiB/s  %9.0f read events/s\n", plainRate / (1 << 20),
                plain.seconds > 0 ? double(plain.reads) / plain.seconds : 0);
    std::printf("  ratio pump/plain  %.2f (aim: 0.5 or more)\n", plainRate > 0 ? pumpRate / plainRate : 0);
}

// One thread stays in the pump's wait while this one times calls that need the server's lock.
// Running it with a short and a long wait shows whether a caller is held up by the wait: if so,
// the figures would grow with waitMs.
void WakeLatency(DWORD waitMs) {
    CTcpEventServer server;
    if (server.Start(inet_addr("127.0.0.1"), 0, waitMs, 0) != 0)
        return;
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop) server.ProcessEvents(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    std::vector<double> micros;
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(1500));  // the pump is back in its wait
        const auto t0 = Clock::now();
        server.FindConnection(inet_addr("127.0.0.1"), 1);  // takes the lock with priority and releases it
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    server.Stop();  // wakes the pump, whose next call ends the loop
    stop = true;
    pump.join();
    std::sort(micros.begin(), micros.end());
    // With 1000 sorted samples the median is element 500 and the 99th percentile element 990.
    std::printf(
        "wake latency, pump waiting %4u ms: median %7.1f us  p99 %7.1f us  max %7.1f us (aim: p99 < 1 ms)\n",
        waitMs, micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
}

void MemoryPerConnection() {
    const std::vector<uint8_t>& frame = kOneRecord;
    CTcpEventServer server;
    if (server.Start(inet_addr("127.0.0.1"), 0, 50, 0) != 0)
        return;
    // One connection first, so that what every server needs once is counted before the measurement.
    {
        benchref::DeviceSet warm;
        warm.Connect(int(ListeningPort(server)), 1);
        AcceptAll(server, 2);
        warm.Close();
        const auto until = Clock::now() + std::chrono::seconds(10);
        // Pumps until only the listener's slot is left, so that the baseline is read with no
        // connection open.
        while (server.Count() > 1 && Clock::now() < until)
            server.ProcessEvents(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    const size_t before = benchref::ResidentBytes();
    benchref::DeviceSet devices;
    if (!devices.Connect(int(ListeningPort(server)), kConnections) || !AcceptAll(server, kConnections + 1) ||
        !devices.SendOnce(frame)) {
        std::printf("memory: cannot connect %d devices\n", kConnections);
        return;
    }
    uint64_t received = 0;
    const auto until = Clock::now() + std::chrono::seconds(30);
    // Counts bytes, not reads, because TCP may deliver a frame in several parts.
    while (received < uint64_t(kConnections) * frame.size() && Clock::now() < until) {
        DWORD n = 0;
        server.ProcessEvents(nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr);
        received += n;
    }
    const size_t after = benchref::ResidentBytes();
    // Both readings become double before the subtraction; as size_t, a fall in resident memory
    // would wrap to a huge number.
    const double perConnection = (double(after) - double(before)) / kConnections;
    std::printf(
        "memory: %d idle connections that sent one %zu-byte frame: %.1f KiB resident each "
        "(receive buffer reserved: %u KiB each; aim: under 80 KiB resident)\n",
        kConnections, frame.size(), perConnection / 1024, RECV_CHUNK_SIZE / 1024);
}

}  // namespace

int main() {
    WSADATA data;
    if (WSAStartup(0x0002, &data) != 0) {
        std::printf("bench_net: Windows Sockets did not start\n");
        return 1;
    }
    // First, while the heap holds nothing freed that new blocks could reuse unseen.
    MemoryPerConnection();
    PumpThroughput();
    // The same measurement with two wait lengths; figures that stay close mean the caller does not
    // sit out the pump's wait.
    WakeLatency(50);
    WakeLatency(1000);
    WSACleanup();
    return 0;
}

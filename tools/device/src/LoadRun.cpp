/*
 * Runs simulated devices against a host, one thread and one connection per device, and gathers
 * what came back. RunLoad starts the threads and waits until each has either read its greeting or
 * failed, then releases the connected ones together so that the measured time covers frames and
 * not connecting. Each thread sends its frames one at a time, waiting for an answer before the
 * next, and hands its latencies to the shared figures when it ends. RunLoad redraws the progress
 * bar meanwhile, then joins the threads and completes the figures.
 */
#include <device/LoadRun.h>

#include <device/DeviceSession.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// State shared by the device threads and the thread that watches them.
struct CLoadShared {
    // Guards the plain fields below; the atomic counter is updated without it. After the threads
    // are joined, RunLoad reads the figures without locking.
    std::mutex mutex;
    std::condition_variable changed;
    int nReady = 0;  // devices past their greeting, or failed before it
    bool bStart = false;
    // Counts threads that ended, successfully or not, so RunLoad's loop ends even if no device
    // connected.
    int nDone = 0;
    std::atomic<uint64_t> nFramesAnswered{0};
    LoadFigures figures;
};

// Called once on each way out of RunDevice. Latencies are collected per thread and merged here, so
// the lock is not taken for every frame. An empty failure text means success.
void Finish(CLoadShared& shared, std::vector<double>& latencies, const std::string& failure) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.figures.latenciesMs.insert(shared.figures.latenciesMs.end(), latencies.begin(), latencies.end());
    if (!failure.empty())
        shared.figures.failures.push_back(failure);
    ++shared.nDone;
    shared.changed.notify_all();
}

// Raises the outcome's counter and nReady under one lock, so once nReady reaches the device count,
// nConnected is final. A device that fails early must call this too, or RunLoad would wait for it
// forever.
void ReportReady(CLoadShared& shared, int& counter) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++counter;
    ++shared.nReady;
    shared.changed.notify_all();
}

void RunDevice(const LoadSettings& settings, int d, CLoadShared& shared) {
    std::vector<double> latencies;
    const std::string name = "device " + std::to_string(d + 1) + ": ";
    CDeviceSocket socket;
    int error = socket.Connect(settings.strHost, settings.nPort);
    if (error) {
        ReportReady(shared, shared.figures.nFailed);
        Finish(shared, latencies, name + "cannot connect: " + DescribeSocketError(error));
        return;
    }
    CDeviceSession session(socket, settings.nTimeoutMs);
    int status = session.ReadGreeting();
    if (status) {
        // Past its connection limit the host closes the connection before the greeting.
        ReportReady(shared, status == DEVICE_NETWORK ? shared.figures.nRefused : shared.figures.nFailed);
        Finish(shared, latencies, name + session.Message());
        return;
    }
    ReportReady(shared, shared.figures.nConnected);
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        // The predicate also covers a start given before this thread began to wait, as well as
        // spurious wakeups.
        shared.changed.wait(lock, [&] { return shared.bStart; });
    }
    latencies.reserve(size_t(settings.nFrames));
    std::vector<DeviceGLog> logs(size_t(settings.nRecords));
    for (int f = 0; f < settings.nFrames; ++f) {
        for (int r = 0; r < settings.nRecords; ++r) logs[size_t(r)] = LoadDeviceLog(settings, d, f, r);
        const std::vector<uint8_t> frame = BuildGLogFrame(logs, settings.nMode);
        // The expected reply is built from the last record's device ID, so a frame needs at least
        // one record.
        const std::array<uint8_t, 16> expected = ExpectedGLogReply(settings.nMode, logs.back().nDeviceID);
        FrameAnswer answer;
        // Read after the frame is built, so the latency covers just the exchange.
        Clock::time_point sent = Clock::now();
        status = session.ExchangeGLogFrame(frame, expected, answer);
        if (status) {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                // The device was already counted in nConnected, so one that fails here appears in
                // both counters.
                ++shared.figures.nFailed;
            }
            Finish(shared, latencies, name + "frame " + std::to_string(f + 1) + ": " + session.Message());
            return;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        shared.nFramesAnswered.fetch_add(1, std::memory_order_relaxed);
    }
    Finish(shared, latencies, std::string());
}

void DrawProgress(std::FILE* out, uint64_t done, uint64_t total) {
    const int width = 40;
    // With 50 of 200 frames, 50 * 40 / 200 gives 10 filled cells. A total of 0, when no device
    // connected, draws a full bar instead of dividing by zero.
    int filled = total ? int(done * width / total) : width;
    std::string bar(size_t(filled), '#');
    bar.resize(width, '.');
    std::fprintf(out, "\r[%s] %llu/%llu frames", bar.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    std::fflush(out);
}

}  // namespace

// Nearest-rank percentile, without interpolation; the copy taken by value is what gets sorted. For
// 10 values and nth 95 the rank is ceil(9.5) = 10, the largest. The clamp turns rank 0, from nth
// 0, into the smallest value.
double Percentile(std::vector<double> values, double nth) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = size_t(std::ceil(nth / 100.0 * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

DeviceGLog LoadDeviceLog(const LoadSettings& settings, int d, int f, int r) {
    DeviceGLog log;
    // Running number of the record within its device, widened before multiplying. With 10 records
    // a frame, frame 2 and record 3 give 23: enroll number 24, in/out mode 1, 23 seconds after the
    // start.
    const int64_t k = int64_t(f) * settings.nRecords + r;
    log.nType = settings.nType;
    log.nEnrollNumber = uint32_t(k + 1);
    log.nVerifyMode = 1;
    log.nInOutMode = uint32_t(k % 2);
    log.time = AddSeconds(settings.start, k);
    const int number = settings.nFirstDevice + d;
    log.nDeviceID = uint16_t(number);
    log.nDevicePort = 5005;
    // The last octet runs from 1 to 250 and then repeats: device 251 gets 1 again.
    log.nDeviceAddress = 0x0A000000u | uint32_t((number - 1) % 250 + 1);
    char serial[24];
    std::snprintf(serial, sizeof serial, "LMR-SIM-%04d", number);
    log.strSerialNo = serial;
    return log;
}

int RunLoad(const LoadSettings& settings, LoadFigures& figures, std::FILE* progress) {
    CLoadShared shared;
    std::vector<std::thread> threads;
    threads.reserve(size_t(settings.nDevices));
    for (int d = 0; d < settings.nDevices; ++d)
        threads.emplace_back(RunDevice, std::cref(settings), d, std::ref(shared));

    Clock::time_point start;
    uint64_t total = 0;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.nReady == settings.nDevices; });
        total = uint64_t(shared.figures.nConnected) * uint64_t(settings.nFrames);
        // Taken before bStart is set, while the lock is held, so no frame can precede the clock.
        start = Clock::now();
        shared.bStart = true;
        shared.changed.notify_all();
        while (shared.nDone < settings.nDevices) {
            if (progress)
                DrawProgress(progress, shared.nFramesAnswered.load(std::memory_order_relaxed), total);
            // Waiting releases the lock so that devices can call Finish, whose notification ends
            // the wait early; otherwise the bar is redrawn after 200 ms.
            shared.changed.wait_for(lock, std::chrono::milliseconds(200));
        }
    }
    Clock::time_point end = Clock::now();
    for (std::thread& thread : threads) thread.join();
    if (progress) {
        DrawProgress(progress, shared.nFramesAnswered.load(), total);
        std::fputc('\n', progress);
        std::fflush(progress);
    }
    // Must come before the totals are set, because the assignment replaces the whole structure.
    figures = std::move(shared.figures);
    figures.nFramesAnswered = shared.nFramesAnswered.load();
    figures.nRecords = figures.nFramesAnswered * uint64_t(settings.nRecords);
    figures.dSeconds = std::chrono::duration<double>(end - start).count();
    return figures.nRefused == 0 && figures.nFailed == 0 ? 0 : 1;
}

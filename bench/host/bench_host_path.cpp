// The host's own path per log, step by step, beside the control's delivery of a log in the same run: the
// event sink's conversion of the event's arguments, the collector with its JSON line written at once, the
// line through the output queue as lumaro-host --no-db writes it (waiting until it is written), and the
// database with the line queued, as lumaro-host with its database does.
#include <host/EventDescription.h>
#include <host/LogCollector.h>
#include <host/LogStore.h>
#include <host/OutputQueue.h>
#include <support/BenchSupport.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bench;

void Report(const char* what, const std::vector<double>& us, const char* counted = "logs") {
    std::printf("  %-58s median %8.2f us  p99 %8.2f us  (%zu %s)\n", what, Percentile(us, 0.5),
                Percentile(us, 0.99), us.size(), counted);
}

// OnReceiveGLogDataExtend as the type library describes it.
EventDescription GLogExtendDescription() {
    EventDescription d;
    d.dispid = DISPID_ONRECEIVEGLOGDATAEXTEND;
    d.strName = kEventGLogDataExtend;
    d.paramNames = {"astrRootIP",   "astrDeviceIP", "anDevicePort", "anDeviceID",  "anSEnrollNumber",
                    "anVerifyMode", "anInOutMode",  "anLogDate",    "astrSerialNo"};
    d.paramTypes = {VT_BSTR, VT_BSTR, VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_DATE, VT_BSTR};
    return d;
}

// The event's arguments as the control passes them, last first.
class CEventArguments {
  public:
    CEventArguments() {
        m_args.resize(9);
        for (VARIANT& v : m_args) VariantInit(&v);
        SetText(8, "127.0.0.1");
        SetText(7, "10.0.0.8");
        SetNumber(6, 5005);
        SetNumber(5, 1);
        SetNumber(4, 1000);
        SetNumber(3, 1);
        SetNumber(2, 0);
        m_args[1].vt = VT_DATE;
        m_args[1].date = 42064.52;
        SetText(0, "LMR-SIM-0001");
        m_params.rgvarg = m_args.data();
        m_params.cArgs = UINT(m_args.size());
    }
    ~CEventArguments() {
        for (VARIANT& v : m_args) VariantClear(&v);
    }
    // A different enrol number for every log, so that the database keeps each one.
    void SetEnroll(LONG n) { m_args[4].lVal = n; }
    // The device the log comes from.
    void SetSerial(const char* serial) {
        VariantClear(&m_args[0]);
        SetText(0, serial);
    }
    const DISPPARAMS* Params() const { return &m_params; }

  private:
    void SetText(size_t i, const char* text) {
        m_args[i].vt = VT_BSTR;
        m_args[i].bstrVal = Utf8ToBstr(text);
    }
    void SetNumber(size_t i, LONG n) {
        m_args[i].vt = VT_I4;
        m_args[i].lVal = n;
    }
    std::vector<VARIANT> m_args;
    DISPPARAMS m_params{};
};

// One log as the host handles it: the event's arguments as a host event, then the collector.
bool Collect(const EventDescription& description, const CEventArguments& arguments,
             CLogCollector& collector) {
    HostEvent event;
    ReplyRequest reply;
    return SUCCEEDED(MakeHostEvent(description, arguments.Params(), event)) &&
           collector.HandleEvent(std::move(event), reply) == 0;
}

// One frame of `logs` logs as the host handles it with OnFrameDelivered: each log taken in, then the
// frame's end (its commit, its lines).
bool CollectFrame(const EventDescription& description, CEventArguments& arguments, CLogCollector& collector,
                  int logs, int first) {
    for (int i = 0; i < logs; ++i) {
        arguments.SetEnroll(LONG(first + i));
        if (!Collect(description, arguments, collector))
            return false;
    }
    std::vector<ReplyRequest> replies;
    return collector.EndFrame(replies, 40000, logs) == HANDLE_DONE;
}

// A hand-off of `frames` frames of `logs` logs, each of a device of its own, as the control gives the
// frames of the devices that are ready together: every log taken in, then each frame's end (the first
// commits them all and writes their lines).
bool CollectHandOff(const EventDescription& description, CEventArguments& arguments, CLogCollector& collector,
                    int frames, int logs, int first) {
    static const std::vector<std::string> serials = [] {
        std::vector<std::string> texts;
        for (int k = 0; k < 64; ++k) texts.push_back("LMR-SIM-" + std::to_string(1000 + k));
        return texts;
    }();
    for (int k = 0; k < frames; ++k) {
        arguments.SetSerial(serials[size_t(k) % serials.size()].c_str());
        for (int i = 0; i < logs; ++i) {
            arguments.SetEnroll(LONG(first + i));
            if (!Collect(description, arguments, collector))
                return false;
        }
    }
    std::vector<ReplyRequest> replies;
    for (int k = 0; k < frames; ++k)
        if (collector.EndFrame(replies, 40000 + k, logs) != HANDLE_DONE)
            return false;
    return true;
}

// Per log: the time of each frame divided by its logs.
std::vector<double> PerLog(std::vector<double> frames, int logs) {
    for (double& us : frames) us /= logs;
    return frames;
}

// One log from a worker thread to the UI thread's handlers and back, as the control delivers it.
std::vector<double> DeliveryRoundTrips(int count) {
    CountingSink sink;
    auto* control = new CLumaroCtrl;
    std::vector<double> us;
    if (!Advise(control, &sink) || control->OpenNetwork(0) != 1) {
        std::printf("  delivery: cannot set up\n");
    } else {
        us = DeliverLogsFromAWorker(control, count, "LMR-SIM-0001");
        control->CloseNetwork(0);
    }
    control->Release();
    return us;
}

// Runs `run` with a collector that stores in a new SQLite database of its own (in frames, as lumaro-host
// works with OnFrameDelivered), its lines queued for an output thread that writes them to `sink`.
void WithStoreCollector(std::FILE* sink, StoreSync sync, const std::function<void(CLogCollector&)>& run) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error) /
                                         ("lumaro-bench-store-" + std::to_string(GetTickCount()));
    std::filesystem::create_directories(folder, error);
    {
        CLogStore store;
        if (store.Open((folder / "bench.sqlite").string(), sync) == 0) {
            HostOptions withDb;
            COutputQueue queue(StreamWriteFunction(sink), stderr);
            CJsonLineWriter writer(queue, JSON_LINES_QUEUED);
            CLogCollector collector(withDb, &store, writer, nullptr, stderr);
            collector.SetFrames(true);
            run(collector);
            queue.Finish(10000);
        } else {
            std::printf("  the database cannot be opened in %s\n", folder.string().c_str());
        }
    }
    std::filesystem::remove_all(folder, error);
}

}  // namespace

int main() {
    const Platform platform;
    if (!platform.ok)
        return 1;
    std::FILE* sinkFile = std::fopen("/dev/null", "w");
    const EventDescription description = GLogExtendDescription();
    CEventArguments arguments;
    HostOptions options;
    options.bNoDb = true;
    constexpr int kLogs = 20000;

    std::printf("the host's own path for one general log (OnReceiveGLogDataExtend), beside the delivery:\n");
    Report("delivery round trip worker -> UI thread -> worker", DeliveryRoundTrips(kLogs));

    Report("event sink: the arguments as a host event", Time(kLogs, [&](int) {
               HostEvent event;
               return SUCCEEDED(MakeHostEvent(description, arguments.Params(), event));
           }));
    {
        CJsonLineWriter writer(sinkFile);
        CLogCollector collector(options, nullptr, writer, nullptr, stderr);
        Report("event sink + collector, JSON line written at once",
               Time(kLogs, [&](int) { return Collect(description, arguments, collector); }));
    }
    {
        COutputQueue queue(StreamWriteFunction(sinkFile), stderr);
        CJsonLineWriter writer(queue, JSON_LINES_WRITTEN);
        CLogCollector collector(options, nullptr, writer, nullptr, stderr);
        Report("as lumaro-host --no-db: the line written by the output thread",
               Time(kLogs, [&](int) { return Collect(description, arguments, collector); }));
        queue.Finish(10000);
    }
    {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error) /
                                             ("lumaro-bench-path-" + std::to_string(GetTickCount()));
        std::filesystem::create_directories(folder, error);
        const std::string path = (folder / "bench.sqlite").string();
        {
            CLogStore store;
            if (store.Open(path) == 0) {
                HostOptions withDb;
                COutputQueue queue(StreamWriteFunction(sinkFile), stderr);
                CJsonLineWriter writer(queue, JSON_LINES_QUEUED);
                CLogCollector collector(withDb, &store, writer, nullptr, stderr);
                Report("as lumaro-host with its database (each log committed)", Time(300, [&](int i) {
                           arguments.SetEnroll(LONG(i + 1));
                           return Collect(description, arguments, collector);
                       }));
                queue.Finish(10000);
            } else {
                std::printf("  the database cannot be opened in %s\n", folder.string().c_str());
            }
        }
        std::filesystem::remove_all(folder, error);
    }

    // As lumaro-host works with a control that raises OnFrameDelivered: one commit and one hand-off of
    // lines per frame. Per log is the frame's time divided by its logs.
    constexpr int kFrameLogs = 10;
    std::printf("per log in frames of %d logs (the frame's host cost / %d):\n", kFrameLogs, kFrameLogs);
    {
        COutputQueue queue(StreamWriteFunction(sinkFile), stderr);
        CJsonLineWriter writer(queue, JSON_LINES_WRITTEN);
        CLogCollector collector(options, nullptr, writer, nullptr, stderr);
        collector.SetFrames(true);
        Report("as lumaro-host --no-db: a frame's lines written by the output thread",
               PerLog(Time(kLogs / kFrameLogs,
                           [&](int f) {
                               return CollectFrame(description, arguments, collector, kFrameLogs,
                                                   f * kFrameLogs);
                           }),
                      kFrameLogs),
               "frames");
        queue.Finish(10000);
    }
    for (StoreSync sync : {STORE_SYNC_FULL, STORE_SYNC_NORMAL}) {
        WithStoreCollector(sinkFile, sync, [&](CLogCollector& collector) {
            const int frames = sync == STORE_SYNC_FULL ? 100 : 1000;
            Report(sync == STORE_SYNC_FULL ? "with its database, --sync full: one commit per frame"
                                           : "with its database, --sync normal: one commit per frame",
                   PerLog(Time(frames,
                               [&](int f) {
                                   return CollectFrame(description, arguments, collector, kFrameLogs,
                                                       1 + f * kFrameLogs);
                               }),
                          kFrameLogs),
                   "frames");
        });
    }

    // As lumaro-host works when 62 devices' frames are ready together: one hand-off, one commit.
    constexpr int kHandOffFrames = 62;
    constexpr int kHandOffLogs = kHandOffFrames * kFrameLogs;
    std::printf("per log in hand-offs of %d frames of %d logs (the hand-off's host cost / %d):\n",
                kHandOffFrames, kFrameLogs, kHandOffLogs);
    {
        COutputQueue queue(StreamWriteFunction(sinkFile), stderr);
        CJsonLineWriter writer(queue, JSON_LINES_WRITTEN);
        CLogCollector collector(options, nullptr, writer, nullptr, stderr);
        collector.SetFrames(true);
        Report("as lumaro-host --no-db: a hand-off's lines written by the output thread",
               PerLog(Time(100,
                           [&](int h) {
                               return CollectHandOff(description, arguments, collector, kHandOffFrames,
                                                     kFrameLogs, h * kFrameLogs);
                           }),
                      kHandOffLogs),
               "hand-offs");
        queue.Finish(10000);
    }
    for (StoreSync sync : {STORE_SYNC_FULL, STORE_SYNC_NORMAL}) {
        WithStoreCollector(sinkFile, sync, [&](CLogCollector& collector) {
            Report(sync == STORE_SYNC_FULL ? "with its database, --sync full: one commit per hand-off"
                                           : "with its database, --sync normal: one commit per hand-off",
                   PerLog(Time(100,
                               [&](int h) {
                                   return CollectHandOff(description, arguments, collector, kHandOffFrames,
                                                         kFrameLogs, 1 + h * kFrameLogs);
                               }),
                          kHandOffLogs),
                   "hand-offs");
        });
    }
    std::fclose(sinkFile);
    return 0;
}

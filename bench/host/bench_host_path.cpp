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
#include <string>
#include <vector>

namespace {

using namespace bench;

void Report(const char* what, const std::vector<double>& us) {
    std::printf("  %-58s median %8.2f us  p99 %8.2f us  (%zu logs)\n", what, Percentile(us, 0.5),
                Percentile(us, 0.99), us.size());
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
           collector.HandleEvent(event, reply) == 0;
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
    std::fclose(sinkFile);
    return 0;
}

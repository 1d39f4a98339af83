// lumaro-host: a container for the Lumaro control that collects the devices' logs: one JSON line per log on
// standard output, each committed to the database before the device is acknowledged.
#include "HostEventSink.h"
#include "LumaroContainer.h"

#include <host/ConnectionLog.h>
#include <host/HostOptions.h>
#include <host/ImageFiles.h>
#include <host/JsonLineWriter.h>
#include <host/LogCollector.h>
#include <host/LogStore.h>
#include <host/OutputQueue.h>
#include <host/PngFile.h>
#include <host/SiteStatus.h>
#include <host/StatusHttpServer.h>
#include <host/TerminalPresenter.h>
#include <platform/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

volatile std::sig_atomic_t g_nStopSignal = 0;

void OnStopSignal(int signal) {
    g_nStopSignal = signal;
}

bool StopRequested() {
    return g_nStopSignal != 0;
}

// How often the message loop looks at the stop flag while no message comes.
constexpr DWORD kStopCheckMs = 100;
// How long the lines still queued may take to go out at the end: a stop takes well under a second even
// when nobody reads them.
constexpr unsigned kOutputDrainMs = 500;
// And how long the status server's last connections may take, after the drain.
constexpr unsigned kHttpStopMs = 200;
// How long the disconnections that closing the network caused may take to reach the UI thread.
constexpr DWORD kCloseReportsMs = 2000;

int Fail(const std::string& message, int exitCode = 1) {
    std::fprintf(stderr, "lumaro-host: %s\n", message.c_str());
    return exitCode;
}

int PrintVersion(const std::string& modulePath) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(modulePath.c_str(), &handle);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoA(modulePath.c_str(), handle, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) ||
        length < sizeof *info)
        return Fail("cannot read the version of " + modulePath);
    // The release as the About box names it (major and minor), then the whole file version.
    std::printf("%s version %u.%u (file version %u.%u.%u.%u)\n", kLumaroModuleName,
                unsigned(HIWORD(info->dwFileVersionMS)), unsigned(LOWORD(info->dwFileVersionMS)),
                unsigned(HIWORD(info->dwFileVersionMS)), unsigned(LOWORD(info->dwFileVersionMS)),
                unsigned(HIWORD(info->dwFileVersionLS)), unsigned(LOWORD(info->dwFileVersionLS)));
    return 0;
}

// Runs the UI thread's messages until WM_QUIT or a stop signal; answers WM_QUIT's exit code, or 0. onIdle
// runs between turns; while it answers true (work left for it) the next turn does not wait.
int RunMessageLoop(const std::function<bool()>& onIdle) {
    for (;;) {
        if (g_nStopSignal)
            return 0;
        const bool busy = onIdle();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, busy ? 0 : kStopCheckMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return int(message.wParam);
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// Handles the UI thread's messages until done() or timeoutMs have passed; a WM_QUIT is left aside.
void PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < timeoutMs) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// --about and --snapshot: one control, shown and released. The About box is shown through presenter.
int ShowControl(const HostOptions& options, const std::string& modulePath,
                const CTerminalPresenter& presenter) {
    std::string error;
    CLumaroContainer container;
    if (FAILED(container.Create(modulePath, !options.strModule.empty(), error)) ||
        FAILED(container.Activate(error)))
        return Fail(error);
    if (options.bAbout) {
        const unsigned shownBefore = presenter.DialogsShown();
        HRESULT hr = container.ShowAboutBox();
        container.Release();
        if (FAILED(hr))
            return Fail("the About box failed: " + DescribeHResult(hr));
        // The control does not tell when the system cannot open the box; nothing shown is no success.
        if (presenter.DialogsShown() == shownBefore)
            return Fail("the About box could not be shown: the system did not open its dialog");
        return 0;
    }
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    HRESULT hr = container.Draw(width, height, pixels, error);
    container.Release();
    if (FAILED(hr))
        return Fail(error);
    if (WritePngFile(options.strSnapshot, width, height, pixels, error) != 0)
        return Fail(error);
    return 0;
}

struct CSiteStatusServer {
    CSiteStatus status;
    CStatusHttpServer http{status};
};

// One control of the host, listening on its own port: its container, and the collector and sink of its
// events.
struct CPortControl {
    CPortControl(int port, std::unique_ptr<CLogCollector> logCollector, HostSinkShared& shared)
        : nPort(port),
          collector(std::move(logCollector)),
          sink(container, *collector, stderr, shared, port) {}

    int nPort;
    CLumaroContainer container;
    std::unique_ptr<CLogCollector> collector;
    CHostEventSink sink;
};

void CloseNetworks(const std::vector<std::unique_ptr<CPortControl>>& controls) {
    HRESULT ignored;
    for (const auto& control : controls) control->container.Call("CloseNetwork", 0, ignored);
}

void ReleaseControls(std::vector<std::unique_ptr<CPortControl>>& controls) {
    CloseNetworks(controls);
    for (auto control = controls.rbegin(); control != controls.rend(); ++control)
        (*control)->container.Release();
}

// The closing summary: the totals, then with several ports each port's counts.
std::string Summary(const std::vector<std::unique_ptr<CPortControl>>& controls, bool bDuplicates) {
    if (controls.size() == 1)
        return controls[0]->collector->Summary();
    HostCounts total;
    for (const auto& control : controls) total += control->collector->Counts();
    std::string text = "lumaro-host: received " + DescribeCounts(total, bDuplicates);
    for (const auto& control : controls)
        text += "\nlumaro-host: port " + std::to_string(control->nPort) + ": " +
                DescribeCounts(control->collector->Counts(), bDuplicates);
    return text;
}

// Creates one control per port through the class factory, opens each one's network and runs the UI
// thread's messages until a stop.
int RunNetwork(const HostOptions& options, const std::string& modulePath, ILogStore* store,
               CImageFolder* images, std::unique_ptr<COutputQueue>& output, bool& bLeaveThreads) {
    // With a database a line is a report and must never hold up an acknowledgement; without one it is the
    // only record of the log and is written before the acknowledgement.
    output = std::make_unique<COutputQueue>(StreamWriteFunction(stdout), stderr);
    CJsonLineWriter writer(*output, store ? JSON_LINES_QUEUED : JSON_LINES_WRITTEN, StopRequested);

    // The status and its server are left behind with their threads when a client holds the server at the
    // end (the process then ends at once): both live on the heap.
    auto site = std::make_unique<CSiteStatusServer>();
    CSiteStatus& status = site->status;
    CStatusHttpServer& http = site->http;
    CConnectionLog connections(options, writer, status, stderr);
    std::vector<std::unique_ptr<CPortControl>> controls;
    HostSinkShared shared;
    shared.pfnStopRequested = StopRequested;
    shared.closeAllNetworks = [&controls] { CloseNetworks(controls); };
    shared.pConnections = &connections;
    shared.pStatus = &status;
    std::string error;
    for (int port : options.ports) {
        controls.push_back(std::make_unique<CPortControl>(
            port, std::make_unique<CLogCollector>(options, store, writer, images, stderr), shared));
        CPortControl& control = *controls.back();
        control.collector->SetStopCheck(StopRequested);
        EventDescriptions descriptions;
        IID eventIID{};
        // The first control registers the module when it must; the others find it registered.
        if (FAILED(control.container.Create(modulePath, controls.size() == 1 && !options.strModule.empty(),
                                            error)) ||
            FAILED(control.container.Activate(error)) ||
            FAILED(control.container.ReadEvents(descriptions, eventIID, error))) {
            ReleaseControls(controls);
            return Fail(error);
        }
        control.sink.SetEvents(eventIID, std::move(descriptions));
        if (FAILED(control.container.Advise(&control.sink, eventIID, error))) {
            ReleaseControls(controls);
            return Fail(error);
        }
    }

    if (!options.strHttp.empty()) {
        std::string address;
        int port = 0, bound = 0;
        ParseHttpAddress(options.strHttp, address, port);
        if (http.Start(address, port, bound, error) != 0) {
            ReleaseControls(controls);
            return Fail(error);
        }
        std::fprintf(stderr, "serving the status on http://%s:%d/\n", address.c_str(), bound);
    }

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // A store that cannot take a log stops the start here, before any device is taken. The first control's
    // collector looks after the store that all share.
    CLogCollector& keeper = *controls[0]->collector;
    if (keeper.CheckStore() != 0) {
        ReleaseControls(controls);
        // A stop asked for while the store was waited for is no failure of the store.
        if (StopRequested())
            return Fail(keeper.LastError(), 0);
        return Fail("cannot store logs: " + keeper.LastError());
    }
    // What the store has to tell, and the first slice of old logs; the rest go between the hand-offs.
    keeper.MaintainStore();
    for (const auto& control : controls) {
        HRESULT hr = S_OK;
        LONG opened = control->container.Call("OpenNetwork", control->nPort, hr);
        if (FAILED(hr) || opened != 1) {
            ReleaseControls(controls);
            return Fail("cannot listen on port " + std::to_string(control->nPort) + ": " +
                        (FAILED(hr) ? "OpenNetwork failed, " + DescribeHResult(hr)
                                    : "OpenNetwork returned " + std::to_string(opened) +
                                          " (the port is in use or not allowed)"));
        }
        std::fprintf(stderr, "listening on port %d\n", control->nPort);
    }
    std::fflush(stderr);

    // Between turns no hand-off of a control is under way: a kept log that its frame's end has not named
    // by then never will be (the control's window went in the middle of a hand-off).
    int exitCode = RunMessageLoop([&keeper, &controls] {
        for (const auto& control : controls)
            if (control->collector->UnnamedLogs() != 0)
                control->collector->GiveUpNaming();
        return keeper.MaintainStore();
    });
    http.BeginStop();  // its last connections end while the network closes and the lines drain
    // The connections that the close ends are reported through the UI thread's messages: they are taken
    // in before the controls go, so that each is said and counted.
    CloseNetworks(controls);
    PumpMessagesUntil([&connections] { return connections.OpenConnections() == 0; }, kCloseReportsMs);
    ReleaseControls(controls);
    // Logs whose frame never ended (a control that went in the middle of one) are kept all the same; kept
    // logs that no frame's end named count for no connection.
    for (const auto& control : controls) {
        if (control->collector->PendingLogs() == 0 && control->collector->UnnamedLogs() == 0)
            continue;
        std::vector<ReplyRequest> unsent;
        const int kept = control->collector->EndFrame(unsent);
        if (kept != HANDLE_DONE) {
            std::fprintf(stderr, "lumaro-host: cannot store the last logs: %s\n",
                         control->collector->LastError().c_str());
            if (kept == HANDLE_FAILED)
                shared.nFatalExitCode = 1;
        }
    }
    bLeaveThreads = !output->Finish(kOutputDrainMs);
    if (!http.Stop(kHttpStopMs)) {
        site.release();
        bLeaveThreads = true;
    }
    std::string summary = Summary(controls, store != nullptr);
    if (uint64_t dropped = output->Dropped())
        summary += ", " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
                   " not written to standard output";
    if (std::string said = connections.Summary(); !said.empty())
        summary += "\n" + said;
    std::fprintf(stderr, "%s\n", summary.c_str());
    return shared.nFatalExitCode ? shared.nFatalExitCode : exitCode;
}

// output receives the queue of standard output's lines. bLeaveThreads is set when a thread is left running
// at the end (the output's writer, which nobody reads, or the status server's, which a client holds): the
// process must then end without waiting for it.
int RunHost(const HostOptions& options, std::unique_ptr<COutputQueue>& output, bool& bLeaveThreads) {
    const std::string modulePath = options.strModule.empty() ? DefaultModulePath() : options.strModule;
    if (options.bVersion)
        return PrintVersion(modulePath);
    // Where a process cannot change its ANSI code page (Windows), the default keeps the one it has; a code
    // page asked for on the command line must be the one it gets.
    if (!SetProcessAnsiCodePage(options.strCodePage.c_str()) && options.bCodePageGiven)
        return Fail("--codepage: not a code page this system converts: " + options.strCodePage, 2);

    CTerminalPresenter presenter(stdout, stderr);
    SetMessagePresenter(&presenter);
    std::unique_ptr<ILogStore> store;
    if (!options.bNoDb && !options.bAbout && options.strSnapshot.empty()) {
        std::string error;
        store = OpenLogStore(options.strDbPath,
                             options.strSync == "normal" ? STORE_SYNC_NORMAL : STORE_SYNC_FULL, error);
        if (!store)
            return Fail("cannot store logs: " + error);
    }
    std::unique_ptr<CImageFolder> images;
    if (!options.strImagesDir.empty()) {
        images = std::make_unique<CImageFolder>(options.strImagesDir);
        std::string error;
        if (images->Prepare(error) != 0)
            return Fail(error);
    }

    if (options.bAbout || !options.strSnapshot.empty())
        return ShowControl(options, modulePath, presenter);
    return RunNetwork(options, modulePath, store.get(), images.get(), output, bLeaveThreads);
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    std::string output;
    int exitCode = 0;
    if (ParseHostOptions(argc, argv, options, output, exitCode) == HOST_OPTIONS_EXIT) {
        std::fputs(output.c_str(), exitCode == 0 ? stdout : stderr);
        return exitCode;
    }
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return Fail("cannot initialise COM: " + DescribeHResult(hr));
    std::unique_ptr<COutputQueue> lines;
    bool leaveThreads = false;
    try {
        exitCode = RunHost(options, lines, leaveThreads);
    } catch (const std::exception& e) {
        exitCode = Fail(e.what());
    }
    CoUninitialize();
    if (leaveThreads) {
        // Standard output takes nothing, or a client holds the status server: their threads (and the lines
        // in the output's buffer) are left behind, as a normal exit would wait for them.
        std::fflush(stderr);
        lines.release();
        std::_Exit(exitCode);
    }
    lines.reset();
    std::fflush(stdout);
    return exitCode;
}

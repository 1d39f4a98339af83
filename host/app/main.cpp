// lumaro-host: a container for the Lumaro control that collects the devices' logs: one JSON line per log on
// standard output, each committed to the database before the device is acknowledged.
#include "HostEventSink.h"
#include "LumaroContainer.h"

#include <host/HostOptions.h>
#include <host/ImageFiles.h>
#include <host/JsonLineWriter.h>
#include <host/LogCollector.h>
#include <host/LogStore.h>
#include <host/PngFile.h>
#include <host/TerminalPresenter.h>
#include <platform/resource.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

volatile std::sig_atomic_t g_nStopSignal = 0;

void OnStopSignal(int signal) {
    g_nStopSignal = signal;
}

// How often the message loop looks at the stop flag while no message comes.
constexpr DWORD kStopCheckMs = 100;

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
    std::printf("%s %u.%u.%u.%u\n", kLumaroModuleName, unsigned(HIWORD(info->dwFileVersionMS)),
                unsigned(LOWORD(info->dwFileVersionMS)), unsigned(HIWORD(info->dwFileVersionLS)),
                unsigned(LOWORD(info->dwFileVersionLS)));
    return 0;
}

// Runs the UI thread's messages until WM_QUIT or a stop signal; answers WM_QUIT's exit code, or 0. onIdle
// runs between turns.
int RunMessageLoop(const std::function<void()>& onIdle) {
    for (;;) {
        if (g_nStopSignal)
            return 0;
        onIdle();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kStopCheckMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return int(message.wParam);
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

int RunHost(const HostOptions& options) {
    const std::string modulePath = options.strModule.empty() ? DefaultModulePath() : options.strModule;
    if (options.bVersion)
        return PrintVersion(modulePath);
    if (!SetProcessAnsiCodePage(options.strCodePage.c_str()))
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

    std::string error;
    CLumaroContainer container;
    if (FAILED(container.Create(modulePath, !options.strModule.empty(), error)) ||
        FAILED(container.Activate(error)))
        return Fail(error);
    if (options.bAbout) {
        HRESULT hr = container.ShowAboutBox();
        container.Release();
        return FAILED(hr) ? Fail("the About box failed: " + DescribeHResult(hr)) : 0;
    }
    if (!options.strSnapshot.empty()) {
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

    CJsonLineWriter writer(stdout);
    CLogCollector collector(options, store.get(), writer, images.get(), stderr);
    collector.SetStopCheck([] { return g_nStopSignal != 0; });
    CHostEventSink sink(container, collector, stderr);
    EventDescriptions descriptions;
    IID eventIID{};
    if (FAILED(container.ReadEvents(descriptions, eventIID, error)))
        return Fail(error);
    sink.SetEvents(eventIID, std::move(descriptions));
    if (FAILED(container.Advise(&sink, eventIID, error)))
        return Fail(error);

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // A store that cannot take a log stops the start here, before any device is taken.
    if (collector.CheckStore() != 0) {
        container.Release();
        return Fail("cannot store logs: " + collector.LastError());
    }
    collector.MaintainStore();
    HRESULT hr = S_OK;
    LONG opened = container.Call("OpenNetwork", options.nPort, hr);
    if (FAILED(hr) || opened != 1) {
        container.Release();
        return Fail("cannot listen on port " + std::to_string(options.nPort) + ": " +
                    (FAILED(hr) ? "OpenNetwork failed, " + DescribeHResult(hr)
                                : "OpenNetwork returned " + std::to_string(opened) +
                                      " (the port is in use or not allowed)"));
    }
    std::fprintf(stderr, "listening on port %d\n", options.nPort);
    std::fflush(stderr);

    int exitCode = RunMessageLoop([&collector] { collector.MaintainStore(); });
    container.Call("CloseNetwork", 0, hr);
    container.Release();
    std::fprintf(stderr, "%s\n", collector.Summary().c_str());
    return sink.FatalExitCode() ? sink.FatalExitCode() : exitCode;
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
    try {
        exitCode = RunHost(options);
    } catch (const std::exception& e) {
        exitCode = Fail(e.what());
    }
    CoUninitialize();
    std::fflush(stdout);
    return exitCode;
}

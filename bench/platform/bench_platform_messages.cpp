// bench_platform_messages: the round trip of a SendMessage to a window of another thread (the way a
// decoded log reaches the UI thread), and the cost of converting a short ANSI text to UTF-16.
#include <platform/com.h>
#include <platform/winuser.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
constexpr UINT WM_BENCH = WM_APP + 1;
constexpr int kRoundTrips = 100000;

LRESULT BenchProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_BENCH ? LRESULT(wParam + 1) : DefWindowProcA(window, message, wParam, lParam);
}

double Percentile(std::vector<double>& values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * p)];
}

// The receiving thread either sits in GetMessage, or handles what it has with PeekMessage and then waits
// in MsgWaitForMultipleObjects with a time-out, as a host's pump that also watches the clock does.
void CrossThreadSend(bool peekPump) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &BenchProcedure;
    windowClass.lpszClassName = "LumaroBenchWindow";
    RegisterClassA(&windowClass);
    HWND window =
        CreateWindowExA(0, "LumaroBenchWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    std::atomic<bool> done{false};
    std::vector<double> micros;
    micros.reserve(kRoundTrips);
    std::thread worker([&] {
        for (int i = 0; i < kRoundTrips; ++i) {
            auto start = std::chrono::steady_clock::now();
            SendMessageA(window, WM_BENCH, WPARAM(i), 0);
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        done = true;
        PostMessageA(window, WM_NULL, 0, 0);
    });
    auto start = std::chrono::steady_clock::now();
    MSG msg;
    if (peekPump) {
        while (!done) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            if (!done)
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    } else {
        while (!done && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    }
    worker.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("cross-thread SendMessage, receiver in %s: %.0f round trips/s, median %.1f us, p99 %.1f us\n",
                peekPump ? "PeekMessage and MsgWaitForMultipleObjects" : "GetMessage", kRoundTrips / seconds,
                Percentile(micros, 0.5), Percentile(micros, 0.99));
    DestroyWindow(window);
    UnregisterClassA("LumaroBenchWindow", nullptr);
}

void AnsiToWide() {
    const char text[] = "192.168.100.201";
    OLECHAR wide[32];
    constexpr int kConversions = 1000000;
    auto start = std::chrono::steady_clock::now();
    int total = 0;
    for (int i = 0; i < kConversions; ++i)
        total += MultiByteToWideChar(CP_ACP, 0, text, int(sizeof text - 1), wide, 32);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("MultiByteToWideChar of a 15-byte text: %.0f ns each (%d units)\n",
                seconds * 1e9 / kConversions, total / kConversions);
}
}  // namespace

int main() {
    CrossThreadSend(false);
    CrossThreadSend(true);
    AnsiToWide();
    return 0;
}

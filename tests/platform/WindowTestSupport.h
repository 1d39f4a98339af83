// Windows for the window message tests: each one calls a function of the test for its messages.
#pragma once

#include <platform/kernel.h>
#include <platform/winuser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace window_test {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Generous: the tests wait for conditions, never for machine speed.
constexpr auto kDeadline = std::chrono::seconds(20);

inline LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (handler != nullptr && *handler)
        return (*handler)(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

inline LPCSTR ClassName() {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &TestWindowProc;
        windowClass.lpszClassName = "LumaroTestWindow";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return "LumaroTestWindow";
}

// A message-only window of the calling thread; `handler` must outlive it. Messages it does not handle
// (handler answering through DefWindowProcA) behave as for any window.
inline HWND CreateTestWindow(Handler* handler, HWND parent = HWND_MESSAGE) {
    return CreateWindowExA(0, ClassName(), "test", parent == HWND_MESSAGE ? 0 : WS_CHILD, 0, 0, 10, 10,
                           parent, nullptr, nullptr, handler);
}

template <class Predicate>
bool WaitUntil(Predicate predicate) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a thread's message loop until WM_QUIT; `setUp` runs first on that thread (to create its windows).
class CUiThread {
  public:
    explicit CUiThread(std::function<void()> setUp = {}) {
        std::promise<DWORD> started;
        std::future<DWORD> id = started.get_future();
        m_thread = std::thread([this, setUp, &started] {
            if (setUp)
                setUp();
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before the thread is known
            started.set_value(GetCurrentThreadId());
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            m_exitCode = int(msg.wParam);
        });
        m_threadId = id.get();
    }
    ~CUiThread() { Quit(); }

    DWORD ThreadId() const { return m_threadId; }
    void Quit() {
        if (!m_thread.joinable())
            return;
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    int ExitCode() const { return m_exitCode; }

  private:
    std::thread m_thread;
    DWORD m_threadId = 0;
    int m_exitCode = -1;
};

// Runs `body` on a new thread and answers its result, failing the test instead of hanging when the body
// does not end.
template <class Result>
Result RunWithDeadline(std::function<Result()> body) {
    auto task = std::async(std::launch::async, std::move(body));
    if (task.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "the thread did not end";
        std::abort();
    }
    return task.get();
}

}  // namespace window_test

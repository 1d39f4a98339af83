// Spinning before sleeping, a behaviour of the stand-in alone: how long a thread spins is learned from its
// recent waits, bounded, and spent only right after traffic; without traffic the waits sleep at once.
#include <platform/kernel.h>
#include <platform/winuser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "spin_wait.h"

namespace {

using namespace std::chrono_literals;
using platform::CAdaptiveSpin;
using platform::CSpinDuration;
using platform::kSpinLimit;

TEST(AdaptiveSpin, LearnsFromTheWaitsOfItsKind) {
    if (!platform::SpinningPays())
        GTEST_SKIP() << "a single CPU (or LUMARO_SPIN=0): nothing ever spins";
    struct Case {
        const char* what;
        CSpinDuration waited;  // every recorded wait took this long
        bool spins;
    };
    const Case cases[] = {
        {"answers at once", 0us, true},
        {"answers within the limit", kSpinLimit / 4, true},
        {"answers just past the limit", kSpinLimit + 5us, false},
        {"answers far past the limit", 10ms, false},
    };
    for (const Case& c : cases) {
        CAdaptiveSpin spin;
        EXPECT_GT(spin.Budget().count(), 0) << "a new thread tries spinning";
        for (int i = 0; i < 64; ++i) spin.Record(c.waited);
        EXPECT_EQ(spin.Budget().count() > 0, c.spins) << c.what;
        EXPECT_LE(spin.Budget(), kSpinLimit) << c.what;
        if (c.spins) {
            EXPECT_GE(spin.Budget(), c.waited) << c.what << ": the spin covers the expected wait";
        }
    }
}

TEST(AdaptiveSpin, OneLongWaitStopsSpinningAndQuickAnswersBringItBack) {
    if (!platform::SpinningPays())
        GTEST_SKIP() << "a single CPU (or LUMARO_SPIN=0): nothing ever spins";
    CAdaptiveSpin spin;
    for (int i = 0; i < 64; ++i) spin.Record(1us);
    // An idle second counts as no more than a few limits, so that it is soon forgotten.
    for (int i = 0; i < 4; ++i) spin.Record(1s);
    EXPECT_EQ(spin.Budget().count(), 0);
    int quick = 0;
    while (spin.Budget().count() == 0 && quick < 64) {
        spin.Record(1us);
        ++quick;
    }
    EXPECT_GT(spin.Budget().count(), 0);
    EXPECT_LE(quick, 16);
}

TEST(SpinWhileUnchanged, EndsWithTheChangeOrTheBudget) {
    std::atomic<uint32_t> changes{7};
    EXPECT_FALSE(platform::SpinWhileUnchanged(changes, 7, 0ns)) << "no budget, no spin";
    EXPECT_TRUE(platform::SpinWhileUnchanged(changes, 6, 1ms)) << "changed already";
    EXPECT_FALSE(platform::SpinWhileUnchanged(changes, 7, 20us));

    // A change by another thread ends a spin that could last far longer than the test.
    std::thread changer([&] {
        std::this_thread::sleep_for(1ms);
        changes.fetch_add(1);
    });
    EXPECT_TRUE(platform::SpinWhileUnchanged(changes, 7, std::chrono::seconds(60)));
    changer.join();

    // An answer watched beside the changes ends the spin by itself, set before or during it.
    std::atomic<bool> done{false};
    EXPECT_FALSE(platform::SpinWhileUnchanged(changes, 8, 20us, &done));
    std::thread answerer([&] {
        std::this_thread::sleep_for(1ms);
        done.store(true);
    });
    EXPECT_TRUE(platform::SpinWhileUnchanged(changes, 8, std::chrono::seconds(60), &done));
    answerer.join();
    EXPECT_TRUE(platform::SpinWhileUnchanged(changes, 8, 20us, &done)) << "answered already";
}

// A window of this thread answers messages sent from a helper thread; then the thread waits while nothing
// comes. It spins at most once, right after the last message, and never in a wait with a zero time-out.
TEST(SpinBeforeSleep, NoTrafficNoSpin) {
    std::atomic<int> handled{0};
    window_test::Handler handler = [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_APP)
            return DefWindowProcA(window, message, wParam, lParam);
        handled.fetch_add(1);
        return 1;
    };
    const HWND window = window_test::CreateTestWindow(&handler);
    ASSERT_NE(window, nullptr);
    auto handleOne = [&] {
        const int before = handled.load();
        std::thread sender([&] { EXPECT_EQ(SendMessageA(window, WM_APP, 0, 0), 1); });
        MSG msg;
        const auto deadline = std::chrono::steady_clock::now() + window_test::kDeadline;
        while (handled.load() == before && std::chrono::steady_clock::now() < deadline)
            PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        sender.join();
        EXPECT_EQ(handled.load(), before + 1);
    };

    handleOne();
    const uint64_t first = platform::SpinsBegun();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));
    EXPECT_LE(platform::SpinsBegun() - first, 1u) << "idle waits sleep";

    handleOne();
    const uint64_t second = platform::SpinsBegun();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(platform::SpinsBegun(), second) << "a zero time-out never spins";
    DestroyWindow(window);
}

// Two threads sending to each other and answering many times: the spins change no result and lose no
// message, and where spinning pays the sender does spin for its answers.
TEST(SpinBeforeSleep, PingPongKeepsEveryAnswer) {
    std::atomic<long> sum{0};
    window_test::Handler handler = [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_APP)
            return DefWindowProcA(window, message, wParam, lParam);
        sum.fetch_add(long(wParam));
        return LRESULT(wParam) * 2;
    };
    HWND window = nullptr;
    window_test::CUiThread ui([&] { window = window_test::CreateTestWindow(&handler); });
    ASSERT_NE(window, nullptr);
    const uint64_t before = platform::SpinsBegun();
    constexpr int kRounds = 2000;
    const bool allAnswered = window_test::RunWithDeadline<bool>([&] {
        for (int i = 1; i <= kRounds; ++i)
            if (SendMessageA(window, WM_APP, WPARAM(i), 0) != LRESULT(i) * 2)
                return false;
        return true;
    });
    EXPECT_TRUE(allAnswered);
    EXPECT_EQ(sum.load(), long(kRounds) * (kRounds + 1) / 2);
    if (platform::SpinningPays()) {
        EXPECT_GT(platform::SpinsBegun(), before);
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
}

}  // namespace

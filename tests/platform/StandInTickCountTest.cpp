// Stand-in only: the wrap of GetTickCount at 2^32, brought close through the stand-in's tick offset.
#include <platform/kernel.h>
#include <platform/testing.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

constexpr DWORD kDeadlineMs = 20000;

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& condition) {
    const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        Sleep(1);
    }
    return true;
}

TEST(TickCount, WrapsAtTwoToTheThirtyTwo) {
    // Bring the wrap 300 ms close; the difference of two readings across it stays small and positive.
    const DWORD before = GetTickCount();
    PlatformTestSetTickOffset(0u - before - 300u);
    const DWORD nearEnd = GetTickCount();
    EXPECT_GE(nearEnd, 0xFFFFFFFFu - 300u - 1000u);
    ASSERT_TRUE(WaitUntil([] { return GetTickCount() < 0x80000000u; }));
    const DWORD after = GetTickCount();
    PlatformTestSetTickOffset(0);
    EXPECT_LT(DWORD(after - nearEnd), 60000u);
    EXPECT_GE(DWORD(after - nearEnd), 1u);
}

TEST(TickCount, OffsetZeroRestoresTheClock) {
    PlatformTestSetTickOffset(0x40000000u);
    const DWORD shifted = GetTickCount();
    PlatformTestSetTickOffset(0);
    const DWORD plain = GetTickCount();
    EXPECT_LT(DWORD(0x40000000u - (shifted - plain)),
              60000u);  // the two readings lie less than a minute apart
}

}  // namespace

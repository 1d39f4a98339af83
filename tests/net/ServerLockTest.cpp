#include <net/ServerLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Far longer than any test may take: a pump stand-in that is still waiting when it ends has not been woken.
constexpr DWORD kLongWaitMs = 30000;

// Takes the lock the pump's way and waits on its timer with the lock held, as ProcessEvents does.
class PumpStandIn {
  public:
    explicit PumpStandIn(CServerLock& lock) : lock(lock), thread([this] { Run(); }) {}
    ~PumpStandIn() {
        stop = true;
        CServerLockGuard guard;
        lock.AcquirePriority(guard);  // wakes it for the last time
        guard.Release();
        thread.join();
    }

    void WaitUntilWaiting() {
        while (!waiting) std::this_thread::sleep_for(1ms);
    }

    CServerLock& lock;
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    std::atomic<int> calls{0};
    std::atomic<DWORD> firstWaitResult{0xFFFF};

  private:
    void Run() {
        while (!stop) {
            CServerLockGuard guard;
            if (lock.AcquireForPump(guard) != 0)
                return;
            calls++;
            waiting = true;
            const DWORD r = WaitForSingleObject(lock.Timer(), kLongWaitMs);
            if (firstWaitResult == 0xFFFF)
                firstWaitResult = r;
            waiting = false;
        }
    }

    std::thread thread;
};

TEST(ServerLock, PriorityAcquisitionWakesAPumpWaitingWithTheLockHeld) {
    CServerLock lock;
    PumpStandIn pump(lock);
    pump.WaitUntilWaiting();

    const auto before = std::chrono::steady_clock::now();
    CServerLockGuard guard;
    ASSERT_EQ(lock.AcquirePriority(guard), 0u);
    EXPECT_TRUE(guard.Holds());
    // Got in before the pump's wait period could have run out: the timer ended that wait.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kLongWaitMs));
    EXPECT_EQ(pump.firstWaitResult.load(), DWORD(WAIT_OBJECT_0));

    // While the caller holds the lock the pump does not get it back.
    const int calls = pump.calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pump.calls.load(), calls);
    guard.Release();
    EXPECT_FALSE(guard.Holds());
}

TEST(ServerLock, PriorityAcquisitionWithoutPumpLeavesTheTimerSignalledForOneWait) {
    CServerLock lock;
    {
        CServerLockGuard guard;
        ASSERT_EQ(lock.AcquirePriority(guard), 0u);
    }
    ASSERT_NE(lock.Timer(), nullptr);
    EXPECT_EQ(WaitForSingleObject(lock.Timer(), 0), DWORD(WAIT_OBJECT_0));  // the one empty pump call
    EXPECT_EQ(WaitForSingleObject(lock.Timer(), 0), DWORD(WAIT_TIMEOUT));   // auto-reset: the next one waits

    // The pump's way in is open again.
    CServerLockGuard pumpGuard;
    EXPECT_EQ(lock.AcquireForPump(pumpGuard), 0u);
    EXPECT_TRUE(pumpGuard.Holds());
}

TEST(ServerLock, GuardReleasesOnLeavingItsScopeAndAnEmptyGuardDoesNothing) {
    CServerLock lock;
    {
        CServerLockGuard empty;
        empty.Release();
        EXPECT_FALSE(empty.Holds());
    }
    {
        CServerLockGuard guard;
        ASSERT_EQ(lock.AcquirePriority(guard), 0u);
        guard.Release();
        guard.Release();  // the second has nothing to release
    }
    {
        CServerLockGuard guard;
        ASSERT_EQ(lock.AcquirePriority(guard), 0u);
    }
    // Another thread gets the lock: the guards above gave it back.
    auto other = std::async(std::launch::async, [&lock] {
        CServerLockGuard guard;
        return lock.AcquirePriority(guard);
    });
    ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(other.get(), 0u);
}

TEST(ServerLock, FirstAcquisitionsOnSeveralThreadsAtOnceShareOneMutex) {
    CServerLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int k = 0; k < 200; ++k) {
                CServerLockGuard guard;
                const DWORD rc = t == 0 ? lock.AcquireForPump(guard) : lock.AcquirePriority(guard);
                if (rc != 0)
                    continue;
                if (++inside != 1)
                    overlaps++;
                std::this_thread::yield();
                inside--;
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(ServerLock, CloseWithoutAnyAcquisitionIsHarmless) {
    CServerLock lock;
    lock.Close();
    EXPECT_EQ(lock.Timer(), nullptr);
}

}  // namespace

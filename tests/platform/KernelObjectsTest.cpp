// Conformance of events, mutexes, waitable timers, waits and threads: what Windows does, checked here.
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Upper bound for waits that should succeed: a broken object then fails the test after 20 seconds
// instead of hanging it. A passing run does not wait this long.
constexpr DWORD kDeadlineMs = 20000;

using Clock = std::chrono::steady_clock;

// Closes a handle at the end of a test.
struct Handle {
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() {
        // A failed creation leaves null here, and there is nothing to close.
        if (h != nullptr)
            CloseHandle(h);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lets a Handle be passed straight to the API and used to fill the HANDLE arrays; ownership
    // stays with the Handle.
    operator HANDLE() const { return h; }
    HANDLE h;
};

// Relative due times in 100-ns units.
LARGE_INTEGER Relative(LONGLONG milliseconds) {
    LARGE_INTEGER due;
    // Negative values are relative, so 10 ms becomes -100000. Zero would be read as an absolute
    // time, so it becomes -1, a delay of 100 ns.
    due.QuadPart = milliseconds == 0 ? -1 : -milliseconds * 10000;
    return due;
}

// Polls about once a millisecond and gives up after kDeadlineMs. The condition is tested before
// the clock, so one that already holds succeeds at once.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        Sleep(1);
    }
    return true;
}

TEST(EventObject, ManualResetStaysSignalledUntilReset) {
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(event.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Even an infinite wait returns at once, because the two waits before it left the signal in
    // place.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(EventObject, InitiallySignalledManualResetEvent) {
    Handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST(EventObject, AutoResetSatisfiesOneWaitOnly) {
    Handle event(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The first wait consumed the initial signal.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(EventObject, AutoResetReleasesOneOfTwoWaitingThreadsPerSet) {
    Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> released{0};
    // Counts threads that have got as far as the wait, which is not proof that they are blocked in
    // it.
    std::atomic<int> waiting{0};
    auto waiter = [&] {
        ++waiting;
        // A waiter that times out is not counted, so released grows only through a signal.
        if (WaitForSingleObject(event, kDeadlineMs) == WAIT_OBJECT_0)
            ++released;
    };
    std::thread a(waiter), b(waiter);
    ASSERT_TRUE(WaitUntil([&] { return waiting == 2; }));
    Sleep(50);  // both are most likely inside the wait now; the result holds either way
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(WaitUntil([&] { return released == 1; }));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the release consumed the signal
    // Gives the second waiter time to be let through wrongly before the count is checked again.
    Sleep(100);
    EXPECT_EQ(released, 1);
    // The remaining waiter needs a signal of its own; without it, join would last until that
    // waiter's deadline.
    ASSERT_TRUE(SetEvent(event));
    a.join();
    b.join();
    EXPECT_EQ(released, 2);
}

TEST(EventObject, InfiniteWaitEndsWhenAnotherThreadSets) {
    Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::thread setter([&] {
        // Lets the main thread enter its wait first. If it is late, the auto-reset event keeps the
        // signal for it and the result is the same.
        Sleep(20);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(EventObject, FiniteWaitTimesOut) {
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
}

TEST(MutexObject, OwnerTakesItRecursivelyAndMustReleaseEachTake) {
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_NE(mutex.h, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // The owner can take the mutex again without blocking, so an infinite wait does not deadlock.
    // The mutex is now held three times.
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);

    DWORD otherWait = 0;
    // Starts as TRUE so that FALSE afterwards can only come from the refused release.
    BOOL otherRelease = TRUE;
    DWORD otherError = 0;
    std::thread([&] {
        otherWait = WaitForSingleObject(mutex, 0);
        otherRelease = ReleaseMutex(mutex);
        // The last error belongs to the thread that made the call, so it has to be read before
        // that thread ends.
        otherError = GetLastError();
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, DWORD(ERROR_NOT_OWNER));

    // Two of the three takes are given back; the next thread must still find the mutex held.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] { otherWait = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "one take is still held";
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The count is already zero, so a fourth release is refused even to the former owner.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
}

TEST(MutexObject, InitialOwnerHoldsIt) {
    Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    DWORD otherWait = 0;
    std::thread([&] { otherWait = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] {
        otherWait = WaitForSingleObject(mutex, 0);
        // Released before the thread ends, as ending while holding it would abandon the mutex.
        ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
}

TEST(MutexObject, PassesToAWaitingThreadOnRelease) {
    Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    // Starts with a value that cannot pass for a successful wait.
    std::atomic<DWORD> got{WAIT_FAILED};
    std::thread waiter([&] {
        got = WaitForSingleObject(mutex, kDeadlineMs);
        ReleaseMutex(mutex);
    });
    // Makes it likely that the waiter is already blocked; if it arrives after the release, it
    // simply takes a free mutex.
    Sleep(20);
    ASSERT_TRUE(ReleaseMutex(mutex));
    waiter.join();
    EXPECT_EQ(got, WAIT_OBJECT_0);
}

TEST(MutexObject, ThreadEndingWithItLeavesItAbandoned) {
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    // The thread takes the mutex and ends without releasing it, which is what abandons it.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    // WAIT_ABANDONED_0 still grants ownership; it only tells the new owner that the last one ended
    // without a release.
    EXPECT_EQ(WaitForSingleObject(mutex, kDeadlineMs), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));  // the abandoned mutex now belongs to this thread
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // and is no longer abandoned
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(WaitableTimer, AutoResetTimerIsResetByTheWaitItSatisfies) {
    Handle timer(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    ASSERT_NE(timer.h, nullptr);
    // A new timer is unsignalled until it has been set and has come due.
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    const LARGE_INTEGER due = Relative(0);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(timer, 50), WAIT_TIMEOUT);  // period 0: once only
}

TEST(WaitableTimer, ManualResetTimerStaysSignalled) {
    Handle timer(CreateWaitableTimerA(nullptr, TRUE, nullptr));
    const LARGE_INTEGER due = Relative(10);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);
    // With manual reset the wait that saw the signal leaves it there, so a second wait without a
    // timeout succeeds too.
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
}

TEST(WaitableTimer, NewDueTimeReplacesTheOld) {
    Handle timer(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    // Ten minutes is 600000 ms, or -6000000000 units. That does not fit in 32 bits, hence the
    // LONGLONG parameter, and it is far longer than any wait in these tests.
    const LARGE_INTEGER later = Relative(10 * 60 * 1000);
    const LARGE_INTEGER now = Relative(0);
    ASSERT_TRUE(SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE));
    // Had the old due time survived, this wait would run out after 20 seconds, long before the ten
    // minutes.
    EXPECT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);

    const LARGE_INTEGER soon = Relative(20);
    ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE));
    // The reverse order: 300 ms is well past the replaced 20 ms, so a timeout shows that the
    // earlier due time is gone.
    EXPECT_EQ(WaitForSingleObject(timer, 300), WAIT_TIMEOUT);
}

TEST(WaitableTimer, SettingResetsASignalledTimer) {
    // Manual reset matters here: the wait below leaves the timer signalled, so only the second
    // SetWaitableTimer can have reset it.
    Handle timer(CreateWaitableTimerA(nullptr, TRUE, nullptr));
    const LARGE_INTEGER now = Relative(0);
    const LARGE_INTEGER later = Relative(10 * 60 * 1000);
    ASSERT_TRUE(SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE));
    ASSERT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);
    ASSERT_TRUE(SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
}

TEST(WaitableTimer, CancelledTimerDoesNotFire) {
    Handle timer(CreateWaitableTimerA(nullptr, TRUE, nullptr));
    const LARGE_INTEGER soon = Relative(20);
    ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(CancelWaitableTimer(timer));
    // Waits well beyond the 20 ms at which the timer would have fired.
    EXPECT_EQ(WaitForSingleObject(timer, 300), WAIT_TIMEOUT);
}

TEST(WaitableTimer, SettingWakesAThreadBlockedOnIt) {
    Handle timer(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    std::atomic<bool> waiting{false};
    std::atomic<DWORD> got{WAIT_FAILED};
    std::thread waiter([&] {
        waiting = true;
        // The wait begins while the timer has no due time at all, so setting it must reach a
        // thread that is already blocked.
        got = WaitForSingleObject(timer, INFINITE);
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    Sleep(20);
    const LARGE_INTEGER now = Relative(0);
    ASSERT_TRUE(SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE));
    waiter.join();
    EXPECT_EQ(got, WAIT_OBJECT_0);
    // The waiter's wait used up the signal of this auto-reset timer.
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
}

TEST(WaitableTimer, AbsoluteDueTimeInThePastSignalsAtOnceAndExtremeRelativeOnesAreFar) {
    Handle timer(CreateWaitableTimerA(nullptr, TRUE, nullptr));
    LARGE_INTEGER due;
    due.QuadPart = 1;  // 1 January 1601
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);
    // The most negative value is still a relative time, and negating it would overflow 64 bits.
    // Setting it also clears the signal left by the first due time, or the wait below would
    // succeed.
    due.QuadPart = INT64_MIN;
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 20), WAIT_TIMEOUT);
    // The largest positive value is an absolute time in the far future, so it must not wrap round
    // into the past.
    due.QuadPart = INT64_MAX;
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 20), WAIT_TIMEOUT);
}

TEST(WaitableTimer, PeriodicTimerSignalsAgain) {
    Handle timer(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    const LARGE_INTEGER due = Relative(5);
    // The units differ: the due time counts 100 ns steps, while the period is in milliseconds. The
    // timer first fires after 5 ms and then every 5 ms.
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 5, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);
    // The wait before this one reset the timer, so success here needs another period to elapse.
    EXPECT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_TRUE(CancelWaitableTimer(timer));
}

TEST(WaitForMultipleObjects, ReturnsTheLowestSignalledIndexAndSatisfiesOnlyIt) {
    Handle a(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    Handle c(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    const HANDLE set[] = {a, b, c};
    // Both b and c are signalled; index 1 wins and only b is reset, which leaves c for the next
    // call.
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_TIMEOUT);
    // c is signalled before a, yet the wait returns a: the position in the array decides, not the
    // order of signalling.
    SetEvent(c);
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, INFINITE), WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjects, WaitForAllNeedsEveryObject) {
    Handle a(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    Handle b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    const HANDLE set[] = {a, b};
    // One signalled object out of two is not enough for a wait on all.
    EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_TIMEOUT);
    std::thread setter([&] {
        Sleep(20);
        SetEvent(b);
    });
    // A wait for all reports plain WAIT_OBJECT_0, whichever object was signalled last.
    EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, kDeadlineMs), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // satisfied, so reset
    // a is a manual-reset event, so the satisfied wait leaves it signalled while b is reset.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjects, WaitsAcrossThreadsForAnyOfThem) {
    Handle a(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    const HANDLE set[] = {a, b};
    std::thread setter([&] {
        Sleep(20);
        SetEvent(b);
    });
    // a is not set at any point, so the index must be that of b.
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, kDeadlineMs), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(WaitForMultipleObjects, RefusesBadCountsAndHandles) {
    Handle a(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // One element more than the limit. Repeating a single handle is enough, since the calls differ
    // only in the count.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : many) h = a;
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Exactly the limit is accepted, and with all entries signalled the lowest index is returned.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);

    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE withBad[] = {a, closed};
    SetLastError(0);
    // The invalid second handle fails the whole call, although the first object is signalled and
    // could have satisfied it.
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// A closed handle's value may be given to the next object on Windows, so only the stand-in, which never
// reuses one, tests a closed handle (StandInHandleTest.cpp).
TEST(Handles, NullOrMadeUpHandlesAreInvalid) {
    struct Case {
        const char* what;
        HANDLE handle;
    } cases[] = {{"null", nullptr}, {"made up", reinterpret_cast<HANDLE>(uintptr_t(0x7654320))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each call so that the error checked cannot be left over from the one
        // before.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(c.handle));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(c.handle));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST(Handles, OperationsOnTheWrongKindOfObjectFail) {
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLastError(0);
    // The handle is valid but names a mutex; the error is the same as for a handle that names
    // nothing.
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    const LARGE_INTEGER due = Relative(0);
    SetLastError(0);
    EXPECT_FALSE(SetWaitableTimer(event, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// Stays in the wait until the test opens the gate, so the test can look at a thread known to be
// running. The parameter points to an array owned by the test, which must outlive the thread.
DWORD WINAPI GatedRoutine(LPVOID parameter) {
    auto* gate = static_cast<HANDLE*>(parameter);
    WaitForSingleObject(gate[0], kDeadlineMs);
    return 42;
}

TEST(Thread, HandleIsSignalledWhenTheRoutineReturns) {
    Handle gate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE parameter[] = {gate};
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, GatedRoutine, parameter, 0, &id));
    ASSERT_NE(thread.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // STILL_ACTIVE is the exit code reported while the gate keeps the routine from returning.
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(gate);
    EXPECT_EQ(WaitForSingleObject(thread, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
}

// Shared between the test, which supplies done, and the thread, which fills in id.
struct ThreadReport {
    DWORD id = 0;
    HANDLE done = nullptr;
};

DWORD WINAPI ReportingRoutine(LPVOID parameter) {
    auto* report = static_cast<ThreadReport*>(parameter);
    // Leaves the test time to close the thread's handle while the routine is still running.
    Sleep(20);
    report->id = GetCurrentThreadId();
    // Signalled only after id is written, so the test, once woken, reads the finished value.
    SetEvent(report->done);
    return 0;
}

TEST(Thread, ClosingTheHandleOfARunningThreadLetsItRunOn) {
    Handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ThreadReport report;
    report.done = done;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReportingRoutine, &report, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    // With the thread's handle closed, the event is the only way left to learn that the routine
    // went on. It also keeps report alive until the thread's last use of it.
    ASSERT_EQ(WaitForSingleObject(done, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(report.id, id);  // the identifier CreateThread gave is the thread's own
}

TEST(Thread, IdentifiersDifferBetweenThreadsAndStayPerThread) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = 0;
    // Both threads exist at the moment the identifier is taken, so the two must differ; join makes
    // the written value visible here.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

}  // namespace

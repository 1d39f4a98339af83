// The wait machinery: WaitForSingleObject, WaitForMultipleObjects and the waits built on them.
#include "kernel_internal.h"

#include <algorithm>
#include <condition_variable>

namespace platform {

namespace {
constexpr DWORD kWaitPending = 0xFFFFFFFF;
}

// One waiting thread, on its own stack while it waits.
struct CWaitBlock {
    DWORD threadId = 0;
    DWORD count = 0;
    CWaitableObject* const* objects = nullptr;
    CWaitableObject* extra = nullptr;
    bool waitAll = false;
    DWORD result = kWaitPending;
    std::condition_variable wake;
};

namespace {

// Satisfies the block if its objects allow it now, recording the result. Wait lock held.
bool TrySatisfy(CWaitBlock& block) {
    if (block.result != kWaitPending)
        return true;
    if (block.waitAll && block.count > 0) {
        bool all = true;
        for (DWORD i = 0; i < block.count && all; ++i) all = block.objects[i]->IsSignalledFor(block.threadId);
        if (all) {
            bool abandoned = false;
            for (DWORD i = 0; i < block.count; ++i) abandoned |= block.objects[i]->Satisfy(block.threadId);
            block.result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
            return true;
        }
    } else {
        for (DWORD i = 0; i < block.count; ++i) {
            if (block.objects[i]->IsSignalledFor(block.threadId)) {
                const bool abandoned = block.objects[i]->Satisfy(block.threadId);
                block.result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                return true;
            }
        }
    }
    if (block.extra != nullptr && block.extra->IsSignalledFor(block.threadId)) {
        block.extra->Satisfy(block.threadId);
        block.result = WAIT_OBJECT_0 + block.count;
        return true;
    }
    return false;
}

// Lets the timers among the block's objects turn a passed due time into their signalled state, handing
// each one first to the threads that were waiting for it already. Wait lock held.
void AdvanceTimers(CWaitBlock& block, CMonotonicTime now) {
    for (DWORD i = 0; i < block.count; ++i) {
        if (block.objects[i]->Advance(now))
            WakeWaitersLocked(*block.objects[i]);
    }
    if (block.extra != nullptr && block.extra->Advance(now))
        WakeWaitersLocked(*block.extra);
}

CMonotonicTime NextWake(const CWaitBlock& block, CMonotonicTime deadline) {
    CMonotonicTime wake = deadline;
    CMonotonicTime due;
    for (DWORD i = 0; i < block.count; ++i) {
        if (block.objects[i]->NextDueTime(&due))
            wake = std::min(wake, due);
    }
    if (block.extra != nullptr && block.extra->NextDueTime(&due))
        wake = std::min(wake, due);
    return wake;
}

}  // namespace

std::mutex& WaitLock() {
    // Never destroyed: threads that outlive main may still signal objects.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void WakeWaitersLocked(CWaitableObject& object, bool dueTimeMoved) {
    for (CWaitBlock* block : object.m_waiters) {
        if (block->result != kWaitPending)
            continue;
        if (TrySatisfy(*block) || dueTimeMoved)
            block->wake.notify_one();
    }
}

DWORD WaitForObjects(DWORD count, CWaitableObject* const* objects, bool waitAll, DWORD milliseconds,
                     CWaitableObject* extra) {
    WatchThreadExit();
    CWaitBlock block;
    block.threadId = GetCurrentThreadId();
    block.count = count;
    block.objects = objects;
    block.extra = extra;
    block.waitAll = waitAll;

    std::unique_lock<std::mutex> hold(WaitLock());
    CMonotonicTime now = CMonotonicClock::now();
    AdvanceTimers(block, now);
    if (TrySatisfy(block) || milliseconds == 0)
        return block.result == kWaitPending ? WAIT_TIMEOUT : block.result;

    auto enlist = [&block](CWaitableObject& object) { object.m_waiters.push_back(&block); };
    auto withdraw = [&block](CWaitableObject& object) {
        auto& waiters = object.m_waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), &block), waiters.end());
    };
    const CMonotonicTime deadline =
        milliseconds == INFINITE ? CMonotonicTime::max() : now + std::chrono::milliseconds(milliseconds);
    for (DWORD i = 0; i < count; ++i) enlist(*objects[i]);
    if (extra != nullptr)
        enlist(*extra);

    while (block.result == kWaitPending) {
        const CMonotonicTime wake = NextWake(block, deadline);
        if (wake == CMonotonicTime::max())
            block.wake.wait(hold);
        else
            block.wake.wait_until(hold, wake);
        if (block.result != kWaitPending)
            break;
        now = CMonotonicClock::now();
        AdvanceTimers(block, now);
        if (TrySatisfy(block) || now >= deadline)
            break;
    }

    for (DWORD i = 0; i < count; ++i) withdraw(*objects[i]);
    if (extra != nullptr)
        withdraw(*extra);
    return block.result == kWaitPending ? WAIT_TIMEOUT : block.result;
}

DWORD WaitForHandlesOrObject(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                             CWaitableObject* extra) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && extra == nullptr) ||
        (count != 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The references keep the objects alive through the wait, even if another thread closes a handle.
    std::shared_ptr<CKernelObject> references[MAXIMUM_WAIT_OBJECTS];
    CWaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        references[i] = ReferenceHandle(handles[i]);
        objects[i] = dynamic_cast<CWaitableObject*>(references[i].get());
        if (objects[i] == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of a set that names one object twice is refused, as on Windows.
        if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    return WaitForObjects(count, objects, waitAll != FALSE, milliseconds, extra);
}

}  // namespace platform

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return platform::WaitForHandlesOrObject(1, &handle, FALSE, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return platform::WaitForHandlesOrObject(count, handles, waitAll, milliseconds, nullptr);
}

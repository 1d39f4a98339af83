// The wait machinery: WaitForSingleObject, WaitForMultipleObjects and the waits built on them.
#include "kernel_internal.h"

#include <algorithm>
#include <condition_variable>

namespace platform {

namespace {
constexpr DWORD kWaitPending = 0xFFFFFFFF;
}

// What one thread waits for, and the result once a signal has satisfied it.
struct CWaitRequest {
    DWORD threadId = 0;
    DWORD count = 0;
    CWaitableObject* const* objects = nullptr;
    CWaitableObject* extra = nullptr;
    bool waitAll = false;
    DWORD result = kWaitPending;
};

// A thread that sleeps in its wait, on its own stack meanwhile; only waits that cannot end at once have one.
struct CWaitBlock : CWaitRequest {
    explicit CWaitBlock(const CWaitRequest& request) : CWaitRequest(request) {}
    std::condition_variable wake;
};

namespace {

// Satisfies the block if its objects allow it now, recording the result. Wait lock held.
bool TrySatisfy(CWaitRequest& block) {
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

void Advance(CWaitableObject& object, CMonotonicTime* now, bool* haveNow) {
    CMonotonicTime due;
    if (!object.NextDueTime(&due))
        return;
    if (!*haveNow) {
        *now = CMonotonicClock::now();
        *haveNow = true;
    }
    if (object.Advance(*now))
        WakeWaitersLocked(object);
}

// Lets the timers among the request's objects turn a passed due time into their signalled state, handing
// each one first to the threads that were waiting for it already. The clock is read only when a timer is
// armed. Wait lock held.
void AdvanceTimers(CWaitRequest& request) {
    CMonotonicTime now;
    bool haveNow = false;
    for (DWORD i = 0; i < request.count; ++i) Advance(*request.objects[i], &now, &haveNow);
    if (request.extra != nullptr)
        Advance(*request.extra, &now, &haveNow);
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
    CWaitRequest request;
    request.threadId = GetCurrentThreadId();
    request.count = count;
    request.objects = objects;
    request.extra = extra;
    request.waitAll = waitAll;

    std::unique_lock<std::mutex> hold(WaitLock());
    AdvanceTimers(request);
    if (TrySatisfy(request) || milliseconds == 0)
        return request.result == kWaitPending ? WAIT_TIMEOUT : request.result;

    CWaitBlock block(request);
    const CMonotonicTime now = CMonotonicClock::now();

    auto withdraw = [&block](CWaitableObject& object) {
        auto& waiters = object.m_waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), &block), waiters.end());
    };
    const CMonotonicTime deadline =
        milliseconds == INFINITE ? CMonotonicTime::max() : now + std::chrono::milliseconds(milliseconds);
    try {
        for (DWORD i = 0; i < count; ++i) objects[i]->m_waiters.push_back(&block);
        if (extra != nullptr)
            extra->m_waiters.push_back(&block);
    } catch (...) {
        for (DWORD i = 0; i < count; ++i) withdraw(*objects[i]);
        if (extra != nullptr)
            withdraw(*extra);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }

    while (block.result == kWaitPending) {
        const CMonotonicTime wake = NextWake(block, deadline);
        if (wake == CMonotonicTime::max())
            block.wake.wait(hold);
        else
            block.wake.wait_until(hold, wake);
        if (block.result != kWaitPending)
            break;
        AdvanceTimers(block);
        if (TrySatisfy(block) || CMonotonicClock::now() >= deadline)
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
        objects[i] = references[i] == nullptr ? nullptr : references[i]->AsWaitable();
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

// The pump tests up to 64 handles this way on every call: a table look-up and a flag test under the lock.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const std::shared_ptr<platform::CKernelObject> reference = platform::ReferenceHandle(handle);
    platform::CWaitableObject* object = reference == nullptr ? nullptr : reference->AsWaitable();
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return platform::WaitForObjects(1, &object, false, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return platform::WaitForHandlesOrObject(count, handles, waitAll, milliseconds, nullptr);
}

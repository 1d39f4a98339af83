#include <net/ServerLock.h>

void CServerLockGuard::Release() {
    if (mutex == nullptr)
        return;
    ReleaseMutex(mutex);
    mutex = nullptr;
}

DWORD CServerLock::Create() {
    std::lock_guard<std::mutex> hold(createMutex);
    if (gate == nullptr) {
        gate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        if (gate == nullptr)
            return GetLastError();
    }
    if (timer == nullptr) {
        timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
        if (timer == nullptr)
            return GetLastError();
    }
    if (mutex == nullptr) {
        mutex = CreateMutexA(nullptr, FALSE, nullptr);
        if (mutex == nullptr)
            return GetLastError();
    }
    return 0;
}

DWORD CServerLock::AcquirePriority(CServerLockGuard& guard) {
    const DWORD created = Create();
    if (created != 0)
        return created;
    // Gate first, so that a pump coming back from its call stops there instead of at the mutex; then the
    // timer, which ends a pump's wait at once (one 100-ns unit, relative).
    if (!ResetEvent(gate))
        return GetLastError();
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = -1;
    if (!SetWaitableTimer(timer, &dueTime, 0, nullptr, nullptr, FALSE) ||
        WaitForSingleObject(mutex, INFINITE) == WAIT_FAILED) {
        // A gate left closed would hold the pump back for good.
        const DWORD error = GetLastError();
        SetEvent(gate);
        return error;
    }
    if (!SetEvent(gate)) {
        const DWORD error = GetLastError();
        ReleaseMutex(mutex);
        return error;
    }
    guard.Release();
    guard.mutex = mutex;
    return 0;
}

DWORD CServerLock::AcquireForPump(CServerLockGuard& guard) {
    const DWORD created = Create();
    if (created != 0)
        return created;
    if (WaitForSingleObject(gate, INFINITE) == WAIT_FAILED)
        return GetLastError();
    if (WaitForSingleObject(mutex, INFINITE) == WAIT_FAILED)
        return GetLastError();
    guard.Release();
    guard.mutex = mutex;
    return 0;
}

void CServerLock::Close() {
    std::lock_guard<std::mutex> hold(createMutex);
    if (gate != nullptr)
        CloseHandle(gate);
    if (timer != nullptr)
        CloseHandle(timer);
    if (mutex != nullptr)
        CloseHandle(mutex);
    gate = timer = mutex = nullptr;
}

// The server lock: one mutex that the event pump holds through each call, including its blocking wait,
// and a second way in for every other caller that wakes the pump and keeps it from taking the lock back
// first (a gate event closed while the caller waits, and the pump's wait-index-0 timer signalled).
#pragma once

#include <platform/kernel.h>

#include <mutex>

class CServerLock;

// Scoped holder of the lock: releases what it acquired on every path out of its scope.
class CServerLockGuard {
  public:
    CServerLockGuard() = default;
    ~CServerLockGuard() { Release(); }
    CServerLockGuard(const CServerLockGuard&) = delete;
    CServerLockGuard& operator=(const CServerLockGuard&) = delete;

    bool Holds() const { return mutex != nullptr; }
    // Releases the mutex it holds; a guard that holds nothing is left as it is.
    void Release();

  private:
    friend class CServerLock;
    HANDLE mutex = nullptr;
};

class CServerLock {
  public:
    CServerLock() = default;
    ~CServerLock() { Close(); }
    CServerLock(const CServerLock&) = delete;
    CServerLock& operator=(const CServerLock&) = delete;

    // Creates what is still missing of gate, timer and mutex, in that order; 0 or the Win32 error of the
    // creation that failed (the objects created already stay).
    DWORD Create();
    // For every caller but the pump: wakes a waiting pump and gets in before it takes the lock again.
    // 0 with `guard` holding the mutex, or a Win32 error with `guard` holding nothing.
    DWORD AcquirePriority(CServerLockGuard& guard);
    // For the pump alone: waits at the gate, then for the mutex.
    DWORD AcquireForPump(CServerLockGuard& guard);
    // Closes the three handles; the server's destructor calls it once no one uses the lock any more.
    void Close();

    // The auto-reset timer that the pump waits on as wait index 0; null before the first acquisition.
    HANDLE Timer() const { return timer; }

  private:
    HANDLE mutex = nullptr;
    HANDLE timer = nullptr;
    HANDLE gate = nullptr;
    // The first acquisitions may come from the worker and the UI thread at once: creation is serialised
    // so that both end up with the same three objects.
    std::mutex createMutex;
};

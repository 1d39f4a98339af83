// Threads, their identifiers and exit codes; Sleep and GetTickCount.
#include "kernel_internal.h"

#include <platform/testing.h>

#include <pthread.h>

#include <atomic>
#include <new>
#include <thread>

namespace platform {
namespace {

std::atomic<DWORD> g_lastThreadId{0};
thread_local DWORD t_threadId = 0;

DWORD NewThreadId() {
    // Multiples of 4 as on Windows, never 0.
    return g_lastThreadId.fetch_add(4, std::memory_order_relaxed) + 4;
}

// A thread's kernel object: signalled once its routine has returned.
class CThreadObject : public CWaitableObject {
  public:
    explicit CThreadObject(DWORD id) : CWaitableObject(EObjectType::Thread), m_id(id) {}

    bool IsSignalledFor(DWORD) const override { return m_finished; }

    DWORD Id() const { return m_id; }
    // Wait lock held.
    DWORD ExitCode() const { return m_finished ? m_exitCode : DWORD(STILL_ACTIVE); }

    void Finish(DWORD exitCode) {
        ChangeWaitableState(*this, [&] {
            m_exitCode = exitCode;
            m_finished = true;
        });
    }

  private:
    const DWORD m_id;
    bool m_finished = false;  // wait lock held
    DWORD m_exitCode = 0;
};

struct CThreadStart {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::shared_ptr<CThreadObject> thread;
};

// The exit code Windows gives a thread that an unhandled C++ exception ended.
constexpr DWORD kUnhandledCppException = 0xE06D7363;

void* ThreadEntry(void* argument) {
    std::unique_ptr<CThreadStart> start(static_cast<CThreadStart*>(argument));
    t_threadId = start->thread->Id();
    DWORD exitCode;
    try {
        exitCode = start->routine(start->parameter);
    } catch (...) {
        exitCode = kUnhandledCppException;
    }
    // As on Windows: the thread's mutexes are abandoned before its object becomes signalled.
    AbandonMutexesOf(t_threadId);
    start->thread->Finish(exitCode);
    return nullptr;
}

std::atomic<DWORD> g_tickOffset{0};

}  // namespace
}  // namespace platform

using namespace platform;

DWORD GetCurrentThreadId() {
    if (t_threadId == 0)
        t_threadId = NewThreadId();
    return t_threadId;
}

// Creation flags (a suspended start) are not supported. The stack is the larger of the one asked for and
// the system's default.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    if (startAddress == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = NewObject<CThreadObject>(NewThreadId());
    std::unique_ptr<CThreadStart> start(
        thread == nullptr ? nullptr : new (std::nothrow) CThreadStart{startAddress, parameter, thread});
    HANDLE handle = InsertHandle(thread);
    if (start == nullptr || handle == nullptr) {
        RemoveHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        RemoveHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    size_t defaultStack = 0;
    if (stackSize != 0 && pthread_attr_getstacksize(&attributes, &defaultStack) == 0 &&
        stackSize > defaultStack)
        pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t posixThread;
    const int error = pthread_create(&posixThread, &attributes, ThreadEntry, start.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        RemoveHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    start.release();  // the new thread owns it now
    if (threadId != nullptr)
        *threadId = thread->Id();
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = ReferenceHandleAs<CThreadObject>(handle, EObjectType::Thread);
    if (thread == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(WaitLock());
    *exitCode = thread->ExitCode();
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The monotonic clock counts from the system's start, as Windows' tick count does.
DWORD GetTickCount() {
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::milliseconds>(CMonotonicClock::now().time_since_epoch());
    return DWORD(uint64_t(sinceStart.count())) + g_tickOffset.load(std::memory_order_relaxed);
}

void PlatformTestSetTickOffset(DWORD offset) {
    g_tickOffset.store(offset, std::memory_order_relaxed);
}

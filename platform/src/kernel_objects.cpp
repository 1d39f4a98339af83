// Events, mutexes and waitable timers, and CloseHandle.
#include "kernel_internal.h"

#include <algorithm>

namespace platform {

void CEventObject::Set() {
    ChangeWaitableState(*this, [this] { m_signalled = true; });
}

void CEventObject::Reset() {
    std::lock_guard<std::mutex> hold(WaitLock());
    m_signalled = false;
}

bool CEventObject::Satisfy(DWORD) {
    if (!m_manualReset)
        m_signalled = false;
    return false;
}

namespace {

class CMutexObject;

// Every mutex, so that a thread's end can find those it still owns. Wait lock held; never destroyed.
std::vector<CMutexObject*>& Mutexes() {
    static auto* mutexes = new std::vector<CMutexObject*>;
    return *mutexes;
}

// A mutex owned by one thread at a time, which may take it again (each take needs its release).
class CMutexObject : public CWaitableObject {
  public:
    explicit CMutexObject(DWORD owner)
        : CWaitableObject(EObjectType::Mutex), m_owner(owner), m_count(owner ? 1 : 0) {
        std::lock_guard<std::mutex> hold(WaitLock());
        Mutexes().push_back(this);
    }
    ~CMutexObject() override {
        std::lock_guard<std::mutex> hold(WaitLock());
        auto& all = Mutexes();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    bool IsSignalledFor(DWORD threadId) const override { return m_owner == 0 || m_owner == threadId; }

    bool Satisfy(DWORD threadId) override {
        m_owner = threadId;
        ++m_count;
        const bool abandoned = m_abandoned;
        m_abandoned = false;
        return abandoned;
    }

    // Wait lock held.
    DWORD Release(DWORD threadId) {
        if (m_owner != threadId || m_count == 0)
            return ERROR_NOT_OWNER;
        if (--m_count == 0) {
            m_owner = 0;
            WakeWaitersLocked(*this);
        }
        return ERROR_SUCCESS;
    }

    // Wait lock held.
    void AbandonIfOwnedBy(DWORD threadId) {
        if (m_owner != threadId || threadId == 0)
            return;
        m_owner = 0;
        m_count = 0;
        m_abandoned = true;
        WakeWaitersLocked(*this);
    }

  private:
    DWORD m_owner;
    DWORD m_count;
    bool m_abandoned = false;
};

// A timer that becomes signalled at its due time and, with a period, again after every period. Nothing
// runs at the due time: waiters wake then by themselves, and a test finds the time passed.
class CTimerObject : public CWaitableObject {
  public:
    explicit CTimerObject(bool manualReset)
        : CWaitableObject(EObjectType::Timer), m_manualReset(manualReset) {}

    bool IsSignalledFor(DWORD) const override { return m_signalled; }

    bool Satisfy(DWORD) override {
        if (!m_manualReset)
            m_signalled = false;
        return false;
    }

    bool Advance(CMonotonicTime now) override {
        if (!m_active || now < m_due)
            return false;
        m_signalled = true;
        if (m_period.count() == 0) {
            m_active = false;
        } else {
            // Periods that passed unobserved coalesce into this one signal.
            const auto late = now - m_due;
            m_due += m_period * (late / m_period + 1);
        }
        return true;
    }

    bool NextDueTime(CMonotonicTime* due) const override {
        if (!m_active)
            return false;
        *due = m_due;
        return true;
    }

    // Wait lock held.
    void Arm(CMonotonicTime due, std::chrono::milliseconds period) {
        m_signalled = false;
        m_active = true;
        m_due = due;
        m_period = period;
        WakeWaitersLocked(*this, true);
    }

    // Wait lock held.
    void Cancel() { m_active = false; }

  private:
    const bool m_manualReset;
    bool m_signalled = false;
    bool m_active = false;
    CMonotonicTime m_due;
    std::chrono::milliseconds m_period{0};
};

// Abandons the thread's mutexes when a thread that has waited (or created an owned mutex) ends.
struct CThreadExitWatch {
    ~CThreadExitWatch() { AbandonMutexesOf(GetCurrentThreadId()); }
};
thread_local CThreadExitWatch t_exitWatch;

HANDLE Publish(std::shared_ptr<CKernelObject> object) {
    HANDLE handle = InsertHandle(std::move(object));
    SetLastError(handle == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS);
    return handle;
}

// Named objects are not supported: every object of this platform is process-local and unnamed.
bool RefuseName(LPCSTR name) {
    if (name == nullptr)
        return false;
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
}

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle, EObjectType type) {
    std::shared_ptr<T> object = ReferenceHandleAs<T>(handle, type);
    if (object == nullptr)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// 100-ns units between 1 January 1601 and 1 January 1970.
constexpr LONGLONG kFileTimeOfUnixEpoch = 116444736000000000LL;

// A due time as SetWaitableTimer takes it: negative relative, positive absolute (a FILETIME in UTC). Times
// beyond a century are taken as a century, which keeps the arithmetic in range.
CMonotonicTime DueTimeOf(LONGLONG dueTime) {
    constexpr LONGLONG kCentury = 100LL * 365 * 24 * 3600 * 10000000;
    const CMonotonicTime now = CMonotonicClock::now();
    LONGLONG relative;
    if (dueTime < 0) {
        relative = dueTime < -kCentury ? kCentury : -dueTime;
    } else {
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        relative = dueTime - (kFileTimeOfUnixEpoch + sinceEpoch.count() / 100);
        relative = std::clamp<LONGLONG>(relative, 0, kCentury);
    }
    return now + std::chrono::nanoseconds(relative * 100);
}

}  // namespace

void AbandonMutexesOf(DWORD threadId) {
    std::lock_guard<std::mutex> hold(WaitLock());
    for (CMutexObject* mutex : Mutexes()) mutex->AbandonIfOwnedBy(threadId);
}

void WatchThreadExit() {
    // Naming the thread-local object constructs it, which registers its destructor for this thread's end.
    (void)&t_exitWatch;
}

}  // namespace platform

using namespace platform;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (RefuseName(name))
        return nullptr;
    DWORD owner = 0;
    if (initialOwner) {
        owner = GetCurrentThreadId();
        WatchThreadExit();
    }
    return Publish(NewObject<CMutexObject>(owner));
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = Lookup<CMutexObject>(handle, EObjectType::Mutex);
    if (mutex == nullptr)
        return FALSE;
    DWORD error;
    {
        std::lock_guard<std::mutex> hold(WaitLock());
        error = mutex->Release(GetCurrentThreadId());
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (RefuseName(name))
        return nullptr;
    return Publish(NewObject<CEventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle) {
    auto event = Lookup<CEventObject>(handle, EObjectType::Event);
    if (event == nullptr)
        return FALSE;
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = Lookup<CEventObject>(handle, EObjectType::Event);
    if (event == nullptr)
        return FALSE;
    event->Reset();
    return TRUE;
}

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name) {
    if (RefuseName(name))
        return nullptr;
    return Publish(NewObject<CTimerObject>(manualReset != FALSE));
}

// The completion routine would run only in an alertable wait, which this platform does not offer, so it is
// never called; `resume` (waking a sleeping machine) does not apply.
BOOL SetWaitableTimer(HANDLE handle, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE, LPVOID,
                      BOOL) {
    auto timer = Lookup<CTimerObject>(handle, EObjectType::Timer);
    if (timer == nullptr)
        return FALSE;
    if (dueTime == nullptr || period < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const CMonotonicTime due = DueTimeOf(dueTime->QuadPart);
    std::lock_guard<std::mutex> hold(WaitLock());
    timer->Arm(due, std::chrono::milliseconds(period));
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE handle) {
    auto timer = Lookup<CTimerObject>(handle, EObjectType::Timer);
    if (timer == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> hold(WaitLock());
    timer->Cancel();
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    if (!RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Kernel objects inside the platform library: the handle table and the one wait machinery that every
// waitable object shares (events, mutexes, timers, threads, and whatever else the library adds, such as a
// thread's message queue).
//
// How a wait works. Every signalled state is read and changed with the wait lock held. A thread that waits
// registers a wait block with each object it waits for and sleeps on the block's own condition variable.
// A change that can make an object signalled runs under the lock and then hands the object to the blocks
// waiting for it, in the order they began, as the Windows kernel does: each block that can now be satisfied
// is satisfied on its waiter's behalf (an auto-reset object resets, a mutex passes to the waiting thread)
// and its thread is woken. A thread therefore never misses a signal that happened while it was waiting, and
// testing an object with a zero time-out is a lock and a flag test, never a system call.
//
// Waiting for handles or for a condition of your own (as MsgWaitForMultipleObjects waits for handles or
// for input in the thread's message queue):
//   1. Derive the condition's object from CWaitableObject: IsSignalledFor reads the state, Satisfy consumes
//      it when a wait ends because of it (or does nothing, if the state is consumed elsewhere).
//   2. Change that state only inside ChangeWaitableState(object, change), which runs `change` under the wait
//      lock and then wakes the waiters that the change satisfies.
//   3. Wait with WaitForHandlesOrObject(count, handles, waitAll, ms, &object); it returns
//      WAIT_OBJECT_0 + count when the extra object ended the wait.
// IsSignalledFor, Satisfy and `change` run with the wait lock held: they must not wait, call into the wait
// machinery or take a lock that anyone holds while calling it.
#pragma once

#include <platform/kernel.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

using CMonotonicClock = std::chrono::steady_clock;
using CMonotonicTime = CMonotonicClock::time_point;

enum class EObjectType { Event, Mutex, Timer, Thread, Socket, Other };

// Anything a handle can name. The table holds one reference; calls that use an object hold their own, so
// an object that is closed while another thread uses it lives until that use ends.
class CWaitableObject;

class CKernelObject {
  public:
    explicit CKernelObject(EObjectType type) : m_type(type) {}
    virtual ~CKernelObject() = default;
    CKernelObject(const CKernelObject&) = delete;
    CKernelObject& operator=(const CKernelObject&) = delete;

    EObjectType Type() const { return m_type; }
    // Runs once, when the object's handle has been closed (the object may live on a little longer).
    virtual void OnHandleClosed() {}
    // The object as something to wait for, or null (a socket).
    virtual CWaitableObject* AsWaitable() { return nullptr; }

  private:
    const EObjectType m_type;
};

struct CWaitBlock;

class CWaitableObject : public CKernelObject {
  public:
    using CKernelObject::CKernelObject;
    CWaitableObject* AsWaitable() override { return this; }

    // Whether a wait by thread `threadId` would be satisfied now. Wait lock held.
    virtual bool IsSignalledFor(DWORD threadId) const = 0;
    // Ends a wait of `threadId` that this object satisfied; returns true when the wait takes over an
    // abandoned mutex. Wait lock held.
    virtual bool Satisfy(DWORD threadId) { return false; }
    // A timer turns a due time that has passed into its signalled state here and returns true when it did.
    // Wait lock held.
    virtual bool Advance(CMonotonicTime now) { return false; }
    // The time at which the object will become signalled by itself, if it has one. Wait lock held.
    virtual bool NextDueTime(CMonotonicTime* due) const { return false; }

  private:
    friend void WakeWaitersLocked(CWaitableObject& object, bool dueTimeMoved);
    friend DWORD WaitForObjects(DWORD count, CWaitableObject* const* objects, bool waitAll,
                                DWORD milliseconds, CWaitableObject* extra);
    std::vector<CWaitBlock*> m_waiters;  // wait lock held
};

// The lock under which every signalled state lives.
std::mutex& WaitLock();

// Satisfies, in the order they began, the waits on `object` that its present state allows; with
// `dueTimeMoved` every waiter wakes to look at the object's new due time. Wait lock held.
void WakeWaitersLocked(CWaitableObject& object, bool dueTimeMoved = false);

// Runs `change` with the wait lock held and then wakes the waiters that the change satisfies.
template <class Change>
void ChangeWaitableState(CWaitableObject& object, Change&& change) {
    std::lock_guard<std::mutex> hold(WaitLock());
    change();
    WakeWaitersLocked(object);
}

// Waits for any (or, with `waitAll`, every) one of `count` objects, and besides for `extra` when it is not
// null, for at most `milliseconds` (INFINITE: no limit, 0: just a test). Returns WAIT_OBJECT_0 + i (the
// lowest signalled index, which the wait has satisfied), WAIT_OBJECT_0 + count for `extra`, WAIT_ABANDONED_0
// + i, or WAIT_TIMEOUT. `count` may be 0 when `extra` is given. The caller keeps the objects alive.
DWORD WaitForObjects(DWORD count, CWaitableObject* const* objects, bool waitAll, DWORD milliseconds,
                     CWaitableObject* extra);

// WaitForMultipleObjects on handles, with an extra object as above. Sets the last error and returns
// WAIT_FAILED for a bad handle (ERROR_INVALID_HANDLE) or count (ERROR_INVALID_PARAMETER).
DWORD WaitForHandlesOrObject(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                             CWaitableObject* extra);

// Allocates an object; null instead of an exception when memory runs out.
template <class T, class... Args>
std::shared_ptr<T> NewObject(Args&&... args) noexcept {
    try {
        return std::make_shared<T>(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

// Handle table. Handle values are multiples of 4, never 0 and never reused, so a closed or made-up handle
// is found to be invalid instead of naming another object.
// Null when memory runs out (or `object` is null).
HANDLE InsertHandle(std::shared_ptr<CKernelObject> object);
std::shared_ptr<CKernelObject> ReferenceHandle(HANDLE handle);
// Removes the handle and runs the object's OnHandleClosed; false when the handle names nothing.
bool RemoveHandle(HANDLE handle);
// Every handle of one type, for closing them all at once.
std::vector<HANDLE> HandlesOfType(EObjectType type);

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, EObjectType type) {
    std::shared_ptr<CKernelObject> object = ReferenceHandle(handle);
    if (object == nullptr || object->Type() != type)
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

// An event object; a WSAEVENT is a manual-reset one.
class CEventObject : public CWaitableObject {
  public:
    CEventObject(bool manualReset, bool signalled)
        : CWaitableObject(EObjectType::Event), m_manualReset(manualReset), m_signalled(signalled) {}

    void Set();
    void Reset();

    bool IsSignalledFor(DWORD) const override { return m_signalled; }
    bool Satisfy(DWORD) override;

  private:
    const bool m_manualReset;
    bool m_signalled;  // wait lock held
};

// Releases the mutexes that thread `threadId` still owns, as abandoned: called when a thread ends.
void AbandonMutexesOf(DWORD threadId);
// Makes sure that the calling thread's mutexes are abandoned when it ends, however it was started.
void WatchThreadExit();

}  // namespace platform

// Posting and retrieving messages: PostMessage, PostThreadMessage, PeekMessage, GetMessage and
// DispatchMessage, and the waits for a thread's input (WaitMessage, MsgWaitForMultipleObjects).
#include <platform/winuser.h>

#include <mutex>

#include "out_of_memory.h"
#include "window_internal.h"

using platform::CallProcedure;
using platform::CThreadQueue;
using platform::CurrentQueue;
using platform::CWindow;
using platform::FindWindowLocked;
using platform::HandleSentMessages;
using platform::IsFilterWindowValid;
using platform::Manager;
using platform::PostTo;
using platform::TakePosted;
using platform::WaitForQueue;
using platform::WaitLock;

// A null window posts to the calling thread's own queue; any other handle is looked up and the
// message goes to the queue of that window's thread. The time stamp is taken before the lock, and
// the cursor position is left at 0,0.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        MSG msg{window, message, wParam, lParam, GetTickCount(), {0, 0}};
        if (window == nullptr) {
            CThreadQueue& self = CurrentQueue();
            std::lock_guard<std::mutex> hold(WaitLock());
            return PostTo(self, msg);
        }
        // Lookup and post share one hold of the lock, so the window pointer is not used after the
        // lock is let go.
        std::lock_guard<std::mutex> hold(WaitLock());
        CWindow* w = FindWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return PostTo(*w->queue, msg);
    });
}

// The message carries a null window, so DispatchMessageA returns 0 for it without calling a
// procedure; the receiving loop has to handle it itself. A thread without an entry in the queue
// table is refused with ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        MSG msg{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}};
        std::lock_guard<std::mutex> hold(WaitLock());
        auto& queues = Manager().queues;
        auto it = queues.find(threadId);
        if (it == queues.end()) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        return PostTo(*it->second, msg);
    });
}

// Quitting is a flag and a code on the calling thread's queue, not an entry in m_posted, though it
// counts as a posted arrival. A second call before the flag is consumed replaces the exit code.
void PostQuitMessage(int exitCode) {
    FailOnOutOfMemory(0, [&] {
        CThreadQueue& self = CurrentQueue();
        std::lock_guard<std::mutex> hold(WaitLock());
        self.m_quit = true;
        self.m_quitCode = exitCode;
        ++self.m_postedArrivals;
        self.CountContentsLocked();
        return 0;
    });
}

// FALSE means either that no message matched or that the call failed. Of `remove` only the
// PM_REMOVE bit is looked at.
BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        CThreadQueue& self = CurrentQueue();
        if (message == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Sent messages run first because their window procedures may destroy the filter window;
        // it is therefore validated only afterwards.
        HandleSentMessages(self);
        if (!IsFilterWindowValid(self, window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return TakePosted(self, message, window, filterMin, filterMax, (remove & PM_REMOVE) != 0);
    });
}

// Returns TRUE for a message, FALSE for WM_QUIT and -1 for an error, so a caller that tests only
// for nonzero takes an error for a message.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    return FailOnOutOfMemory<BOOL>(-1, [&]() -> BOOL {
        CThreadQueue& self = CurrentQueue();
        if (message == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        // The wait gets the same window and range as TakePosted below, so that sleeping and
        // retrieving agree on which posted messages count. Sent messages are in the mask because
        // this thread must wake to handle them.
        CThreadQueue::Wait wait;
        wait.mask = QS_SENDMESSAGE | QS_POSTMESSAGE;
        wait.window = window;
        wait.filterMin = filterMin;
        wait.filterMax = filterMax;
        for (;;) {
            HandleSentMessages(self);
            if (!IsFilterWindowValid(self, window)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            }
            if (TakePosted(self, message, window, filterMin, filterMax, true))
                return message->message == WM_QUIT ? FALSE : TRUE;
            // The result is not needed: whatever ended the wait, the next round handles sent
            // messages, validates the window again and tries to take a message. A window that
            // disappears during the wait thus ends the call with -1.
            WaitForQueue(self, wait, 0, nullptr, FALSE, INFINITE);
        }
    });
}

// Calls the window's procedure directly on the calling thread, which must be the one that owns the
// window. A result of 0 may come from the procedure or mean that nothing was called.
LRESULT DispatchMessageA(const MSG* message) {
    return FailOnOutOfMemory<LRESULT>(0, [&]() -> LRESULT {
        if (message == nullptr || message->hwnd == nullptr)
            return 0;
        WNDPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            CWindow* w = FindWindowLocked(message->hwnd);
            if (w == nullptr) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            if (w->threadId != GetCurrentThreadId()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
            // The procedure is copied out and called after the lock is released. It may post
            // messages or wait, which takes the same non-recursive lock and would deadlock if it
            // were still held here.
            proc = w->proc;
        }
        return CallProcedure(proc, message->hwnd, message->message, message->wParam, message->lParam);
    });
}

// No character messages are made from key messages; FALSE tells the usual message loop that
// nothing was translated.
BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

DWORD GetQueueStatus(UINT flags) {
    return FailOnOutOfMemory<DWORD>(0, [&]() -> DWORD {
        CThreadQueue& self = CurrentQueue();
        DWORD present = 0, added = 0;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            if (!self.m_sent.empty()) {
                present |= QS_SENDMESSAGE;
                if (self.HasNewSent())
                    added |= QS_SENDMESSAGE;
            }
            // A pending quit counts as a posted message even when m_posted is empty.
            if (!self.m_posted.empty() || self.m_quit) {
                present |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
                if (self.HasNewPosted())
                    added |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
            }
            // Looked at: what waits now is no longer new.
            self.MarkSentSeen();
            // Both kinds are marked as seen whatever `flags` asked for. A later
            // MsgWaitForMultipleObjectsEx without MWMO_INPUTAVAILABLE waits for input newer than
            // this.
            self.MarkPostedSeen();
        }
        // The high word tells what is waiting, the low word what is new. With QS_POSTMESSAGE as 8
        // and only that flag asked for, a new posted message gives 0x00080008, and 0x00080000 on
        // the next call if it is still there.
        return ((present & flags) << 16) | (added & flags);
    });
}

// With no handles, WAIT_OBJECT_0 + 0 is the index of the input itself. Flags of 0 mean that only
// new input ends the wait, not messages already looked at and left in the queue.
BOOL WaitMessage() {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        return MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0) == WAIT_OBJECT_0 ? TRUE
                                                                                                  : FALSE;
    });
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
    return FailOnOutOfMemory<DWORD>(WAIT_FAILED, [&]() -> DWORD {
        CThreadQueue& self = CurrentQueue();
        // One place of MAXIMUM_WAIT_OBJECTS is kept for the queue, which is waited for along with
        // the handles: with a maximum of 64, 63 handles are accepted.
        if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count != 0 && handles == nullptr)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        CThreadQueue::Wait wait;
        wait.mask = wakeMask;
        // Without MWMO_INPUTAVAILABLE only input that has not been marked as seen may end the
        // wait.
        wait.newOnly = (flags & MWMO_INPUTAVAILABLE) == 0;
        DWORD result = WaitForQueue(self, wait, count, handles, (flags & MWMO_WAITALL) != 0, milliseconds);
        // The index after the last handle stands for the input: with 2 handles it is WAIT_OBJECT_0
        // + 2. When a handle or the time-out ends the wait, the input keeps its new state.
        if (result == WAIT_OBJECT_0 + count) {
            // The input is reported, not handled (the caller retrieves it with PeekMessage or GetMessage),
            // and from now on it is no longer new.
            self.MarkSentSeen();
            self.MarkPostedSeen();
        }
        return result;
    });
}

// MWMO_INPUTAVAILABLE is not passed on, so input that was already seen does not end this wait.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

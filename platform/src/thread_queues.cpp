// The message queues of threads: made on a thread's first use, ended with the thread; waiting for their
// input, taking posted messages, posting.
#include <platform/winuser.h>

#include <deque>
#include <memory>
#include <mutex>

#include "window_internal.h"

namespace platform {

namespace {
// Windows keeps at most this many posted messages per queue.
constexpr size_t kPostedMessageLimit = 10000;
constexpr DWORD kErrorNotEnoughQuota = 1816;

// Takes the thread's windows and sent messages with it: senders get 0.
void EndThreadQueue(const std::shared_ptr<CThreadQueue>& queue) {
    std::deque<std::shared_ptr<CSentMessage>> pending;
    {
        std::lock_guard<std::mutex> hold(WaitLock());
        CWindowManager& m = Manager();
        queue->m_alive = false;
        m.queues.erase(queue->m_threadId);
        for (auto it = m.windows.begin(); it != m.windows.end();) {
            if (it->second.threadId == queue->m_threadId)
                it = m.windows.erase(it);
            else
                ++it;
        }
        pending.swap(queue->m_sent);
        queue->m_posted.clear();
        queue->CountContentsLocked();
    }
    for (const auto& sent : pending) Reply(*sent, 0, false);
}

struct CThreadQueueHolder {
    std::shared_ptr<CThreadQueue> queue;
    ~CThreadQueueHolder() {
        if (queue != nullptr)
            EndThreadQueue(queue);
    }
};
thread_local CThreadQueueHolder t_queue;
}  // namespace

CThreadQueue& CurrentQueue() {
    if (t_queue.queue == nullptr) {
        auto queue = std::make_shared<CThreadQueue>(GetCurrentThreadId());
        std::lock_guard<std::mutex> hold(WaitLock());
        Manager().queues[queue->m_threadId] = queue;
        t_queue.queue = queue;
    }
    return *t_queue.queue;
}

std::shared_ptr<CThreadQueue> CurrentQueueReference() {
    CurrentQueue();
    return t_queue.queue;
}

DWORD WaitForQueue(CThreadQueue& self, const CThreadQueue::Wait& wait, DWORD count, const HANDLE* handles,
                   BOOL waitAll, DWORD milliseconds) {
    // The next message after a handled one is awaited only where sent messages end the wait; an answer is
    // learned by its sender, who knows when it asked.
    CAdaptiveSpin* spin = nullptr;
    if (wait.reply != nullptr)
        spin = &self.m_answerSpin;
    else if (self.m_justHandled && (wait.mask & QS_SENDMESSAGE) != 0)
        spin = &self.m_nextMessageSpin;
    self.m_justHandled = false;
    const CSpinDuration budget = spin != nullptr && milliseconds != 0 ? spin->Budget() : CSpinDuration(0);

    // Others read the wait only while this thread sleeps in it, with the lock held.
    self.m_wait = wait;
    // Without handles, what the queue surely holds already ends the wait without the lock; handles come
    // first in the result, so with handles the full wait decides.
    const uint32_t seen = self.m_changes.load(std::memory_order_acquire);
    const bool queued = self.EndsWaitNow(wait);
    if (count == 0 && queued)
        return WAIT_OBJECT_0;
    // Posted input is matched against the filter under the lock, by the full wait.
    const bool ready = queued || self.MayHavePosted(wait);
    const bool learning = spin == &self.m_nextMessageSpin && !ready;
    const auto begin = learning ? CMonotonicClock::now() : CMonotonicTime();
    if (!ready && budget.count() > 0 &&
        SpinWhileUnchanged(self.m_changes, seen, budget,
                           wait.reply != nullptr ? &wait.reply->done : nullptr) &&
        count == 0 && self.EndsWaitNow(wait)) {
        if (learning)
            spin->Record(CMonotonicClock::now() - begin);
        return WAIT_OBJECT_0;
    }
    const DWORD result = platform::WaitForHandlesOrObject(count, handles, waitAll, milliseconds, &self);
    // What the handles did says nothing of the next message.
    if (learning && (result == WAIT_OBJECT_0 + count || result == WAIT_TIMEOUT))
        spin->Record(CMonotonicClock::now() - begin);
    return result;
}

BOOL TakePosted(CThreadQueue& self, LPMSG message, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    // Nothing posted is seen without the lock; what is posted meanwhile signals the queue.
    if (self.m_postedCount.load(std::memory_order_acquire) == 0)
        return FALSE;
    std::lock_guard<std::mutex> hold(WaitLock());
    self.MarkPostedSeen();
    for (auto it = self.m_posted.begin(); it != self.m_posted.end(); ++it) {
        if (CThreadQueue::Matches(*it, window, filterMin, filterMax)) {
            *message = *it;
            if (remove) {
                self.m_posted.erase(it);
                self.CountContentsLocked();
            }
            return TRUE;
        }
    }
    if (self.m_quit) {
        *message = MSG{nullptr, WM_QUIT, WPARAM(self.m_quitCode), 0, GetTickCount(), {0, 0}};
        if (remove) {
            self.m_quit = false;
            self.CountContentsLocked();
        }
        return TRUE;
    }
    return FALSE;
}

bool IsFilterWindowValid(CThreadQueue& self, HWND window) {
    if (window == nullptr || window == reinterpret_cast<HWND>(LONG_PTR(-1)))
        return true;
    std::lock_guard<std::mutex> hold(WaitLock());
    return IsWindowOfThreadLocked(window, self.m_threadId);
}

BOOL PostTo(CThreadQueue& target, const MSG& message) {
    if (!target.m_alive) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    if (target.m_posted.size() >= kPostedMessageLimit) {
        SetLastError(kErrorNotEnoughQuota);
        return FALSE;
    }
    target.m_posted.push_back(message);
    ++target.m_postedArrivals;
    target.CountContentsLocked();
    target.SignalLocked();
    return TRUE;
}

}  // namespace platform

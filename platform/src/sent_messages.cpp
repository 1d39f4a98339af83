// Messages sent across threads: SendMessage with and without time-out, the receiver's handling of what
// was sent to it, and early answers (ReplyMessage).
#include <platform/winuser.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "out_of_memory.h"
#include "window_internal.h"

namespace platform {

void Reply(CSentMessage& sent, LRESULT result, bool handled) {
    std::lock_guard<std::mutex> hold(WaitLock());
    sent.result = result;
    sent.handled = handled;
    // Once it is done the sender may go on and the message end with it: nothing of it is read after.
    CThreadQueue* const sender = sent.abandoned ? nullptr : sent.sender;
    sent.done.store(true, std::memory_order_release);
    if (sender != nullptr)
        sender->SignalLocked();
}

namespace {
// The messages from other threads that the calling thread is handling, innermost last, and whether each
// has been answered already (ReplyMessage). Once answered, a message may be gone with its sender: only
// `replied` is read then.
struct CHandledMessage {
    CSentMessage* sent;
    bool replied;
};
thread_local std::vector<CHandledMessage> t_handling;
}  // namespace

bool HandleSentMessages(CThreadQueue& self) {
    bool handled = false;
    for (;;) {
        // Nothing queued is seen without the lock. What arrives meanwhile signals the queue, and the next
        // wait sees it.
        if (self.m_sentCount.load(std::memory_order_acquire) == 0)
            return handled;
        // The message and the queue's ends were written by its sender: asked for now, their lines come
        // while the lock is taken.
        const uintptr_t hint = reinterpret_cast<uintptr_t>(self.m_lastSent.load(std::memory_order_relaxed));
        Prefetch(reinterpret_cast<const void*>(hint));
        Prefetch(reinterpret_cast<const void*>(hint + sizeof(CSentMessage) - 1));
        Prefetch(&self.m_sent);
        Prefetch(self.m_lastSentSlot.load(std::memory_order_relaxed));
        std::shared_ptr<CSentMessage> sent;
        WNDPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            if (self.m_sent.empty())
                return handled;
            sent = std::move(self.m_sent.front());
            self.m_sent.pop_front();
            self.CountContentsLocked();
            CWindow* w = FindWindowLocked(sent->hwnd);
            if (w != nullptr && w->threadId == self.m_threadId)
                proc = w->proc;
        }
        handled = true;
        self.m_justHandled = true;
        if (proc == nullptr) {
            Reply(*sent, 0, false);
            continue;
        }
        // Without room to note it the message is still handled; it just cannot be answered early.
        bool noted = true;
        try {
            t_handling.push_back(CHandledMessage{sent.get(), false});
        } catch (const std::bad_alloc&) {
            noted = false;
        }
        const LRESULT result = CallProcedure(proc, sent->hwnd, sent->message, sent->wParam, sent->lParam);
        bool replied = false;
        if (noted) {
            replied = t_handling.back().replied;
            t_handling.pop_back();
        }
        if (!replied)
            Reply(*sent, result, true);
    }
}

}  // namespace platform

using platform::CallProcedure;
using platform::CSentMessage;
using platform::CThreadQueue;
using platform::CurrentQueue;
using platform::CWindow;
using platform::FindWindowLocked;
using platform::HandleSentMessages;
using platform::Reply;
using platform::t_handling;
using platform::WaitForQueue;
using platform::WaitLock;

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
    return FailOnOutOfMemory<LRESULT>(0, [&]() -> LRESULT {
        CThreadQueue& self = CurrentQueue();
        if (result != nullptr)
            *result = 0;
        // A message waited for without limit is answered before its sender goes on, so it lives on the
        // sender's stack and its references count nothing; one that may time out can outlive the wait.
        // Nothing between queuing it and its answer may throw, or the message would go while queued.
        std::optional<CSentMessage> waitedFor;
        std::shared_ptr<CSentMessage> sent;
        if (timeout == INFINITE) {
            waitedFor.emplace(window, message, wParam, lParam, &self);
            sent = std::shared_ptr<CSentMessage>(std::shared_ptr<void>(), &*waitedFor);
        } else {
            sent = std::make_shared<CSentMessage>(window, message, wParam, lParam, &self);
        }
        // Kept only to take back a message that times out; a message waited for without limit is answered
        // even when its thread ends.
        std::shared_ptr<CThreadQueue> target;
        bool toOtherThread = false;
        WNDPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            CWindow* w = FindWindowLocked(window);
            if (w == nullptr || !w->queue->m_alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            if (w->threadId == self.m_threadId) {
                proc = w->proc;
            } else {
                toOtherThread = true;
                CThreadQueue& queue = *w->queue;
                if (timeout != INFINITE)
                    target = w->queue;
                queue.m_sent.push_back(sent);
                queue.m_lastSent.store(sent.get(), std::memory_order_relaxed);
                queue.m_lastSentSlot.store(&queue.m_sent.back(), std::memory_order_relaxed);
                ++queue.m_sentArrivals;
                queue.CountContentsLocked();
                queue.SignalLocked();
            }
        }
        if (!toOtherThread) {
            LRESULT r = CallProcedure(proc, window, message, wParam, lParam);
            if (result != nullptr)
                *result = DWORD_PTR(r);
            return TRUE;
        }

        // Waiting for the answer, the thread answers what others send to it (unless told not to), so that two
        // threads sending to each other both go on. The answer is read without the lock once it has come.
        const bool block = (flags & SMTO_BLOCK) != 0;
        const auto asked = std::chrono::steady_clock::now();
        const auto deadline = asked + std::chrono::milliseconds(timeout);
        CThreadQueue::Wait wait;
        wait.mask = block ? 0 : QS_SENDMESSAGE;
        wait.reply = sent.get();
        for (;;) {
            if (sent->done.load(std::memory_order_acquire)) {
                self.m_answerSpin.Record(std::chrono::steady_clock::now() - asked);
                if (!sent->handled) {
                    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                    return 0;
                }
                if (result != nullptr)
                    *result = DWORD_PTR(sent->result);
                return TRUE;
            }
            if (!block)
                HandleSentMessages(self);
            DWORD milliseconds = INFINITE;
            if (timeout != INFINITE) {
                auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    std::lock_guard<std::mutex> hold(WaitLock());
                    // Answered at the last moment: taken as answered.
                    if (sent->done.load(std::memory_order_relaxed))
                        continue;
                    // Not handled in time: a message still queued is taken back, one being handled is let go.
                    auto& queued = target->m_sent;
                    auto it = std::find(queued.begin(), queued.end(), sent);
                    if (it != queued.end()) {
                        queued.erase(it);
                        target->CountContentsLocked();
                    } else {
                        sent->abandoned = true;
                    }
                    self.m_answerSpin.Record(std::chrono::steady_clock::now() - asked);
                    SetLastError(ERROR_TIMEOUT);
                    return 0;
                }
                milliseconds = DWORD(left.count());
            }
            WaitForQueue(self, wait, 0, nullptr, FALSE, milliseconds);
        }
    });
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
    return LRESULT(result);
}

BOOL InSendMessage() {
    return !t_handling.empty() ? TRUE : FALSE;
}

DWORD InSendMessageEx(LPVOID) {
    if (t_handling.empty())
        return ISMEX_NOSEND;
    return t_handling.back().replied ? ISMEX_SEND | ISMEX_REPLIED : ISMEX_SEND;
}

BOOL ReplyMessage(LRESULT result) {
    if (t_handling.empty())
        return FALSE;
    if (!t_handling.back().replied) {
        t_handling.back().replied = true;
        Reply(*t_handling.back().sent, result, true);
    }
    return TRUE;
}

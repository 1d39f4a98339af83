// Windows, window classes and the message queues of threads, inside the platform library: what the
// files of the window manager share (window_classes.cpp, windows.cpp, thread_queues.cpp, sent_messages.cpp,
// message_loop.cpp).
//
// Every thread that creates a window or calls a message function gets a queue: the messages other threads
// send to its windows (handled by the thread itself, whenever it retrieves messages or waits for a reply of
// its own), the messages posted to it, and its quit request. The queue is a waitable object of the kernel's
// wait machinery, so that MsgWaitForMultipleObjects waits for handles and for input in one wait; all queue
// and window state is kept under the wait lock.
#pragma once

#include <platform/winuser.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kernel_internal.h"
#include "spin_wait.h"

namespace platform {

class CThreadQueue;

// A message sent to a window of another thread, shared by its sender and the thread that handles it
// (a sender that gave up waiting no longer looks at it).
struct CSentMessage {
    CSentMessage(HWND hwnd_, UINT message_, WPARAM wParam_, LPARAM lParam_, CThreadQueue* sender_)
        : hwnd(hwnd_), message(message_), wParam(wParam_), lParam(lParam_), sender(sender_) {}

    const HWND hwnd;
    const UINT message;
    const WPARAM wParam;
    const LPARAM lParam;
    CThreadQueue* const sender;
    // Written with the wait lock held, before `done`; the sender reads them without the lock once it has
    // seen `done`.
    LRESULT result = 0;
    bool handled = false;           // the window's procedure ran
    std::atomic<bool> done{false};  // answered
    bool abandoned = false;         // the sender gave up waiting; wait lock held
};

class CThreadQueue : public CWaitableObject {
  public:
    explicit CThreadQueue(DWORD threadId) : CWaitableObject(EObjectType::Other), m_threadId(threadId) {}

    // What the owner thread is waiting for; set by the owner before each wait. Read by others only while
    // the owner sleeps in the wait, with the wait lock held.
    struct Wait {
        DWORD mask = 0;
        HWND window = nullptr;
        UINT filterMin = 0;
        UINT filterMax = 0;
        const CSentMessage* reply = nullptr;
        // Only input that is new since the queue was last looked at ends the wait (MsgWaitForMultipleObjects,
        // WaitMessage); GetMessage waits for any matching input.
        bool newOnly = false;
    };

    bool IsSignalledFor(DWORD) const override {
        if (m_wait.reply != nullptr && m_wait.reply->done.load(std::memory_order_acquire))
            return true;
        if ((m_wait.mask & QS_SENDMESSAGE) != 0 && !m_sent.empty() && (!m_wait.newOnly || HasNewSent()))
            return true;
        if (m_wait.newOnly) {
            return (m_wait.mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0 && HasNewPosted() &&
                   (m_quit || !m_posted.empty());
        }
        if ((m_wait.mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) {
            if (m_quit)
                return true;
            for (const MSG& msg : m_posted)
                if (Matches(msg, m_wait.window, m_wait.filterMin, m_wait.filterMax))
                    return true;
        }
        return false;
    }

    // What the owner can tell of `wait` without the wait lock: true only when the queue surely ends it now
    // (the answer has come, or a sent message that the wait takes is queued). Owner thread only.
    bool EndsWaitNow(const Wait& wait) const {
        if (wait.reply != nullptr && wait.reply->done.load(std::memory_order_acquire))
            return true;
        return (wait.mask & QS_SENDMESSAGE) != 0 && m_sentCount.load(std::memory_order_acquire) != 0 &&
               (!wait.newOnly || HasNewSent());
    }
    // Whether posted input that `wait` takes may be queued (the filter is not looked at). Owner thread only.
    bool MayHavePosted(const Wait& wait) const {
        return (wait.mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0 &&
               m_postedCount.load(std::memory_order_acquire) != 0;
    }

    static bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
        if (window == reinterpret_cast<HWND>(LONG_PTR(-1))) {
            if (msg.hwnd != nullptr)
                return false;
        } else if (window != nullptr && msg.hwnd != window) {
            return false;
        }
        return (filterMin == 0 && filterMax == 0) || (msg.message >= filterMin && msg.message <= filterMax);
    }

    // Whether messages arrived since the queue was last looked at.
    bool HasNewSent() const { return m_sentArrivals.load() != m_sentSeen.load(); }
    bool HasNewPosted() const { return m_postedArrivals.load() != m_postedSeen.load(); }
    // What is in the queue now is no longer new. Owner thread only.
    void MarkSentSeen() { m_sentSeen.store(m_sentArrivals.load()); }
    void MarkPostedSeen() { m_postedSeen.store(m_postedArrivals.load()); }

    // Wakes the owner thread, sleeping or spinning, to look at a change of its queue or of the answer it
    // waits for. Wait lock held.
    void SignalLocked() {
        m_changes.fetch_add(1, std::memory_order_release);
        WakeWaitersLocked(*this);
    }
    // Brings the counts the owner reads without the lock up to date; after every change of m_sent,
    // m_posted or m_quit. Wait lock held.
    void CountContentsLocked() {
        m_sentCount.store(uint32_t(m_sent.size()), std::memory_order_release);
        m_postedCount.store(uint32_t(m_posted.size()) + (m_quit ? 1 : 0), std::memory_order_release);
    }

    // Wait lock held for all of these.
    const DWORD m_threadId;
    bool m_alive = true;
    std::deque<std::shared_ptr<CSentMessage>> m_sent;
    std::deque<MSG> m_posted;
    bool m_quit = false;
    int m_quitCode = 0;
    Wait m_wait;  // see Wait

    // Changed with the wait lock held, read by the owner without it.
    // Arrivals counted, and the counts when the owner last looked at the queue (the owner's to change).
    std::atomic<uint64_t> m_sentArrivals{0}, m_sentSeen{0};
    std::atomic<uint64_t> m_postedArrivals{0}, m_postedSeen{0};
    // How many messages are sent and queued, and how many are posted (the quit request counts as one).
    std::atomic<uint32_t> m_sentCount{0}, m_postedCount{0};
    // Counts the signals; the owner's spin watches it.
    std::atomic<uint32_t> m_changes{0};
    // The message sent last, as a hint only (it may be gone): the owner, woken, asks for its cache lines
    // while it takes the lock, instead of after, when the queue names it.
    std::atomic<const CSentMessage*> m_lastSent{nullptr};
    // And where the queue holds it, which the owner otherwise finds only through the queue's ends.
    std::atomic<const void*> m_lastSentSlot{nullptr};

    // The owner thread's alone, apart from what the others write.
    alignas(64) CAdaptiveSpin m_answerSpin;  // waits for the answer to a message sent to another thread
    CAdaptiveSpin m_nextMessageSpin;         // waits for the next message after one sent from another thread
    bool m_justHandled = false;              // handled a sent message since its last wait
};

struct CWindow {
    DWORD threadId;
    std::shared_ptr<CThreadQueue> queue;
    WNDPROC proc;
    std::string className;
    HWND parent;  // HWND_MESSAGE for a message-only window
    DWORD style;
    DWORD exStyle;
    RECT rect;
    HINSTANCE instance;
    LONG_PTR id;
    LONG_PTR userData = 0;
    bool destroying = false;
};

struct CWindowClass {
    ATOM atom;
    std::string name;
    WNDPROC proc;
    HINSTANCE instance;
};

// Never destroyed: threads may still end, and windows go, after main has returned.
struct CWindowManager {
    // Wait lock held.
    std::unordered_map<HWND, CWindow> windows;
    std::unordered_map<DWORD, std::shared_ptr<CThreadQueue>> queues;
    UINT_PTR nextHandle = 0x10010;

    std::mutex classLock;
    std::map<std::string, CWindowClass> classes;  // by upper-case name; class lock held
    ATOM nextAtom = 0xC000;
};

CWindowManager& Manager();

// Window classes (window_classes.cpp). Class lock held.
CWindowClass* FindClassLocked(LPCSTR name);
// A class name may also be given as its atom.
bool IsAtom(LPCSTR name);

// The window table (windows.cpp).
// Wait lock held.
CWindow* FindWindowLocked(HWND window);
bool IsWindowOfThreadLocked(HWND window, DWORD threadId);
// A procedure's exception ends with its message: it does not unwind through the message machinery.
LRESULT CallProcedure(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Thread queues (thread_queues.cpp).
// The calling thread's queue, made on first use.
CThreadQueue& CurrentQueue();
std::shared_ptr<CThreadQueue> CurrentQueueReference();
// Waits for the queue condition `wait` and for handles, as WaitForMultipleObjects does. Spins first when
// the wait is for an answer (`wait.reply`), or for sent messages right after one was handled.
DWORD WaitForQueue(CThreadQueue& self, const CThreadQueue::Wait& wait, DWORD count, const HANDLE* handles,
                   BOOL waitAll, DWORD milliseconds);
// The first posted message that passes the filter, or the quit request.
BOOL TakePosted(CThreadQueue& self, LPMSG message, HWND window, UINT filterMin, UINT filterMax, bool remove);
bool IsFilterWindowValid(CThreadQueue& self, HWND window);
// Wait lock held.
BOOL PostTo(CThreadQueue& target, const MSG& message);

// Sent messages (sent_messages.cpp).
// Answers the sender of `sent`.
void Reply(CSentMessage& sent, LRESULT result, bool handled);
// Handles every message sent to the calling thread; answers whether there was one.
bool HandleSentMessages(CThreadQueue& self);

}  // namespace platform

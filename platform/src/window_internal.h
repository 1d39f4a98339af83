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
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    CThreadQueue* sender;
    // Wait lock held.
    LRESULT result = 0;
    bool done = false;       // answered
    bool handled = false;    // the window's procedure ran
    bool abandoned = false;  // the sender gave up waiting
};

class CThreadQueue : public CWaitableObject {
  public:
    explicit CThreadQueue(DWORD threadId) : CWaitableObject(EObjectType::Other), m_threadId(threadId) {}

    // What the owner thread is waiting for; set by the owner before each wait. Wait lock held.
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
        if (m_wait.reply != nullptr && m_wait.reply->done)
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

    static bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
        if (window == reinterpret_cast<HWND>(LONG_PTR(-1))) {
            if (msg.hwnd != nullptr)
                return false;
        } else if (window != nullptr && msg.hwnd != window) {
            return false;
        }
        return (filterMin == 0 && filterMax == 0) || (msg.message >= filterMin && msg.message <= filterMax);
    }

    // Whether messages arrived since the queue was last looked at. Wait lock held.
    bool HasNewSent() const { return m_sentArrivals != m_sentSeen; }
    bool HasNewPosted() const { return m_postedArrivals != m_postedSeen; }
    // What is in the queue now is no longer new. Wait lock held.
    void MarkSentSeenLocked() { m_sentSeen = m_sentArrivals; }
    void MarkPostedSeenLocked() { m_postedSeen = m_postedArrivals; }

    // Wakes the owner thread, sleeping or spinning, to look at a change of its queue or of the answer it
    // waits for. Wait lock held.
    void SignalLocked() {
        m_changes.fetch_add(1, std::memory_order_release);
        WakeWaitersLocked(*this);
    }

    // Wait lock held for all of these.
    const DWORD m_threadId;
    bool m_alive = true;
    std::deque<std::shared_ptr<CSentMessage>> m_sent;
    std::deque<MSG> m_posted;
    bool m_quit = false;
    int m_quitCode = 0;
    Wait m_wait;
    // Arrivals counted, and the counts when the owner last looked at the queue.
    uint64_t m_sentArrivals = 0, m_sentSeen = 0;
    uint64_t m_postedArrivals = 0, m_postedSeen = 0;

    // Counts the signals; changed with the wait lock held, read by the owner's spin without it.
    std::atomic<uint32_t> m_changes{0};

    // The owner thread's alone.
    CAdaptiveSpin m_answerSpin;       // waits for the answer to a message sent to another thread
    CAdaptiveSpin m_nextMessageSpin;  // waits for the next message after one sent from another thread
    bool m_justHandled = false;       // handled a sent message since its last wait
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
void Reply(const std::shared_ptr<CSentMessage>& sent, LRESULT result, bool handled);
// Handles every message sent to the calling thread; answers whether there was one.
bool HandleSentMessages(CThreadQueue& self);

}  // namespace platform

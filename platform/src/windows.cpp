// Windows, window classes and the message queues of threads.
//
// Every thread that creates a window or calls a message function gets a queue: the messages other threads
// send to its windows (handled by the thread itself, whenever it retrieves messages or waits for a reply of
// its own), the messages posted to it, and its quit request. The queue is a waitable object of the kernel's
// wait machinery, so that MsgWaitForMultipleObjects waits for handles and for input in one wait; all queue
// and window state is kept under the wait lock.
#include <platform/winuser.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel_internal.h"
#include "out_of_memory.h"

using platform::CWaitableObject;
using platform::EObjectType;
using platform::WaitLock;
using platform::WakeWaitersLocked;

namespace {
// Windows keeps at most this many posted messages per queue.
constexpr size_t kPostedMessageLimit = 10000;
constexpr DWORD kErrorNotEnoughQuota = 1816;
constexpr DWORD kErrorInvalidIndex = 1413;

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
    };

    bool IsSignalledFor(DWORD) const override {
        if (m_wait.reply != nullptr && m_wait.reply->done)
            return true;
        if ((m_wait.mask & QS_SENDMESSAGE) != 0 && !m_sent.empty())
            return true;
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

    // Wait lock held for all of these.
    const DWORD m_threadId;
    bool m_alive = true;
    std::deque<std::shared_ptr<CSentMessage>> m_sent;
    std::deque<MSG> m_posted;
    bool m_quit = false;
    int m_quitCode = 0;
    Wait m_wait;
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

CWindowManager& Manager() {
    static CWindowManager* manager = new CWindowManager;
    return *manager;
}

std::string UpperCase(LPCSTR name) {
    std::string s = name;
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// A class name may also be given as its atom.
bool IsAtom(LPCSTR name) {
    return reinterpret_cast<UINT_PTR>(name) <= 0xFFFF;
}

CWindowClass* FindClassLocked(LPCSTR name) {
    CWindowManager& m = Manager();
    if (name == nullptr)
        return nullptr;
    if (IsAtom(name)) {
        ATOM atom = ATOM(reinterpret_cast<UINT_PTR>(name));
        for (auto& [key, c] : m.classes)
            if (c.atom == atom)
                return &c;
        return nullptr;
    }
    auto it = m.classes.find(UpperCase(name));
    return it != m.classes.end() ? &it->second : nullptr;
}

void EndThreadQueue(const std::shared_ptr<CThreadQueue>& queue);

struct CThreadQueueHolder {
    std::shared_ptr<CThreadQueue> queue;
    ~CThreadQueueHolder() {
        if (queue != nullptr)
            EndThreadQueue(queue);
    }
};
thread_local CThreadQueueHolder t_queue;

CThreadQueue& CurrentQueue() {
    if (t_queue.queue == nullptr) {
        auto queue = std::make_shared<CThreadQueue>(GetCurrentThreadId());
        std::lock_guard<std::mutex> hold(WaitLock());
        Manager().queues[queue->m_threadId] = queue;
        t_queue.queue = queue;
    }
    return *t_queue.queue;
}

CWindow* FindWindowLocked(HWND window) {
    auto& windows = Manager().windows;
    auto it = windows.find(window);
    return it != windows.end() ? &it->second : nullptr;
}

// A procedure's exception ends with its message: it does not unwind through the message machinery.
LRESULT CallProcedure(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (proc == nullptr)
        return 0;
    try {
        return proc(window, message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

LRESULT CallWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> hold(WaitLock());
        if (CWindow* w = FindWindowLocked(window))
            proc = w->proc;
    }
    return CallProcedure(proc, window, message, wParam, lParam);
}

void Reply(const std::shared_ptr<CSentMessage>& sent, LRESULT result, bool handled) {
    std::lock_guard<std::mutex> hold(WaitLock());
    sent->result = result;
    sent->handled = handled;
    sent->done = true;
    if (!sent->abandoned)
        WakeWaitersLocked(*sent->sender);
}

// The messages from other threads that the calling thread is handling, innermost last, and whether each
// has been answered already (ReplyMessage).
struct CHandledMessage {
    std::shared_ptr<CSentMessage> sent;
    bool replied;
};
thread_local std::vector<CHandledMessage> t_handling;

// Handles every message sent to the calling thread; answers whether there was one.
bool HandleSentMessages(CThreadQueue& self) {
    bool handled = false;
    for (;;) {
        std::shared_ptr<CSentMessage> sent;
        WNDPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            if (self.m_sent.empty())
                return handled;
            sent = self.m_sent.front();
            self.m_sent.pop_front();
            CWindow* w = FindWindowLocked(sent->hwnd);
            if (w != nullptr && w->threadId == self.m_threadId)
                proc = w->proc;
        }
        handled = true;
        if (proc == nullptr) {
            Reply(sent, 0, false);
            continue;
        }
        // Without room to note it the message is still handled; it just cannot be answered early.
        bool noted = true;
        try {
            t_handling.push_back(CHandledMessage{sent, false});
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
            Reply(sent, result, true);
    }
}

DWORD WaitForQueue(CThreadQueue& self, const CThreadQueue::Wait& wait, DWORD count, const HANDLE* handles,
                   BOOL waitAll, DWORD milliseconds) {
    {
        std::lock_guard<std::mutex> hold(WaitLock());
        self.m_wait = wait;
    }
    return platform::WaitForHandlesOrObject(count, handles, waitAll, milliseconds, &self);
}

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
    }
    for (const auto& sent : pending) Reply(sent, 0, false);
}

bool IsWindowOfThreadLocked(HWND window, DWORD threadId) {
    CWindow* w = FindWindowLocked(window);
    return w != nullptr && w->threadId == threadId;
}

// The first posted message that passes the filter, or the quit request.
BOOL TakePosted(CThreadQueue& self, LPMSG message, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    std::lock_guard<std::mutex> hold(WaitLock());
    for (auto it = self.m_posted.begin(); it != self.m_posted.end(); ++it) {
        if (CThreadQueue::Matches(*it, window, filterMin, filterMax)) {
            *message = *it;
            if (remove)
                self.m_posted.erase(it);
            return TRUE;
        }
    }
    if (self.m_quit) {
        *message = MSG{nullptr, WM_QUIT, WPARAM(self.m_quitCode), 0, GetTickCount(), {0, 0}};
        if (remove)
            self.m_quit = false;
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
    WakeWaitersLocked(target);
    return TRUE;
}
}  // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    return FailOnOutOfMemory<ATOM>(0, [&]() -> ATOM {
        if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
            IsAtom(windowClass->lpszClassName) || windowClass->lpfnWndProc == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        CWindowManager& m = Manager();
        std::lock_guard<std::mutex> hold(m.classLock);
        std::string key = UpperCase(windowClass->lpszClassName);
        if (m.classes.count(key) != 0) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        ATOM atom = m.nextAtom++;
        m.classes[key] =
            CWindowClass{atom, windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hInstance};
        return atom;
    });
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        CWindowManager& m = Manager();
        std::lock_guard<std::mutex> hold(m.classLock);
        CWindowClass* c = FindClassLocked(className);
        if (c == nullptr) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        {
            std::lock_guard<std::mutex> holdWindows(WaitLock());
            for (auto& [handle, w] : m.windows) {
                if (UpperCase(w.className.c_str()) == UpperCase(c->name.c_str())) {
                    SetLastError(ERROR_CLASS_HAS_WINDOWS);
                    return FALSE;
                }
            }
        }
        m.classes.erase(UpperCase(c->name.c_str()));
        return TRUE;
    });
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return FailOnOutOfMemory<HWND>(nullptr, [&]() -> HWND {
        CThreadQueue& self = CurrentQueue();
        CWindowManager& m = Manager();
        CWindowClass windowClass;
        {
            std::lock_guard<std::mutex> hold(m.classLock);
            CWindowClass* c = FindClassLocked(className);
            if (c == nullptr) {
                SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
                return nullptr;
            }
            windowClass = *c;
        }
        auto size = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
        HWND window;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            if (parent != nullptr && parent != HWND_MESSAGE && FindWindowLocked(parent) == nullptr) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            window = reinterpret_cast<HWND>(m.nextHandle);
            m.nextHandle += 4;
            RECT rect{size(x), size(y), size(x) + size(width), size(y) + size(height)};
            m.windows[window] =
                CWindow{self.m_threadId,  t_queue.queue,
                        windowClass.proc, windowClass.name,
                        parent,           style,
                        exStyle,          rect,
                        instance,         (style & WS_CHILD) != 0 ? reinterpret_cast<LONG_PTR>(menu) : 0};
        }
        CREATESTRUCTA create{param,
                             instance,
                             menu,
                             parent,
                             size(height),
                             size(width),
                             size(y),
                             size(x),
                             LONG(style),
                             windowName,
                             windowClass.name.c_str(),
                             exStyle};
        if (!CallWindow(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
            CallWindow(window, WM_NCDESTROY, 0, 0);
            std::lock_guard<std::mutex> hold(WaitLock());
            m.windows.erase(window);
            return nullptr;
        }
        if (CallWindow(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
            DestroyWindow(window);
            return nullptr;
        }
        return window;
    });
}

BOOL DestroyWindow(HWND window) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        CThreadQueue& self = CurrentQueue();
        CWindowManager& m = Manager();
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            CWindow* w = FindWindowLocked(window);
            if (w == nullptr) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            if (w->threadId != self.m_threadId) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            if (w->destroying)
                return TRUE;
            w->destroying = true;
        }
        CallWindow(window, WM_DESTROY, 0, 0);
        std::vector<HWND> children;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            for (auto& [handle, w] : m.windows) {
                if (w.parent != window)
                    continue;
                if (w.threadId == self.m_threadId)
                    children.push_back(handle);
                else
                    w.parent = nullptr;  // a child of another thread stays, without parent
            }
        }
        for (HWND child : children) DestroyWindow(child);
        CallWindow(window, WM_NCDESTROY, 0, 0);

        std::vector<std::shared_ptr<CSentMessage>> pending;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            m.windows.erase(window);
            auto& posted = self.m_posted;
            posted.erase(std::remove_if(posted.begin(), posted.end(),
                                        [window](const MSG& msg) { return msg.hwnd == window; }),
                         posted.end());
            auto& sent = self.m_sent;
            for (auto it = sent.begin(); it != sent.end();) {
                if ((*it)->hwnd == window) {
                    pending.push_back(*it);
                    it = sent.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& message : pending) Reply(message, 0, false);
        return TRUE;
    });
}

BOOL IsWindow(HWND window) {
    std::lock_guard<std::mutex> hold(WaitLock());
    return FindWindowLocked(window) != nullptr ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId != nullptr)
        *processId = DWORD(getpid());
    return w->threadId;
}

HWND GetParent(HWND window) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->parent == HWND_MESSAGE ? nullptr : w->parent;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_ID:
            return w->id;
        case GWLP_USERDATA:
            return w->userData;
        default:
            SetLastError(kErrorInvalidIndex);
            return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous;
    switch (index) {
        case GWLP_WNDPROC:
            if (value == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            previous = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return previous;
        case GWLP_HINSTANCE:
            previous = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return previous;
        case GWLP_ID:
            previous = w->id;
            w->id = value;
            return previous;
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = value;
            return previous;
        default:
            SetLastError(kErrorInvalidIndex);
            return 0;
    }
}

BOOL ShowWindow(HWND window, int command) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    BOOL wasVisible = (w->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
    if (command == SW_HIDE)
        w->style &= ~DWORD(WS_VISIBLE);
    else
        w->style |= DWORD(WS_VISIBLE);
    return wasVisible;
}

BOOL IsWindowVisible(HWND window) {
    std::lock_guard<std::mutex> hold(WaitLock());
    for (CWindow* w = FindWindowLocked(window); w != nullptr;) {
        if ((w->style & WS_VISIBLE) == 0 || w->parent == HWND_MESSAGE)
            return FALSE;
        if (w->parent == nullptr)
            return TRUE;
        w = FindWindowLocked(w->parent);
    }
    return FALSE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            CWindow* w = FindWindowLocked(window);
            if (w == nullptr) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            w->rect = RECT{x, y, x + width, y + height};
        }
        SendMessageA(window, WM_SIZE, 0, MAKELONG(width, height));
        return TRUE;
    });
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr || rect == nullptr) {
        SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = w->rect;
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    RECT r;
    if (!GetWindowRect(window, &r))
        return FALSE;
    *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
    return FailOnOutOfMemory<LRESULT>(0, [&]() -> LRESULT {
        CThreadQueue& self = CurrentQueue();
        if (result != nullptr)
            *result = 0;
        auto sent = std::make_shared<CSentMessage>(CSentMessage{window, message, wParam, lParam, &self});
        std::shared_ptr<CThreadQueue> target;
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
                target = w->queue;
                target->m_sent.push_back(sent);
                WakeWaitersLocked(*target);
            }
        }
        if (target == nullptr) {
            LRESULT r = CallProcedure(proc, window, message, wParam, lParam);
            if (result != nullptr)
                *result = DWORD_PTR(r);
            return TRUE;
        }

        // Waiting for the answer, the thread answers what others send to it (unless told not to), so that two
        // threads sending to each other both go on.
        const bool block = (flags & SMTO_BLOCK) != 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        CThreadQueue::Wait wait;
        wait.mask = block ? 0 : QS_SENDMESSAGE;
        wait.reply = sent.get();
        for (;;) {
            if (!block)
                HandleSentMessages(self);
            DWORD milliseconds = INFINITE;
            {
                std::lock_guard<std::mutex> hold(WaitLock());
                if (sent->done) {
                    if (!sent->handled) {
                        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                        return 0;
                    }
                    if (result != nullptr)
                        *result = DWORD_PTR(sent->result);
                    return TRUE;
                }
                if (timeout != INFINITE) {
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left.count() <= 0) {
                        // Not handled in time: a message still queued is taken back, one being handled is let
                        // go.
                        auto& queued = target->m_sent;
                        auto it = std::find(queued.begin(), queued.end(), sent);
                        if (it != queued.end())
                            queued.erase(it);
                        else
                            sent->abandoned = true;
                        SetLastError(ERROR_TIMEOUT);
                        return 0;
                    }
                    milliseconds = DWORD(left.count());
                }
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
    return !t_handling.empty() && !t_handling.back().replied ? TRUE : FALSE;
}

BOOL ReplyMessage(LRESULT result) {
    if (t_handling.empty() || t_handling.back().replied)
        return FALSE;
    t_handling.back().replied = true;
    Reply(t_handling.back().sent, result, true);
    return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        MSG msg{window, message, wParam, lParam, GetTickCount(), {0, 0}};
        if (window == nullptr) {
            CThreadQueue& self = CurrentQueue();
            std::lock_guard<std::mutex> hold(WaitLock());
            return PostTo(self, msg);
        }
        std::lock_guard<std::mutex> hold(WaitLock());
        CWindow* w = FindWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return PostTo(*w->queue, msg);
    });
}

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

void PostQuitMessage(int exitCode) {
    FailOnOutOfMemory(0, [&] {
        CThreadQueue& self = CurrentQueue();
        std::lock_guard<std::mutex> hold(WaitLock());
        self.m_quit = true;
        self.m_quitCode = exitCode;
        return 0;
    });
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        CThreadQueue& self = CurrentQueue();
        if (message == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        HandleSentMessages(self);
        if (!IsFilterWindowValid(self, window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return TakePosted(self, message, window, filterMin, filterMax, (remove & PM_REMOVE) != 0);
    });
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    return FailOnOutOfMemory<BOOL>(-1, [&]() -> BOOL {
        CThreadQueue& self = CurrentQueue();
        if (message == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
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
            WaitForQueue(self, wait, 0, nullptr, FALSE, INFINITE);
        }
    });
}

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
            proc = w->proc;
        }
        return CallProcedure(proc, message->hwnd, message->message, message->wParam, message->lParam);
    });
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

DWORD GetQueueStatus(UINT flags) {
    return FailOnOutOfMemory<DWORD>(0, [&]() -> DWORD {
        CThreadQueue& self = CurrentQueue();
        DWORD status = 0;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            if (!self.m_sent.empty())
                status |= QS_SENDMESSAGE;
            if (!self.m_posted.empty() || self.m_quit)
                status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        }
        status &= flags;
        return (status << 16) | status;
    });
}

BOOL WaitMessage() {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        CThreadQueue& self = CurrentQueue();
        CThreadQueue::Wait wait;
        wait.mask = QS_ALLINPUT;
        if (WaitForQueue(self, wait, 0, nullptr, FALSE, INFINITE) != WAIT_OBJECT_0)
            return FALSE;
        HandleSentMessages(self);
        return TRUE;
    });
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
    return FailOnOutOfMemory<DWORD>(WAIT_FAILED, [&]() -> DWORD {
        CThreadQueue& self = CurrentQueue();
        if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count != 0 && handles == nullptr)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        if ((wakeMask & QS_SENDMESSAGE) != 0 && HandleSentMessages(self))
            return WAIT_OBJECT_0 + count;
        CThreadQueue::Wait wait;
        wait.mask = wakeMask;
        DWORD result = WaitForQueue(self, wait, count, handles, (flags & MWMO_WAITALL) != 0, milliseconds);
        if (result == WAIT_OBJECT_0 + count && (wakeMask & QS_SENDMESSAGE) != 0)
            HandleSentMessages(self);
        return result;
    });
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

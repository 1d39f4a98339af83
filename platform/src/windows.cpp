// Windows: the window table, creating and destroying windows, and their properties.
#include <platform/winuser.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "out_of_memory.h"
#include "window_internal.h"

namespace platform {

// Never destroyed: threads may still end, and windows go, after main has returned.
CWindowManager& Manager() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static CWindowManager* manager = new CWindowManager;
    return *manager;
}

// The pointer stays good while other windows are added, since an unordered_map does not move its
// elements, but not after this window is erased. Use it only while the wait lock is held.
CWindow* FindWindowLocked(HWND window) {
    auto& windows = Manager().windows;
    auto it = windows.find(window);
    return it != windows.end() ? &it->second : nullptr;
}

bool IsWindowOfThreadLocked(HWND window, DWORD threadId) {
    CWindow* w = FindWindowLocked(window);
    return w != nullptr && w->threadId == threadId;
}

// A null procedure and one that throws both answer 0. During creation that means a throw in
// WM_NCCREATE refuses the window, while a throw in WM_CREATE lets it stand, because only -1
// refuses there.
LRESULT CallProcedure(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (proc == nullptr)
        return 0;
    try {
        return proc(window, message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

// The procedure is copied under the wait lock and run after its release: it may call IsWindow,
// DestroyWindow and others that take the same lock, which is not recursive, and it may even erase
// the window's entry. An unknown window gives a null procedure and so the answer 0.
LRESULT CallWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> hold(WaitLock());
        if (CWindow* w = FindWindowLocked(window))
            proc = w->proc;
    }
    return CallProcedure(proc, window, message, wParam, lParam);
}

}  // namespace platform

using platform::CallWindow;
using platform::CSentMessage;
using platform::CThreadQueue;
using platform::CurrentQueue;
using platform::CWindow;
using platform::CWindowClass;
using platform::CWindowManager;
using platform::FindClassLocked;
using platform::FindWindowLocked;
using platform::Manager;
using platform::WaitLock;

namespace {
constexpr DWORD kErrorInvalidIndex = 1413;
}  // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return FailOnOutOfMemory<HWND>(nullptr, [&]() -> HWND {
        // Makes the thread's queue before any lock is taken, so that CurrentQueueReference finds
        // it already there when called below under the wait lock.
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
            // The copy lets the class lock go before the wait lock is taken and before the
            // window's procedure runs.
            windowClass = *c;
        }
        // A default position or size becomes 0: x = 10 with a default width gives left 10 and
        // right 10.
        auto size = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
        HWND window;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            // HWND_MESSAGE is a marker and has no entry in the window table, so it must not be
            // looked up.
            if (parent != nullptr && parent != HWND_MESSAGE && FindWindowLocked(parent) == nullptr) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            // Handles go up in steps of 4 (0x10010, 0x10014, ...) and are not given out again, so
            // the handle of a destroyed window does not name a later one.
            window = reinterpret_cast<HWND>(m.nextHandle);
            m.nextHandle += 4;
            RECT rect{size(x), size(y), size(x) + size(width), size(y) + size(height)};
            // The window must be in the table before WM_NCCREATE, because CallWindow finds the
            // procedure there. For a child window the menu argument carries its id; for others the
            // id is 0.
            m.windows[window] =
                CWindow{self.m_threadId,  platform::CurrentQueueReference(),
                        windowClass.proc, windowClass.name,
                        parent,           style,
                        exStyle,          rect,
                        instance,         (style & WS_CHILD) != 0 ? reinterpret_cast<LONG_PTR>(menu) : 0};
        }
        // The fields run height before width and y before x. The structure lives on this stack, so
        // a procedure may use its address only during the creation messages.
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
        // A window refused here gets WM_NCDESTROY but no WM_DESTROY, and its entry is erased
        // directly. The entry must outlast that message, or CallWindow would not find the
        // procedure.
        if (!CallWindow(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
            CallWindow(window, WM_NCDESTROY, 0, 0);
            std::lock_guard<std::mutex> hold(WaitLock());
            m.windows.erase(window);
            return nullptr;
        }
        // As on Windows, the window is asked for its client area between the two creation messages; the
        // stand-in draws no frame, so what it answers changes nothing.
        RECT area{create.x, create.y, create.x + create.cx, create.y + create.cy};
        CallWindow(window, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&area));
        // By now the window counts as created, so a refusal takes the full path of DestroyWindow,
        // with WM_DESTROY, its children and WM_NCDESTROY.
        if (CallWindow(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
            DestroyWindow(window);
            return nullptr;
        }
        return window;
    });
}

// Only the thread that owns the window may destroy it. The entry stays in the table through
// WM_DESTROY, the end of the children and WM_NCDESTROY, so the procedure can still query its
// window; then the entry and the messages waiting for it go together under one lock.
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
            // A second call, for example from the WM_DESTROY handler, succeeds without sending the
            // messages again.
            if (w->destroying)
                return TRUE;
            w->destroying = true;
        }
        CallWindow(window, WM_DESTROY, 0, 0);
        std::vector<HWND> children;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            // Children are only collected here, because destroying one takes the wait lock and
            // erases from the map this loop walks. Looking after WM_DESTROY leaves out those the
            // handler has destroyed itself.
            for (auto& [handle, w] : m.windows) {
                if (w.parent != window)
                    continue;
                if (w.threadId == self.m_threadId)
                    children.push_back(handle);
                else
                    w.parent = nullptr;  // a child of another thread stays, without parent
            }
        }
        // A child may already have gone along with an earlier one; its call then fails and the
        // loop goes on.
        for (HWND child : children) DestroyWindow(child);
        CallWindow(window, WM_NCDESTROY, 0, 0);

        std::vector<std::shared_ptr<CSentMessage>> pending;
        {
            std::lock_guard<std::mutex> hold(WaitLock());
            m.windows.erase(window);
            auto& posted = self.m_posted;
            // Messages posted to the thread itself have a null hwnd and stay, as does a quit
            // request.
            posted.erase(std::remove_if(posted.begin(), posted.end(),
                                        [window](const MSG& msg) { return msg.hwnd == window; }),
                         posted.end());
            auto& sent = self.m_sent;
            for (auto it = sent.begin(); it != sent.end();) {
                if ((*it)->hwnd == window) {
                    // The shared reference keeps the message alive between its removal from the
                    // queue and the reply.
                    pending.push_back(*it);
                    it = sent.erase(it);
                } else {
                    ++it;
                }
            }
            // The owner reads these counts without the lock; left stale, they would report
            // messages that have just been removed.
            self.CountContentsLocked();
        }
        // Senders may still be waiting for these messages. They are answered with 0 and marked as
        // not handled, once the wait lock is released.
        for (const auto& message : pending) Reply(*message, 0, false);
        return TRUE;
    });
}

// For a window of another thread the answer may be out of date on return, since its owner can
// destroy it at any moment.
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
    // The table holds only windows of this process, so its own id serves for each of them.
    if (processId != nullptr)
        *processId = DWORD(getpid());
    return w->threadId;
}

// Null means a window without a parent, a message-only window or an unknown handle; only the last
// sets the last error.
HWND GetParent(HWND window) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->parent == HWND_MESSAGE ? nullptr : w->parent;
}

// A stored value may itself be 0, and success does not clear the last error, so 0 alone does not
// show a failure.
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

// Answers the value that was replaced, which may be 0 as on failure.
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
            // With a null procedure, CallProcedure would answer 0 to every message.
            if (value == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            previous = reinterpret_cast<LONG_PTR>(w->proc);
            // Takes effect with the next message, as CallWindow reads the procedure anew each
            // time; a call already running finishes in the old one.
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
    // The result tells the earlier state, not success: showing a hidden window answers FALSE. Any
    // command other than SW_HIDE makes it visible.
    BOOL wasVisible = (w->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
    if (command == SW_HIDE)
        w->style &= ~DWORD(WS_VISIBLE);
    else
        w->style |= DWORD(WS_VISIBLE);
    return wasVisible;
}

// Climbs the parents: the window and each ancestor must have WS_VISIBLE, up to one without a
// parent. A chain that ends at HWND_MESSAGE, or at a handle no longer in the table, is not
// visible.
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
            // The far edges are stored, not the size: x = 10 and width = 100 give right = 110.
            w->rect = RECT{x, y, x + width, y + height};
        }
        // Sent after the lock is released, since the procedure may well ask for the new rectangle.
        // The width is in the low word and the height in the high one: 100 by 50 gives 0x00320064.
        SendMessageA(window, WM_SIZE, 0, MAKELONG(width, height));
        return TRUE;
    });
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    std::lock_guard<std::mutex> hold(WaitLock());
    CWindow* w = FindWindowLocked(window);
    if (w == nullptr || rect == nullptr) {
        // An unknown window is reported ahead of a null rect when both apply.
        SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = w->rect;
    return TRUE;
}

// Moves the window's rectangle to the origin, as there is no frame to take off: {10, 20, 110, 70}
// becomes {0, 0, 100, 50}. GetWindowRect has set the last error when this fails.
BOOL GetClientRect(HWND window, LPRECT rect) {
    RECT r;
    if (!GetWindowRect(window, &r))
        return FALSE;
    *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Creation goes on only if this answer is not 0; the 0 that WM_CREATE gets below also
        // accepts the window.
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

// Runs the given procedure directly, not the one in the window table, so a replacement procedure
// can pass messages on to the one it replaced. Exceptions are not caught here and reach the
// caller.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// CWnd and the framework's message box.
#include <framework/afxwin.h>

#include <cstdio>
#include <list>
#include <mutex>
#include <new>
#include <string>

namespace {
// Ties windows to CWnd objects and keeps the application name that message boxes show as their
// title. CreateEx passes the object along with the creation, AfxWndProc stores it in the window's
// user data at WM_NCCREATE, and from then on messages go through WindowProc to the message map or
// to the default handling. Detach cuts the tie, either at WM_NCDESTROY or when the object goes
// first. This lock guards the list of names.
std::mutex g_appNameLock;

// Every name set stays, so that a caller may keep the text it was given. Never destroyed: read until the
// process ends.
std::list<std::string>& AppNames() {
    // A list never moves its elements when it grows, so pointers into earlier names stay good.
    static auto* names = new std::list<std::string>{"Lumaro"};
    return *names;
}
}  // namespace

CWnd::~CWnd() {
    ReleaseWindow();
}

LPCSTR CWnd::AfxWndClassName() {
    // Named after this copy's window procedure: two modules that each link the framework keep their
    // windows apart.
    static const std::string name = [] {
        char text[64];
        std::snprintf(text, sizeof text, "AfxWnd:%p", reinterpret_cast<void*>(&CWnd::AfxWndProc));
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &CWnd::AfxWndProc;
        windowClass.lpszClassName = text;
        RegisterClassA(&windowClass);
        return std::string(text);
    }();
    return name.c_str();
}

// An object has at most one window. AfxWndProc sets m_hWnd while CreateWindowExA is still running,
// so handlers of the creation messages can use it. The rectangle gives edges, not a size: 10, 20,
// 110, 70 makes a window of 100 by 50.
BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id) {
    if (m_hWnd != nullptr)
        return FALSE;
    LPCSTR className;
    try {
        className = AfxWndClassName();
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    HWND window = CreateWindowExA(exStyle, className, windowName, style, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, this);
    return window != nullptr ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr)
        return TRUE;
    return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

// The null check is needed because Windows would post a message for a null window to the calling
// thread's own queue.
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hWnd != nullptr ? ::PostMessageA(m_hWnd, message, wParam, lParam) : FALSE;
}

AFX_MSGMAP CWnd::GetMessageMap() const {
    return {};
}

// The first matching entry takes the message. The default handling then runs only if that handler
// calls it.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    for (const AFX_MSGMAP_ENTRY& entry : GetMessageMap())
        if (entry.nMessage == message)
            return entry.pfn(this, wParam, lParam);
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

void CWnd::PostNcDestroy() {}

void CWnd::Detach() {
    if (m_hWnd == nullptr)
        return;
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    m_hWnd = nullptr;
}

// Called from destructors, when overrides of derived classes are already gone. The tie is
// therefore cut first, and the messages of the destruction go to the system's default handling.
void CWnd::ReleaseWindow() {
    HWND window = m_hWnd;
    if (window == nullptr)
        return;
    Detach();
    // DestroyWindow fails on a thread that did not create the window. The posted WM_CLOSE lets the
    // owning thread destroy it through the default handling.
    if (!::DestroyWindow(window))
        ::PostMessageA(window, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd;
    if (message == WM_NCCREATE) {
        wnd = static_cast<CWnd*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        if (wnd != nullptr) {
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(wnd));
            wnd->m_hWnd = window;
        }
    } else {
        wnd = reinterpret_cast<CWnd*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    }
    if (wnd == nullptr)
        return ::DefWindowProcA(window, message, wParam, lParam);
    LRESULT result = 0;
    // A handler may drop the last outside reference to the object, which is still needed below.
    wnd->HoldForMessage();
    try {
        result = wnd->WindowProc(message, wParam, lParam);
    } catch (...) {
        // A handler's failure ends with its message; it does not unwind through the message loop.
        result = 0;
    }
    // The tie is cut only after the handler has run, so WindowProc sees WM_NCDESTROY with m_hWnd
    // still set.
    if (message == WM_NCDESTROY) {
        wnd->Detach();
        wnd->PostNcDestroy();
    }
    // The object may be gone after this, so only the local result is used.
    wnd->ReleaseAfterMessage();
    return result;
}

LPCSTR AfxGetAppName() {
    std::lock_guard<std::mutex> hold(g_appNameLock);
    return AppNames().back().c_str();
}

void AfxSetAppName(LPCSTR name) {
    std::lock_guard<std::mutex> hold(g_appNameLock);
    try {
        AppNames().emplace_back(name != nullptr ? name : "");
    } catch (const std::bad_alloc&) {
        // The previous name stays.
    }
}

int AfxMessageBox(LPCSTR text, UINT type, UINT helpId) {
    return MessageBoxA(nullptr, text, AfxGetAppName(), type);
}

// Windows of the framework: CWnd with its message table, and the framework's message box.
#pragma once

#include <platform/winuser.h>

#include <span>
#include <type_traits>

class CWnd;

// One entry of a message table: the message number and the handler, called with (wParam, lParam).
typedef LRESULT (*AFX_PMSG)(CWnd* target, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    AFX_PMSG pfn;
};
typedef std::span<const AFX_MSGMAP_ENTRY> AFX_MSGMAP;

namespace afx_detail {
template <class T>
struct MessageHandlerTraits : std::false_type {};
template <class C>
struct MessageHandlerTraits<LRESULT (C::*)(WPARAM, LPARAM)> : std::true_type {
    using Class = C;
};
template <class C>
struct MessageHandlerTraits<LRESULT (C::*)(WPARAM, LPARAM) noexcept> : std::true_type {
    using Class = C;
};

template <auto Handler>
LRESULT CallMessageHandler(CWnd* target, WPARAM wParam, LPARAM lParam) {
    using Class = typename MessageHandlerTraits<decltype(Handler)>::Class;
    return (static_cast<Class*>(target)->*Handler)(wParam, lParam);
}
}  // namespace afx_detail

// Entry for `Handler`, a member `LRESULT Handler(WPARAM, LPARAM)` of a class derived from CWnd.
template <auto Handler>
consteval AFX_MSGMAP_ENTRY AfxMessageEntry(UINT message) {
    using Traits = afx_detail::MessageHandlerTraits<decltype(Handler)>;
    static_assert(Traits::value, "a message handler is a member LRESULT Handler(WPARAM, LPARAM)");
    static_assert(std::is_base_of_v<CWnd, typename Traits::Class>,
                  "a message handler is a member of a window");
    return AFX_MSGMAP_ENTRY{message, &afx_detail::CallMessageHandler<Handler>};
}

// ON_MESSAGE(message, memberFxn): an entry of a message table written inside the class's GetMessageMap.
#define ON_MESSAGE(message, memberFxn) \
    AfxMessageEntry<&std::remove_cvref_t<decltype(*this)>::memberFxn>(static_cast<UINT>(message))

// A window whose procedure routes each message through the object's message table: the first entry with
// the message's number handles it, and messages without entry go to WindowProc's default (DefWindowProcA).
// The window lives on the thread that creates it; m_hWnd is null while the object has no window, and is
// cleared when the window is destroyed by whatever means (DestroyWindow, destruction of its parent).
class CWnd {
  public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    // Destroys the window if it still exists (on another thread than its owner the window is detached
    // from the object and asked to close).
    virtual ~CWnd();

    HWND GetSafeHwnd() const { return m_hWnd; }

    // Creates the object's window on the calling thread, of the framework's window class. `parent` may be
    // HWND_MESSAGE for a hidden message-only window. FALSE when the object already has a window or the
    // window could not be created.
    BOOL CreateEx(DWORD exStyle, LPCSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id);
    // Destroys the window (the owner thread only); TRUE also when there was none.
    BOOL DestroyWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Every message of the window arrives here: the message table, else DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The procedure of the framework's window class.
    static LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Name of the framework's window class, registered on first use.
    static LPCSTR AfxWndClassName();

    HWND m_hWnd = nullptr;

  protected:
    // The class's message table; a class without messages of its own keeps the empty one.
    virtual AFX_MSGMAP GetMessageMap() const;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called when the window has received its last message (WM_NCDESTROY) and m_hWnd is null again.
    virtual void PostNcDestroy();
    // Around every message that reaches the object: a reference-counted object keeps itself alive here
    // while its handler runs.
    virtual void HoldForMessage() {}
    virtual void ReleaseAfterMessage() {}
    // For destructors: the window no longer reaches the object and goes away (closed through its owner
    // thread when this is another thread).
    void ReleaseWindow();

  private:
    void Detach();
};

// The caption of the framework's message boxes: the application's name, which the module object sets
// (AfxSetAppName); "Lumaro" until it does.
LPCSTR AfxGetAppName();
void AfxSetAppName(LPCSTR name);

// A message box without owner, captioned with the application's name; answers the button chosen.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);

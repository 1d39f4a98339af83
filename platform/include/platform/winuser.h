// Windows and window messages, message boxes.
//
// A window belongs to the thread that creates it, and only that thread runs its window procedure.
// SendMessageA to a window of the calling thread calls the procedure at once. To a window of another thread
// it queues the message and blocks until the owner has handled it; the owner handles messages sent to it
// whenever it retrieves messages (GetMessageA, PeekMessageA, MsgWaitForMultipleObjects) and while it waits
// in a SendMessageA of its own, so two threads sending to each other do not deadlock. A sent message whose
// window is destroyed before it is handled, or whose owner thread ends, returns 0 to its sender.
// PostMessageA queues without waiting; a window's posted messages are dropped when it is destroyed.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/kernel.h>
#include <platform/windef.h>

typedef HANDLE HWND;
typedef HANDLE HINSTANCE;
typedef HANDLE HMENU;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef WORD ATOM;

typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Parent of a message-only window: never shown, it only receives messages.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

// Window messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define CW_USEDEFAULT ((int)0x80000000)

// Window data (GetWindowLongPtrA, SetWindowLongPtrA).
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// PeekMessageA.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Queue states (wake masks of MsgWaitForMultipleObjects).
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)

// MsgWaitForMultipleObjectsEx.
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004

// Window errors.
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_CLASS_DOES_NOT_EXIST
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#endif

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

// Window classes are known to the whole process by name (compared without regard to case).
ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a window owned by the calling thread. Its procedure receives WM_NCCREATE (FALSE refuses the
// window), WM_NCCALCSIZE (FALSE, the window's rectangle) and WM_CREATE (-1 refuses it) with a
// CREATESTRUCTA before the call returns. `parent` is a window,
// HWND_MESSAGE for a message-only window, or null.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owner thread destroys a window (ERROR_ACCESS_DENIED otherwise). The window receives WM_DESTROY,
// its child windows of the same thread are destroyed, and it receives WM_NCDESTROY; then its handle is
// no longer valid.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The thread that owns the window (0 for a handle that is no window); the process in `processId`.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
HWND GetParent(HWND window);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetClientRect(HWND window, LPRECT rect);

// WM_CLOSE destroys the window; WM_NCCREATE answers TRUE; everything else 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Returns the procedure's result; 0 for a window that is or becomes invalid before the message is handled.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Whether the calling thread is handling a message that another thread sent (the innermost, when several
// nest), answered early or not.
BOOL InSendMessage();
// InSendMessageEx: ISMEX_NOSEND, or ISMEX_SEND with ISMEX_REPLIED once the message has been answered (its
// sender is blocked while only ISMEX_SEND is set). `reserved` must be null.
#define ISMEX_NOSEND 0x00000000
#define ISMEX_SEND 0x00000001
#define ISMEX_REPLIED 0x00000008
DWORD InSendMessageEx(LPVOID reserved);
// Answers the message from another thread that the calling thread is handling (the innermost, when
// several nest) with `result` at once: its sender goes on while the handler is still running, and what the
// procedure returns later is not passed on. TRUE while such a message is being handled, though only the
// first answer reaches the sender; FALSE when none is.
BOOL ReplyMessage(LRESULT result);
// SendMessageTimeoutA tells whether the message was handled: nonzero with the procedure's result in
// `result` when it was; 0 when it was not, with ERROR_INVALID_WINDOW_HANDLE (no window, or the window or its
// thread went before handling it) or ERROR_TIMEOUT (not handled within `timeout` milliseconds, INFINITE for
// no limit; a message not yet taken up is withdrawn). With SMTO_BLOCK the caller does not handle messages
// sent to its own thread while it waits.
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008
#define SMTO_ERRORONEXIT 0x0020
typedef DWORD_PTR* PDWORD_PTR;
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result);
// A null window posts a thread message to the calling thread.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no message queue yet (it gets one when it creates a
// window or first calls a message function).
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Handles the messages sent to the thread, then waits for a posted message: answers it, or 0 for WM_QUIT
// (after every other posted message), or -1 for a `window` filter that is no window of the thread.
// `window` null takes every message of the thread, (HWND)-1 only thread messages. WM_QUIT passes every
// filter.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
// As GetMessageA without waiting: FALSE when no posted message matches.
BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Calls the procedure of the message's window, on the calling thread, which must own it.
LRESULT DispatchMessageA(const MSG* message);
// There is no keyboard: nothing to translate.
BOOL TranslateMessage(const MSG* message);

// New input: GetMessageA, PeekMessageA, GetQueueStatus, WaitMessage and MsgWaitForMultipleObjects look at
// the thread's queue, and what is in it then is no longer new. The waits below end only for input that
// is new; none of them handles any message.

// Waits until new input arrives.
BOOL WaitMessage();

// The kinds of input (QS_ flags among `flags`) in the calling thread's queue, without handling any: the
// high word what is there, the low word what of it is new since the queue was last looked at.
DWORD GetQueueStatus(UINT flags);

// Waits for one of the handles (all of them with waitAll) or for new input of the kinds in `wakeMask`.
// Answers WAIT_OBJECT_0 + i for a handle, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT or WAIT_FAILED.
// Input is reported, never handled: a caller that waits for QS_SENDMESSAGE calls PeekMessageA, which
// handles the messages sent to the thread, before it waits again. With MWMO_INPUTAVAILABLE (the Ex form)
// input that is not new ends the wait too.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);

// Message boxes.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0L
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Shows a modal message box through the installed presenter. With none it writes "caption: text" as one
// line to standard error and answers the default button (IDOK for MB_OK). A null caption is "Error".
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

#endif  // _WIN32

// Beyond the Windows API: the system's own addition, supplied by the stand-in on Linux and by the platform
// library's Windows part (platform/win) on Windows.
// What shows the process's message boxes (and, through later operations, its modal dialogs): a GUI, a
// test, a log. It is called on the thread that asks, which waits for the answer.
struct IMessagePresenter {
    // Answers the button chosen (IDOK, IDYES, ...), or 0 when the box could not be shown.
    virtual int PresentMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) = 0;
    // Shows a modal dialog (dialog.h) and answers the ID of the button that closed it, or 0 when this
    // presenter does not show dialogs (the platform then writes its texts to standard error and closes it
    // with OK).
    virtual INT_PTR PresentDialog(const struct DIALOG_VIEW& view) { return 0; }

  protected:
    ~IMessagePresenter() = default;
};

// Installs the presenter (null: none) and returns the one it replaces. The process keeps the presenter
// alive while it is installed.
IMessagePresenter* SetMessagePresenter(IMessagePresenter* presenter);
IMessagePresenter* GetMessagePresenter();

// Dialog boxes from the dialog templates of a module. A modal dialog is shown through the process's
// message presenter (winuser.h), which answers the button that closed it; with no presenter, or one that
// does not show dialogs, the dialog's texts go to standard error and it closes with OK.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/module.h>
#include <platform/resource.h>
#include <platform/winuser.h>

typedef INT_PTR(CALLBACK* DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Dialog and control styles the templates use.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_3DLOOK 0x0004L
#define DS_CONTROL 0x0400L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define SS_LEFT 0x0000L
#define SS_ICON 0x0003L
#define SS_NOPREFIX 0x0080L
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BN_CLICKED 0
#define IDC_STATIC (-1)
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))

// Runs a modal dialog from template `templateName`: the procedure receives WM_INITDIALOG (lParam: `param`),
// then WM_COMMAND for the button the presenter answers; the dialog ends when the procedure calls EndDialog
// (a procedure that does not, or none, ends it with that button's ID). Answers the EndDialog result, or
// -1 when the template is missing or unreadable.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM param);
// A modeless dialog, such as a property page inside its frame; it receives WM_INITDIALOG before the call
// returns. Null when the template is missing.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Dialog units to pixels in the dialog's font. The stand-in draws no dialogs: its dialog base units are 4
// by 8, so that a dialog unit is a pixel. FALSE for what is not a dialog.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);

#endif  // _WIN32

#include <platform/winuser.h>  // the message presenter

// The identifier of controls that need none, as resource scripts have it (the SDK defines it only for
// them).
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Beyond the Windows API: the system's own additions, supplied by the stand-in on Linux and by the
// platform library's Windows part (platform/win) on Windows, where a dialog is a window of the dialog class.
// Destroys a dialog made by CreateDialogParamA, and the dialogs made as its children.
BOOL DestroyDialog(HWND dialog);
BOOL IsDialog(HWND dialog);
// The dialog's place in dialog units, as its template gives it.
BOOL GetDialogRect(HWND dialog, LPRECT rect);
// The caption of a dialog.
int GetDialogCaptionA(HWND dialog, LPSTR text, int size);

// What a presenter is shown: the dialog's caption, font, place (dialog units) and controls; a property
// frame also lists its pages, each with its title and the controls of its page dialog.
struct DIALOG_ITEM_VIEW {
    LPCSTR className;  // "STATIC", "BUTTON", ...
    LPCSTR text;       // for an icon, "#" and the icon's resource number
    int id;
    DWORD style;
    RECT rect;
};
struct DIALOG_PAGE_VIEW {
    LPCSTR title;
    const DIALOG_ITEM_VIEW* items;
    UINT itemCount;
};
struct DIALOG_VIEW {
    HWND dialog;
    HWND owner;
    LPCSTR caption;
    LPCSTR fontName;
    WORD pointSize;
    DWORD style;
    RECT rect;
    const DIALOG_ITEM_VIEW* items;
    UINT itemCount;
    const DIALOG_PAGE_VIEW* pages;
    UINT pageCount;
};

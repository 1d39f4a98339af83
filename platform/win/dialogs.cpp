// The dialog views of the Windows build: a dialog is a window of the dialog class (#32770).
#include <platform/dialog.h>

BOOL DestroyDialog(HWND dialog) {
    return IsDialog(dialog) ? ::DestroyWindow(dialog) : FALSE;
}

BOOL IsDialog(HWND dialog) {
    char name[16];
    return ::IsWindow(dialog) && ::GetClassNameA(dialog, name, sizeof name) > 0 &&
           lstrcmpA(name, "#32770") == 0;
}

// The place of the dialog's client area, in dialog units: a template gives the client area, and the
// system adds the frame and caption around it. The pixels the dialog's font gives four horizontal and
// eight vertical units are measured with MapDialogRect and divided out again.
BOOL GetDialogRect(HWND dialog, LPRECT rect) {
    RECT pixels{}, base{0, 0, 4, 8};
    if (!rect || !IsDialog(dialog) || !::GetClientRect(dialog, &pixels) || !::MapDialogRect(dialog, &base) ||
        base.right <= 0 || base.bottom <= 0)
        return FALSE;
    // Client coordinates, then the parent's (a child dialog) or the screen's.
    ::MapWindowPoints(dialog, ::GetParent(dialog), reinterpret_cast<POINT*>(&pixels), 2);
    rect->left = MulDiv(pixels.left, 4, base.right);
    rect->top = MulDiv(pixels.top, 8, base.bottom);
    rect->right = MulDiv(pixels.right, 4, base.right);
    rect->bottom = MulDiv(pixels.bottom, 8, base.bottom);
    return TRUE;
}

int GetDialogCaptionA(HWND dialog, LPSTR text, int size) {
    if (!IsDialog(dialog))
        return 0;
    return ::GetWindowTextA(dialog, text, size);
}

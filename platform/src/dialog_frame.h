// The dialog frame of the property frame (olectl.h): a dialog whose pages are the child dialogs made in it.
#pragma once

#include <platform/dialog.h>

// A dialog frame whose pages are the child dialogs made in it, each titled; the property frame (olectl.h)
// is one. Shown as DialogBoxParamA shows a dialog; answers the closing button.
HWND PlatformCreateDialogFrame(HWND owner, LPCSTR caption);
BOOL PlatformSetDialogPageTitle(HWND page, LPCSTR title);
HWND PlatformNewestDialogChild(HWND dialog);
INT_PTR PlatformRunDialogFrame(HWND frame);

// A small GDI on in-memory surfaces: memory and display device contexts, bitmaps, pens, brushes, icons.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/windef.h>

// Handles as winuser.h has them; each call checks that a handle is a live object of the kind it needs.
typedef HANDLE HGDIOBJ;
typedef HANDLE HDC;
typedef HANDLE HBRUSH;
typedef HANDLE HPEN;
typedef HANDLE HBITMAP;
typedef HANDLE HICON;
typedef HANDLE HWND;

typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#define CLR_INVALID 0xFFFFFFFF

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8

#define PS_SOLID 0
#define PS_NULL 5

HGDIOBJ GetStockObject(int object);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
// Stock objects are never deleted; an object selected into a device context is not either (FALSE).
BOOL DeleteObject(HGDIOBJ object);

// A memory device context starts with a 1 x 1 monochrome bitmap, the white brush and the black pen
// selected; `dc` (null: the screen) is the device it is compatible with.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A display device context of the window (null: the screen), in the screen's colours, for drawing with
// pens and brushes and for making compatible bitmaps; no bitmap is selected into it. ReleaseDC, not
// DeleteDC, gives it back (1, or 0 for a handle that is not one).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A bitmap of cx x cy pixels, cleared to black, in the format of what `dc` draws on: 32-bit colour for a
// display device context, the selected bitmap's for a memory one (monochrome while it holds its first one;
// black and white are all a monochrome bitmap keeps of the colours drawn on it). A zero size gives a 1 x 1
// monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC dc, int cx, int cy);
// Selects a bitmap (into a memory device context only), brush or pen; returns the one it replaces.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_BITMAP 7

COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// Fills [left, right) x [top, bottom) with the brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// The ellipse inscribed in [left, right) x [top, bottom): filled with the current brush, outlined with the
// current pen.
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);

// Icons: a colour image and a transparency mask.
struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
// Draws the icon at its own size with (x, y) as its top-left corner; masked pixels keep what is there.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
BOOL DestroyIcon(HICON icon);
// The caller owns the two bitmaps it receives.
BOOL GetIconInfo(HICON icon, ICONINFO* info);

#endif  // _WIN32

// Device contexts, bitmaps, pens, brushes and icons on in-memory surfaces, 32-bit colour or monochrome.
// Every handle is looked up among the live objects of the kind the call needs, so a stale or foreign
// handle fails instead of being followed.
#include <platform/gdi.h>
#include <platform/winuser.h>

#include "gdi_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

// One type serves brushes, pens and bitmaps, so that they share a live set and a handle lookup. A
// bitmap's pixels run row by row from the top, width * height of them; the other kinds leave them
// empty.
struct GdiObject {
    enum Kind { Brush, Pen, Bitmap } kind = Brush;
    bool null = false;  // NULL_BRUSH, NULL_PEN: draw nothing
    COLORREF color = 0;
    int width = 0, height = 0;
    bool monochrome = false;  // a bitmap of two colours: every pixel is black or white
    std::vector<COLORREF> pixels;
    int selections = 0;  // device contexts holding it
};

// The three selected pointers are never null: NewDc fills them and SelectObject only swaps them.
// defaultBitmap remembers the bitmap made with the context, which FreeDc deletes whatever is
// selected by then.
struct DeviceContext {
    GdiObject* bitmap;
    GdiObject* brush;
    GdiObject* pen;
    GdiObject* defaultBitmap;
    bool display = false;  // GetDC's: the screen's colours, and no bitmap of the program's own
};

// Both vectors are indexed by row * width + column, so they must be equally long.
struct IconObject {
    int width, height;
    std::vector<COLORREF> pixels;
    std::vector<bool> opaque;
};

// Guards the three sets and the objects in them. The helpers in this namespace expect the caller
// to hold it. It is not recursive, so a function holding it must call those helpers and not
// another public function that locks.
std::mutex g_gdiLock;
std::set<GdiObject*> g_objects;
std::set<DeviceContext*> g_dcs;
std::set<IconObject*> g_icons;

GdiObject Make(GdiObject::Kind kind, bool null, COLORREF color) {
    GdiObject object;
    object.kind = kind;
    object.null = null;
    object.color = color;
    return object;
}

// The order is that of the stock object numbers, which index this table directly.
GdiObject g_stock[9] = {
    Make(GdiObject::Brush, false, RGB(255, 255, 255)),
    Make(GdiObject::Brush, false, RGB(192, 192, 192)),
    Make(GdiObject::Brush, false, RGB(128, 128, 128)),
    Make(GdiObject::Brush, false, RGB(64, 64, 64)),
    Make(GdiObject::Brush, false, RGB(0, 0, 0)),
    Make(GdiObject::Brush, true, 0),
    Make(GdiObject::Pen, false, RGB(255, 255, 255)),
    Make(GdiObject::Pen, false, RGB(0, 0, 0)),
    Make(GdiObject::Pen, true, 0),
};

bool IsStock(const GdiObject* object) {
    return object >= &g_stock[0] && object < &g_stock[9];
}

// Stock objects are not in g_objects, hence the separate test. The pointer is only compared here,
// not followed. The caller must hold the lock and still check the kind.
GdiObject* AsObject(HGDIOBJ handle) {
    auto* object = static_cast<GdiObject*>(handle);
    return IsStock(object) || g_objects.count(object) ? object : nullptr;
}
DeviceContext* AsDc(HDC handle) {
    auto* dc = static_cast<DeviceContext*>(handle);
    return g_dcs.count(dc) ? dc : nullptr;
}
IconObject* AsIcon(HICON handle) {
    auto* icon = static_cast<IconObject*>(handle);
    return g_icons.count(icon) ? icon : nullptr;
}

GdiObject* NewObject(GdiObject value) {
    auto* object = new GdiObject(std::move(value));
    g_objects.insert(object);
    return object;
}

GdiObject* NewBitmap(int width, int height, std::vector<COLORREF> pixels, bool monochrome = false) {
    GdiObject bitmap = Make(GdiObject::Bitmap, false, 0);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.monochrome = monochrome;
    bitmap.pixels = std::move(pixels);
    return NewObject(std::move(bitmap));
}

// The colour a bitmap keeps of `color`: itself, or on a monochrome bitmap the nearer of black and white.
COLORREF Stored(const GdiObject* bitmap, COLORREF color) {
    // Dropping the top byte keeps a drawn colour distinct from CLR_INVALID.
    color &= 0xFFFFFF;
    if (!bitmap->monochrome)
        return color;
    unsigned sum = unsigned(GetRValue(color)) + GetGValue(color) + GetBValue(color);
    // White when the average channel exceeds 127.5, written without fractions. A sum of 383 gives
    // 766 > 765, so white; 382 gives 764, so black.
    return sum * 2 > 3 * 255 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

// Points outside the bitmap are dropped silently, which lets Ellipse and DrawIcon run over the
// edges.
void Plot(DeviceContext* dc, int x, int y, COLORREF color) {
    GdiObject* b = dc->bitmap;
    if (x >= 0 && y >= 0 && x < b->width && y < b->height)
        b->pixels[size_t(y) * b->width + x] = Stored(b, color);
}

// A memory device context's own 1 x 1 monochrome bitmap, with the white brush and the black pen.
DeviceContext* NewDc(bool display) {
    GdiObject* bitmap = NewBitmap(1, 1, std::vector<COLORREF>(1, 0), !display);
    // The new context already holds this bitmap, so the count starts at one to match the decrement
    // when it is swapped out or freed.
    bitmap->selections = 1;
    auto* dc = new DeviceContext{bitmap, &g_stock[WHITE_BRUSH], &g_stock[BLACK_PEN], bitmap, display};
    g_dcs.insert(dc);
    return dc;
}

// Gives back the context's hold on its bitmap, brush and pen. Objects the program made live on and
// can be deleted once no other context holds them.
void FreeDc(DeviceContext* dc) {
    g_dcs.erase(dc);
    // The selected bitmap may be the default one, so its count must drop before that bitmap is
    // deleted below.
    dc->bitmap->selections--;
    if (!IsStock(dc->brush))
        dc->brush->selections--;
    if (!IsStock(dc->pen))
        dc->pen->selections--;
    g_objects.erase(dc->defaultBitmap);
    delete dc->defaultBitmap;
    delete dc;
}

}  // namespace

// Takes no lock because the table does not change after start-up: stock objects are neither
// counted nor freed.
HGDIOBJ GetStockObject(int object) {
    if (object < 0 || object > NULL_PEN)
        return nullptr;
    return &g_stock[object];
}

HBRUSH CreateSolidBrush(COLORREF color) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    return NewObject(Make(GdiObject::Brush, false, color & 0xFFFFFF));
}

// The width is ignored, so outlines are one pixel wide. Any style other than PS_NULL draws solid.
HPEN CreatePen(int style, int, COLORREF color) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    return NewObject(Make(GdiObject::Pen, style == PS_NULL, color & 0xFFFFFF));
}

BOOL DeleteObject(HGDIOBJ handle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    GdiObject* object = AsObject(handle);
    if (!object)
        return FALSE;
    // Reported as success but left alone, since stock objects live in a static array and not on
    // the heap.
    if (IsStock(object))
        return TRUE;
    // A device context still points at the object. The program must select something else or free
    // the context first.
    if (object->selections > 0)
        return FALSE;
    g_objects.erase(object);
    delete object;
    return TRUE;
}

HDC CreateCompatibleDC(HDC handle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    // The given context is only checked for being live; nothing is copied from it. Null is
    // accepted.
    if (handle && !AsDc(handle))
        return nullptr;
    return NewDc(false);
}

BOOL DeleteDC(HDC handle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    if (!dc || dc->display)
        return FALSE;  // a display device context goes back with ReleaseDC
    FreeDc(dc);
    return TRUE;
}

HDC GetDC(HWND window) {
    // IsWindow is called before the lock is taken, so this lock is not held during a call into the
    // window code.
    if (window && !IsWindow(window))
        return nullptr;
    std::lock_guard<std::mutex> guard(g_gdiLock);
    // Each call makes a new context with its own 1 x 1 colour bitmap, to be given back with
    // ReleaseDC. The window is not recorded.
    return NewDc(true);
}

int ReleaseDC(HWND, HDC handle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    if (!dc || !dc->display)
        return 0;
    FreeDc(dc);
    return 1;
}

// Compatible with what `handle` draws on: the screen's colours for a display device context, the selected
// bitmap's for a memory one (so monochrome while it holds its own first bitmap).
// A zero size gives a 1 x 1 monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC handle, int cx, int cy) {
    if (cx < 0 || cy < 0 || cx > 16384 || cy > 16384)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    if (!dc)
        return nullptr;
    // The context is checked before this, so a bad handle fails even for a zero size.
    if (cx == 0 || cy == 0)
        return NewBitmap(1, 1, std::vector<COLORREF>(1, 0), true);
    // New bitmaps start out black, as every pixel is 0.
    return NewBitmap(cx, cy, std::vector<COLORREF>(size_t(cx) * cy, 0),
                     !dc->display && dc->bitmap->monochrome);
}

// The drawing and reading code indexes by width and height without looking at the vector's length,
// so the caller must pass exactly width * height pixels.
HBITMAP PlatformCreateBitmap(int width, int height, std::vector<COLORREF> pixels) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    return NewBitmap(width, height, std::move(pixels));
}

// Puts the object in the slot for its kind and returns the one it replaces, which callers keep so
// that they can select it back.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ objectHandle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    GdiObject* object = AsObject(objectHandle);
    if (!dc || !object)
        return nullptr;
    GdiObject** slot = object->kind == GdiObject::Bitmap  ? &dc->bitmap
                       : object->kind == GdiObject::Brush ? &dc->brush
                                                          : &dc->pen;
    // Selecting the bitmap the context already holds is allowed. Brushes and pens may be shared by
    // several contexts.
    if (object->kind == GdiObject::Bitmap &&
        (dc->display || (object != dc->bitmap && object->selections > 0)))
        return nullptr;  // a bitmap is in one memory device context at a time
    // The old object's count drops before the new one's rises, so reselecting the same object goes
    // from 1 to 0 and back to 1.
    GdiObject* previous = *slot;
    if (!IsStock(previous))
        previous->selections--;
    if (!IsStock(object))
        object->selections++;
    *slot = object;
    return previous;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    if (!dc)
        return nullptr;
    switch (type) {
        case OBJ_PEN:
            return dc->pen;
        case OBJ_BRUSH:
            return dc->brush;
        case OBJ_BITMAP:
            return dc->bitmap;
        default:
            return nullptr;
    }
}

COLORREF GetPixel(HDC handle, int x, int y) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    if (!dc)
        return CLR_INVALID;
    GdiObject* b = dc->bitmap;
    if (x < 0 || y < 0 || x >= b->width || y >= b->height)
        return CLR_INVALID;
    return b->pixels[size_t(y) * b->width + x];
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    if (!dc)
        return CLR_INVALID;
    GdiObject* b = dc->bitmap;
    if (x < 0 || y < 0 || x >= b->width || y >= b->height)
        return CLR_INVALID;
    // Returns the colour as stored, which on a monochrome bitmap can differ from the one asked
    // for.
    return b->pixels[size_t(y) * b->width + x] = Stored(b, color);
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    GdiObject* brush = AsObject(brushHandle);
    if (!dc || !rect || !brush || brush->kind != GdiObject::Brush)
        return 0;
    // A null brush counts as success with nothing painted.
    if (brush->null)
        return 1;
    GdiObject* b = dc->bitmap;
    // Clipping first lets the loops write without further bounds checks. On a bitmap 8 wide, -5 to
    // 10 becomes 0 to 8. The right and bottom edges are excluded, and an inverted or outside
    // rectangle paints nothing yet still returns 1.
    LONG left = std::max<LONG>(rect->left, 0), top = std::max<LONG>(rect->top, 0);
    LONG right = std::min<LONG>(rect->right, b->width), bottom = std::min<LONG>(rect->bottom, b->height);
    for (LONG y = top; y < bottom; ++y)
        for (LONG x = left; x < right; ++x) b->pixels[size_t(y) * b->width + x] = Stored(b, brush->color);
    return 1;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    if (!dc)
        return FALSE;
    // The corners may come in any order; the code below relies on left <= right and top <= bottom.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    // A box without area, or one too large, draws nothing and still counts as success.
    if (right - left < 1 || bottom - top < 1 || right - left > 65536 || bottom - top > 65536)
        return TRUE;
    // Each row of pixel centres gets the span of the continuous ellipse over [left, right) x [top, bottom);
    // a pixel inside whose 4-neighbour is outside belongs to the outline.
    const double cx = (double(left) + right) / 2.0, cy = (double(top) + bottom) / 2.0;
    const double a = (double(right) - left) / 2.0, b = (double(bottom) - top) / 2.0;
    const int height = bottom - top;
    std::vector<int> from(static_cast<size_t>(height)), to(static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        // For the box 0, 0, 4, 4 the centre and radii are 2. Row 0 has dy = -0.75 and half = 1.32,
        // so it spans columns 1 to 2; row 1 has dy = -0.25 and half = 1.94, so it spans 0 to 3.
        double dy = (top + row + 0.5 - cy) / b;
        double half = a * std::sqrt(std::max(0.0, 1.0 - dy * dy));
        from[size_t(row)] = std::max(left, int(std::ceil(cx - half - 0.5)));
        to[size_t(row)] = std::min(right - 1, int(std::floor(cx + half - 0.5)));
    }
    // The row test comes first and guards the vectors, so the rows just above and below the box
    // count as outside.
    auto inside = [&](int x, int y) {
        int row = y - top;
        return row >= 0 && row < height && x >= from[size_t(row)] && x <= to[size_t(row)];
    };
    for (int y = top; y < bottom; ++y) {
        for (int x = from[size_t(y - top)]; x <= to[size_t(y - top)]; ++x) {
            // In the 4 x 4 example this makes eight outline pixels around a 2 x 2 middle.
            bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            // With a null pen the outline pixels fall through to the brush, so the fill reaches
            // the edge.
            if (edge && !dc->pen->null)
                Plot(dc, x, y, dc->pen->color);
            else if (!dc->brush->null)
                Plot(dc, x, y, dc->brush->color);
        }
    }
    return TRUE;
}

// Describes bitmaps only; brushes and pens give 0. A null buffer asks for the size needed.
int GetObjectA(HGDIOBJ handle, int size, LPVOID buffer) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    GdiObject* object = AsObject(handle);
    if (!object || object->kind != GdiObject::Bitmap)
        return 0;
    if (!buffer)
        return int(sizeof(BITMAP));
    if (size < int(sizeof(BITMAP)))
        return 0;
    // Rows are padded to whole words, as Windows describes its device-dependent bitmaps.
    WORD bits = object->monochrome ? 1 : 32;
    // Rounds the bits up to 16-bit words, then counts bytes: 17 monochrome pixels give 32 / 16 * 2
    // = 4, and 3 colour pixels give 111 / 16 * 2 = 12.
    LONG rowBytes = (object->width * bits + 15) / 16 * 2;
    BITMAP info{0, object->width, object->height, rowBytes, 1, bits, nullptr};
    memcpy(buffer, &info, sizeof info);
    return int(sizeof(BITMAP));
}

HICON PlatformCreateIcon(int width, int height, std::vector<COLORREF> pixels, std::vector<bool> opaque) {
    // Filled in here so that DrawIcon and GetIconInfo can read a flag for each pixel without a
    // special case.
    if (opaque.empty())
        opaque.assign(pixels.size(), true);
    auto* icon = new IconObject{width, height, std::move(pixels), std::move(opaque)};
    // Nothing else can know the icon before it is in the set, so building it needs no lock.
    std::lock_guard<std::mutex> guard(g_gdiLock);
    g_icons.insert(icon);
    return icon;
}

BOOL DrawIcon(HDC handle, int x, int y, HICON iconHandle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    DeviceContext* dc = AsDc(handle);
    IconObject* icon = AsIcon(iconHandle);
    if (!dc || !icon)
        return FALSE;
    for (int row = 0; row < icon->height; ++row)
        for (int column = 0; column < icon->width; ++column) {
            size_t at = size_t(row) * icon->width + column;
            // Transparent pixels leave the target as it was.
            if (icon->opaque[at])
                Plot(dc, x + column, y + row, icon->pixels[at]);
        }
    return TRUE;
}

BOOL DestroyIcon(HICON handle) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    IconObject* icon = AsIcon(handle);
    if (!icon)
        return FALSE;
    g_icons.erase(icon);
    delete icon;
    return TRUE;
}

// The caller receives two new bitmaps holding copies, and must delete both with DeleteObject. They
// stay valid after the icon is destroyed.
BOOL GetIconInfo(HICON handle, ICONINFO* info) {
    std::lock_guard<std::mutex> guard(g_gdiLock);
    IconObject* icon = AsIcon(handle);
    if (!icon || !info)
        return FALSE;
    std::vector<COLORREF> mask(icon->pixels.size());
    // In the mask, black marks opaque pixels and white transparent ones.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = icon->opaque[i] ? RGB(0, 0, 0) : RGB(255, 255, 255);
    info->fIcon = TRUE;
    info->xHotspot = DWORD(icon->width / 2);
    info->yHotspot = DWORD(icon->height / 2);
    // NewBitmap is used because PlatformCreateBitmap would take the lock already held here.
    info->hbmColor = NewBitmap(icon->width, icon->height, icon->pixels);
    info->hbmMask = NewBitmap(icon->width, icon->height, std::move(mask));
    return TRUE;
}

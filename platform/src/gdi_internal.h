// What the resource loader needs from the GDI to turn decoded images into objects.
#pragma once

#include <platform/gdi.h>

#include <vector>

// Pixels as COLORREF values, row by row from the top; `opaque` one flag per pixel (empty: all opaque).
HICON PlatformCreateIcon(int width, int height, std::vector<COLORREF> pixels, std::vector<bool> opaque);
HBITMAP PlatformCreateBitmap(int width, int height, std::vector<COLORREF> pixels);

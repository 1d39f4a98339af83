// The control outside its module has no icon 201: it draws its grey ellipse.
#include <control/LumaroCtrl.h>
#include <framework/afxdc.h>
#include <platform/gdi.h>

#include <gtest/gtest.h>

namespace {

TEST(LumaroCtrlAppearance, WithoutItsIconItPaintsTheBoundsGreyWithAnEllipseTouchingEachSide) {
    CoInitialize(nullptr);
    auto* control = new CLumaroCtrl;
    // A colour bitmap: one compatible with the memory device context itself would be monochrome.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 120, 70);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 120, 70};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    CDC cdc(dc);
    RECT bounds{10, 10, 110, 60};  // 100 x 50
    control->OnDraw(&cdc, bounds, bounds);

    const COLORREF grey = RGB(128, 128, 128), pen = RGB(0, 0, 0), brush = RGB(255, 255, 255);
    EXPECT_EQ(GetPixel(dc, 10, 10), grey);  // the corners of the bounds: grey, outside the ellipse
    EXPECT_EQ(GetPixel(dc, 109, 59), grey);
    EXPECT_EQ(GetPixel(dc, 9, 9), brush);  // nothing outside the bounds
    EXPECT_EQ(GetPixel(dc, 110, 35), brush);
    EXPECT_EQ(GetPixel(dc, 60, 35), brush);  // the inside: the device context's own brush
    auto touches = [&](int x0, int y0, int dx, int dy, int n) {
        for (int i = 0; i < n; ++i)
            if (GetPixel(dc, x0 + dx * i, y0 + dy * i) == pen)
                return true;
        return false;
    };
    EXPECT_TRUE(touches(10, 10, 1, 0, 100));  // top
    EXPECT_TRUE(touches(10, 59, 1, 0, 100));  // bottom
    EXPECT_TRUE(touches(10, 10, 0, 1, 50));   // left
    EXPECT_TRUE(touches(109, 10, 0, 1, 50));  // right
    int cx = 0, cy = 0;
    control->GetControlSize(&cx, &cy);
    EXPECT_EQ(cx, 32);  // no resize is asked without the icon

    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EXPECT_EQ(control->Release(), 0u);
    CoUninitialize();
}

}  // namespace

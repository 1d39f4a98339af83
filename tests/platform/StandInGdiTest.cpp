// The stand-in's GDI looks every handle up among its live objects: a foreign one fails instead of being
// followed. (Windows leaves what a handle that is no object does to the call.)
#include <platform/gdi.h>

#include <gtest/gtest.h>

namespace {

TEST(StandInGdi, ForeignHandlesAreRefused) {
    HDC dc = CreateCompatibleDC(nullptr);
    RECT r{0, 0, 1, 1};
    int notAnObject = 0;
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(&notAnObject)));
    EXPECT_EQ(
        FillRect(reinterpret_cast<HDC>(&notAnObject), &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))),
        0);
    EXPECT_EQ(FillRect(dc, &r, reinterpret_cast<HBRUSH>(&notAnObject)), 0);
    EXPECT_FALSE(DrawIcon(dc, 0, 0, reinterpret_cast<HICON>(&notAnObject)));
    EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(&notAnObject)), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(reinterpret_cast<HDC>(&notAnObject), 1, 1), nullptr);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);  // a memory device context goes with DeleteDC
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
}

TEST(StandInGdi, ADisplayDeviceContextTakesNoBitmap) {
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 2, 2);
    EXPECT_EQ(SelectObject(screen, bitmap), nullptr);
    EXPECT_FALSE(DeleteDC(screen));  // given back with ReleaseDC
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
    EXPECT_TRUE(DeleteObject(bitmap));
}

}  // namespace

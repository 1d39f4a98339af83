#include <platform/gdi.h>

#include <gtest/gtest.h>

#include "PlatformUnderTest.h"

using platformtest::RunningUnderWine;

namespace {

// A colour bitmap of 100 x 50 pixels, compatible with the screen, cleared to black in a memory device
// context.
class GdiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_screen = GetDC(nullptr);
        ASSERT_NE(m_screen, nullptr);
        m_dc = CreateCompatibleDC(m_screen);
        m_bitmap = CreateCompatibleBitmap(m_screen, 100, 50);
        ASSERT_NE(m_bitmap, nullptr);
        m_previous = SelectObject(m_dc, m_bitmap);
        ASSERT_NE(m_previous, nullptr);
        RECT all{0, 0, 100, 50};
        FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    void TearDown() override {
        SelectObject(m_dc, m_previous);
        EXPECT_TRUE(DeleteObject(m_bitmap));
        EXPECT_TRUE(DeleteDC(m_dc));
        EXPECT_EQ(ReleaseDC(nullptr, m_screen), 1);
    }
    static BITMAP Describe(HGDIOBJ bitmap) {
        BITMAP info{};
        EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), int(sizeof info));
        return info;
    }
    HDC m_screen = nullptr;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
};

// A memory device context starts with a 1 x 1 monochrome bitmap, so what is made compatible with it is
// monochrome too, until a colour bitmap is selected into it; the screen's bitmaps are in colour.
TEST_F(GdiTest, BitmapsTakeTheFormatOfWhatTheDeviceContextDrawsOn) {
    HDC fresh = CreateCompatibleDC(nullptr);
    ASSERT_NE(fresh, nullptr);
    BITMAP own = Describe(GetCurrentObject(fresh, OBJ_BITMAP));
    EXPECT_EQ(own.bmWidth, 1);
    EXPECT_EQ(own.bmHeight, 1);
    EXPECT_EQ(own.bmBitsPixel, 1);
    HBITMAP mono = CreateCompatibleBitmap(fresh, 8, 4);
    ASSERT_NE(mono, nullptr);
    BITMAP monoInfo = Describe(mono);
    EXPECT_EQ(monoInfo.bmWidth, 8);
    EXPECT_EQ(monoInfo.bmBitsPixel, 1);
    EXPECT_EQ(monoInfo.bmPlanes, 1);
    EXPECT_GT(Describe(m_bitmap).bmBitsPixel, 1);
    HBITMAP colour = CreateCompatibleBitmap(m_dc, 8, 4);  // m_dc holds a colour bitmap
    EXPECT_EQ(Describe(colour).bmBitsPixel, Describe(m_bitmap).bmBitsPixel);
    HBITMAP empty = CreateCompatibleBitmap(m_screen, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Describe(empty).bmBitsPixel, 1);
    EXPECT_EQ(Describe(empty).bmWidth, 1);

    // Black and white are all a monochrome bitmap holds.
    HGDIOBJ previous = SelectObject(fresh, mono);
    RECT left{0, 0, 4, 4}, right{4, 0, 8, 4};
    FillRect(fresh, &left, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(fresh, &right, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetPixel(fresh, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(fresh, 7, 3), RGB(0, 0, 0));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(fresh, &left, red);
    COLORREF kept = GetPixel(fresh, 0, 0);
    EXPECT_TRUE(kept == RGB(0, 0, 0) || kept == RGB(255, 255, 255)) << std::hex << kept;
    FillRect(m_dc, &left, red);
    EXPECT_EQ(GetPixel(m_dc, 0, 0), RGB(255, 0, 0));
    SelectObject(fresh, previous);
    for (HGDIOBJ object : {HGDIOBJ(red), HGDIOBJ(mono), HGDIOBJ(colour), HGDIOBJ(empty)})
        EXPECT_TRUE(DeleteObject(object));
    EXPECT_TRUE(DeleteDC(fresh));
}

TEST_F(GdiTest, FillRectPaintsExactlyTheRectangle) {
    RECT r{10, 5, 20, 15};
    EXPECT_EQ(FillRect(m_dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))), 1);
    EXPECT_EQ(GetPixel(m_dc, 10, 5), RGB(128, 128, 128));
    EXPECT_EQ(GetPixel(m_dc, 19, 14), RGB(128, 128, 128));
    EXPECT_EQ(GetPixel(m_dc, 20, 14), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(m_dc, 19, 15), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(m_dc, 100, 0), CLR_INVALID);
}

TEST_F(GdiTest, EllipseFillsWithTheCurrentBrushAndSelectedObjectsStay) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ oldBrush = SelectObject(m_dc, red);
    EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(Ellipse(m_dc, 0, 0, 100, 50));
    EXPECT_EQ(GetPixel(m_dc, 50, 25), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(m_dc, 0, 0), RGB(0, 0, 0));  // outside: untouched

    // An object selected into a device context is not deleted: DeleteObject answers FALSE, as documented.
    // Wine answers TRUE and deletes the object once it is no longer selected. Either way it stays in use
    // while selected.
    HBITMAP other = CreateCompatibleBitmap(m_screen, 4, 4);
    HDC second = CreateCompatibleDC(m_screen);
    HGDIOBJ secondPrevious = SelectObject(second, other);
    SetPixel(second, 1, 1, RGB(0, 0, 255));
    const BOOL brushAtOnce = DeleteObject(red), bitmapAtOnce = DeleteObject(other);
    EXPECT_EQ(brushAtOnce, BOOL(RunningUnderWine()));
    EXPECT_EQ(bitmapAtOnce, BOOL(RunningUnderWine()));
    RECT r{0, 0, 4, 4};
    EXPECT_EQ(FillRect(m_dc, &r, red), 1);
    EXPECT_EQ(GetPixel(m_dc, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(second, 1, 1), RGB(0, 0, 255));
    SelectObject(m_dc, oldBrush);
    SelectObject(second, secondPrevious);
    // Deleted now; under Wine, gone already.
    EXPECT_NE(DeleteObject(red), brushAtOnce);
    EXPECT_NE(DeleteObject(other), bitmapAtOnce);
    EXPECT_TRUE(DeleteDC(second));
}

TEST_F(GdiTest, EllipseOutlineReachesEachEdgeOfItsBounds) {
    RECT all{0, 0, 100, 50};
    FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(m_dc, blue);
    HGDIOBJ oldBrush = SelectObject(m_dc, GetStockObject(NULL_BRUSH));
    Ellipse(m_dc, 0, 0, 100, 50);
    auto count = [&](int x0, int y0, int dx, int dy, int n) {
        int hits = 0;
        for (int i = 0; i < n; ++i) hits += GetPixel(m_dc, x0 + dx * i, y0 + dy * i) == RGB(0, 0, 255);
        return hits;
    };
    EXPECT_GT(count(0, 0, 1, 0, 100), 0);                   // top row
    EXPECT_GT(count(0, 49, 1, 0, 100), 0);                  // bottom row
    EXPECT_GT(count(0, 0, 0, 1, 50), 0);                    // left column
    EXPECT_GT(count(99, 0, 0, 1, 50), 0);                   // right column
    EXPECT_EQ(GetPixel(m_dc, 0, 0), RGB(255, 255, 255));    // corners stay outside
    EXPECT_EQ(GetPixel(m_dc, 50, 25), RGB(255, 255, 255));  // a null brush leaves the inside
    SelectObject(m_dc, oldPen);
    SelectObject(m_dc, oldBrush);
    EXPECT_TRUE(DeleteObject(blue));
}

TEST_F(GdiTest, StockObjectsStay) {
    EXPECT_EQ(GetStockObject(GRAY_BRUSH), GetStockObject(GRAY_BRUSH));
    EXPECT_TRUE(DeleteObject(GetStockObject(GRAY_BRUSH)));  // a no-op
    RECT r{0, 0, 1, 1};
    EXPECT_EQ(FillRect(m_dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))), 1);
    EXPECT_EQ(GetPixel(m_dc, 0, 0), RGB(128, 128, 128));
    EXPECT_EQ(GetStockObject(99), nullptr);
}

}  // namespace

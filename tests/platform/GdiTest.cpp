#include <platform/gdi.h>

#include <gtest/gtest.h>

namespace {

class GdiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateCompatibleBitmap(m_dc, 100, 50);
        m_previous = SelectObject(m_dc, m_bitmap);
        ASSERT_NE(m_previous, nullptr);
    }
    void TearDown() override {
        SelectObject(m_dc, m_previous);
        EXPECT_TRUE(DeleteObject(m_bitmap));
        EXPECT_TRUE(DeleteDC(m_dc));
    }
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
};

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
    EXPECT_FALSE(DeleteObject(red));                // selected: not deleted
    EXPECT_FALSE(DeleteObject(m_bitmap));
    SelectObject(m_dc, oldBrush);
    EXPECT_TRUE(DeleteObject(red));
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

TEST_F(GdiTest, StockObjectsAndForeignHandles) {
    EXPECT_EQ(GetStockObject(GRAY_BRUSH), GetStockObject(GRAY_BRUSH));
    EXPECT_TRUE(DeleteObject(GetStockObject(GRAY_BRUSH)));  // a no-op
    RECT r{0, 0, 1, 1};
    EXPECT_EQ(FillRect(m_dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))), 1);
    int notAnObject = 0;
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(&notAnObject)));
    EXPECT_EQ(
        FillRect(reinterpret_cast<HDC>(&notAnObject), &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))),
        0);
    EXPECT_FALSE(DrawIcon(m_dc, 0, 0, reinterpret_cast<HICON>(&notAnObject)));
    EXPECT_EQ(GetStockObject(99), nullptr);
}

}  // namespace

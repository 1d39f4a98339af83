#include <host/PngFile.h>

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "TempFolder.h"

namespace {

TEST(WritePngFile, WritesThePixelsAsOpaqueRgb) {
    CTempFolder temp;
    // 3 x 2 pixels, blue green red unused; the unused byte must not turn into transparency.
    const std::vector<uint8_t> pixels = {
        0, 0, 255, 0, 0,   255, 0,   0, 255, 0,   0,   0,  // red, green, blue
        0, 0, 0,   0, 255, 255, 255, 7, 128, 128, 128, 0   // black, white, grey
    };
    std::string error;
    const std::string path = temp.File("snapshot.png");
    ASSERT_EQ(WritePngFile(path, 3, 2, pixels, error), 0) << error;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(rgb,
              (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 128, 128, 128}));
}

TEST(WritePngFile, ReportsWhatItCannotWrite) {
    CTempFolder temp;
    std::string error;
    EXPECT_NE(WritePngFile(temp.File("a.png"), 2, 2, std::vector<uint8_t>(12), error), 0);
    EXPECT_NE(WritePngFile(temp.File("a.png"), 0, 0, {}, error), 0);
    EXPECT_NE(WritePngFile(temp.File("missing/a.png"), 1, 1, std::vector<uint8_t>(4), error), 0);
    EXPECT_NE(error.find("missing/a.png"), std::string::npos) << error;
}

}  // namespace

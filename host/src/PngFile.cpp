#include <host/PngFile.h>

// libpng from Debian's libpng-dev; Debian has no Windows build of it, so the Windows build of the host
// writes no PNG snapshot.
#ifdef LUMARO_HAVE_PNG
#include <png.h>
#endif

#include <cstring>

int WritePngFile(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                 std::string& error) {
    if (width == 0 || height == 0 || pixels.size() != size_t(width) * height * 4) {
        error = "the picture has no pixels or a wrong size";
        return 1;
    }
#ifndef LUMARO_HAVE_PNG
    error = "this build of lumaro-host cannot write PNG files";
    return 1;
#else
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    // The fourth byte of a bitmap pixel is not alpha: drop it by writing BGR from a copy.
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> bgr;
    bgr.reserve(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); i += 4) bgr.insert(bgr.end(), &pixels[i], &pixels[i] + 3);
    if (!png_image_write_to_file(&image, path.c_str(), 0, bgr.data(), 0, nullptr)) {
        error = "cannot write " + path + ": " + image.message;
        png_image_free(&image);
        return 1;
    }
    png_image_free(&image);
    return 0;
#endif
}

// PNG files of 32-bit pixels, for the control's snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height pixels, rows top to bottom, each pixel the bytes blue, green, red, unused (the
// layout of a 32-bit device-independent bitmap), as an opaque RGB PNG. 0, or non-zero with the message.
int WritePngFile(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                 std::string& error);

// Images of text logs: the control hands them over as hexadecimal text; --images writes them to files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Two hexadecimal digits per byte, upper or lower case, no separators. False for an odd length or any
// other character; bytes is then empty.
bool DecodeHexText(const std::string& text, std::vector<unsigned char>& bytes);

// ".jpg" for a JPEG (FF D8 FF), ".png" for a PNG (89 50 4E 47 0D 0A 1A 0A), else ".bin".
const char* ImageExtension(const std::vector<unsigned char>& bytes);

class CImageFolder {
  public:
    explicit CImageFolder(std::string folder) : m_strFolder(std::move(folder)) {}

    // Creates the folder when it is missing. 0, or an errno-style number with the message in error.
    int Prepare(std::string& error) const;

    // Writes the image to a new file named "<stem>-<UTC time>-<sequence><extension>", never over an existing
    // file. 0 and the path, or an errno-style number with the message in error.
    int Write(const std::string& stem, const std::vector<unsigned char>& bytes, std::string& path,
              std::string& error);

  private:
    std::string m_strFolder;
    uint64_t m_nSequence = 0;
};

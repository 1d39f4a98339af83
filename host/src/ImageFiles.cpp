/*
 * Turns hexadecimal text into bytes and stores images as new files in one folder. A file's name
 * joins the caller's stem, the UTC time, a running number and an extension chosen from the first
 * bytes. Prepare creates the folder, which Write needs in place because it makes none itself. Both
 * return 0 on success, or an error number with its message in error.
 */
#include <host/ImageFiles.h>

#include <host/TimeText.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool StartsWith(const std::vector<unsigned char>& bytes, const unsigned char* magic, size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
}

}  // namespace

// Empty text succeeds with no bytes; an odd length or a character that is no hexadecimal digit
// fails and leaves bytes empty. "4a" gives 4 << 4 | 10, which is 74.
bool DecodeHexText(const std::string& text, std::vector<unsigned char>& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

const char* ImageExtension(const std::vector<unsigned char>& bytes) {
    static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
    static const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (StartsWith(bytes, kJpeg, sizeof kJpeg))
        return ".jpg";
    if (StartsWith(bytes, kPng, sizeof kPng))
        return ".png";
    return ".bin";
}

int CImageFolder::Prepare(std::string& error) const {
    std::error_code code;
    std::filesystem::create_directories(m_strFolder, code);
    if (code || !std::filesystem::is_directory(m_strFolder, code)) {
        // is_directory can answer false without setting code; ENOTDIR then keeps the result from
        // being 0, which means success.
        int number = code ? code.value() : ENOTDIR;
        error = "cannot use " + m_strFolder + " for images: " + std::generic_category().message(number);
        return number;
    }
    return 0;
}

int CImageFolder::Write(const std::string& stem, const std::vector<unsigned char>& bytes, std::string& path,
                        std::string& error) {
    const std::string time = FormatCompactUtcTime(std::chrono::system_clock::now());
    const char* extension = ImageExtension(bytes);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char sequence[24];
        // The number grows on every attempt, so a taken name is never tried twice in one call. Six
        // digits are a minimum width, and the longest 64-bit number, 20 digits, still fits.
        std::snprintf(sequence, sizeof sequence, "%06llu", static_cast<unsigned long long>(++m_nSequence));
        std::string candidate =
            (std::filesystem::path(m_strFolder) / (stem + "-" + time + "-" + sequence + extension)).string();
        // The file must be new, so that an image of an earlier run is never overwritten. "x" makes sure of
        // it where the C runtime has it; Windows' older runtime (msvcrt) ignores the letter and would
        // overwrite, so a name that is taken is passed over first.
        std::error_code taken;
        if (std::filesystem::exists(candidate, taken))
            continue;
        std::FILE* file = std::fopen(candidate.c_str(), "wbx");
        if (!file) {
            // Another process may take the name between the check above and this open; the next
            // number is tried then.
            if (errno == EEXIST)
                continue;
            int number = errno;
            error = "cannot create " + candidate + ": " + std::strerror(number);
            return number;
        }
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The file is closed even after a short write, and buffered bytes may fail only here.
        ok = std::fclose(file) == 0 && ok;
        if (!ok) {
            int number = errno ? errno : EIO;
            error = "cannot write " + candidate + ": " + std::strerror(number);
            // No partial image stays behind; the error number was saved first, since remove may
            // change errno.
            std::remove(candidate.c_str());
            return number;
        }
        path = candidate;
        return 0;
    }
    error = "cannot find a free file name in " + m_strFolder;
    return EEXIST;
}

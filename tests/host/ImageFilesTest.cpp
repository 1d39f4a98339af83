/*
 * Checks the steps that turn an image sent as hexadecimal text into a file: decoding the digits,
 * choosing an extension from the first bytes, and writing into a folder under a new name. The
 * folder tests work in a CTempFolder and read the files back to compare their bytes. Functions
 * that can fail return zero for success and otherwise put a message in error.
 */
#include <host/ImageFiles.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "TempFolder.h"

namespace {

// A file that cannot be opened gives an empty vector, so it shows up as a mismatch in the
// comparison. The stream buffer iterators keep whitespace bytes, which formatted reading would
// skip.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DecodeHexText, DecodesPairsOfDigitsInEitherCase) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(DecodeHexText("000FA0ff", bytes));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0x0F, 0xA0, 0xFF}));
    // The vector still holds four bytes from the call before, so this also shows that the output
    // is replaced, not appended to.
    ASSERT_TRUE(DecodeHexText("", bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(DecodeHexText, RefusesWhatIsNotHexadecimal) {
    for (const char* text : {"0", "ABC", "0G", "00 11", "0x00", "\xFF\xFF"}) {
        // Starts with one byte in it to prove that a refusal empties the output. The texts cover
        // an odd number of digits, wrong characters in texts of even length, and bytes above 0x7F,
        // which are negative where char is signed.
        std::vector<unsigned char> bytes = {1};
        EXPECT_FALSE(DecodeHexText(text, bytes)) << text;
        EXPECT_TRUE(bytes.empty()) << text;
    }
}

TEST(ImageExtension, FollowsTheFirstBytes) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* extension;
    };
    // Three bytes settle a JPEG, but a PNG needs its full signature of eight: the row with seven
    // falls back to .bin.
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, ".jpg"},
        {{0xFF, 0xD8, 0xFF}, ".jpg"},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00}, ".png"},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, ".bin"},  // cut short
        {{0xFF, 0xD8}, ".bin"},
        {{'G', 'I', 'F', '8', '9', 'a'}, ".bin"},
        {{}, ".bin"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ImageExtension(c.bytes), c.extension);
}

TEST(ImageFolder, WritesEachImageToANewFile) {
    CTempFolder temp;
    // Neither images nor nested exists yet, so Prepare has to create both levels.
    CImageFolder folder(temp.File("images/nested"));
    std::string error;
    ASSERT_EQ(folder.Prepare(error), 0) << error;
    const std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF, 0x01, 0x02};
    // A set drops repeats, so three entries at the end mean three different names for the same tag
    // and the same bytes.
    std::set<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        std::string path;
        ASSERT_EQ(folder.Write("text_and_image", jpeg, path, error), 0) << error;
        EXPECT_EQ(ReadFile(path), jpeg);
        EXPECT_EQ(std::filesystem::path(path).extension(), ".jpg");
        EXPECT_EQ(std::filesystem::path(path).parent_path(), temp.Path() / "images/nested");
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 3u);
}

TEST(ImageFolder, NeverOverwritesAFileOfAnEarlierRun) {
    CTempFolder temp;
    std::string error, first, second;
    {
        // The first writer is gone before the second starts, so only the file on disk can tell the
        // later one that a name is taken.
        CImageFolder earlier(temp.Path().string());
        ASSERT_EQ(earlier.Write("door_open", {1, 2, 3}, first, error), 0) << error;
    }
    // A new run numbers from the start again, within the same second most likely.
    CImageFolder later(temp.Path().string());
    ASSERT_EQ(later.Write("door_open", {4, 5}, second, error), 0) << error;
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFile(first), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(ReadFile(second), (std::vector<unsigned char>{4, 5}));
}

TEST(ImageFolder, ReportsAFolderThatCannotBeUsed) {
    CTempFolder temp;
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // folder is asked for in its place.
    std::ofstream(temp.File("plain-file")) << "x";
    CImageFolder folder(temp.File("plain-file"));
    std::string error, path;
    EXPECT_NE(folder.Prepare(error), 0);
    EXPECT_NE(error.find("plain-file"), std::string::npos) << error;
    // Write is called without Prepare here: it must fail on an absent folder, and the message must
    // name it.
    CImageFolder missing(temp.File("missing"));
    EXPECT_NE(missing.Write("text_and_image", {1}, path, error), 0);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace

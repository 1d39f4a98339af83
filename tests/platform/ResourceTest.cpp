/*
 * Checks how strings, raw resources, icons, bitmaps and version information are read from
 * TestModule.dll. The fixture loads the module before each test and frees it afterwards, so
 * handles and pointers taken from it are used only within the test body. Most tests go through the
 * module handle; the version test instead opens the file by its path and searches a copy of the
 * version block in memory.
 */
#include <platform/gdi.h>
#include <platform/resource.h>

#include "PlatformUnderTest.h"
#include "TempRegistry.h"
#include "TestModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class ResourceTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests use m_module
    // without checking it.
    void SetUp() override {
        m_module = LoadLibraryA("TestModule.dll");
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override { FreeLibrary(m_module); }
    HMODULE m_module = nullptr;
};

TEST_F(ResourceTest, LoadsStringsFromTheirBlocks) {
    struct Case {
        UINT id;
        const char* text;
    } cases[] = {
        {IDS_FIRST, "First"}, {IDS_SECOND, "Zweite \"quoted\""}, {IDS_FAR, "Block three, \"doubled\""}};
    for (const Case& c : cases) {
        char buffer[64];
        // The returned count leaves out the terminator, hence the comparison with strlen.
        EXPECT_EQ(LoadStringA(m_module, c.id, buffer, sizeof buffer), int(strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
    // String ids are grouped in blocks of sixteen, numbered id / 16 + 1: id 3 lies in block 1 and
    // id 999 in block 63. Both lookups return 0, and the initial "x" shows that the buffer is
    // really emptied and not just left untouched.
    char buffer[8] = "x";
    EXPECT_EQ(LoadStringA(m_module, 3, buffer, sizeof buffer), 0);  // in a block, but empty
    EXPECT_EQ(LoadStringA(m_module, 999, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Room for four characters means three of "First" plus the terminator, and the result is the
    // count copied, not the full length of 5.
    char small[4];
    EXPECT_EQ(LoadStringA(m_module, IDS_FIRST, small, sizeof small), 3);
    EXPECT_STREQ(small, "Fir");
}

TEST_F(ResourceTest, FindsResourcesByTypeNameAndLanguage) {
    HRSRC typeLibrary = FindResourceA(m_module, MAKEINTRESOURCE(1), "TYPELIB");
    ASSERT_NE(typeLibrary, nullptr);
    const void* data = LockResource(LoadResource(m_module, typeLibrary));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(memcmp(data, platformtest::kTypeLibMagic, 4), 0);
    EXPECT_GT(SizeofResource(m_module, typeLibrary), 100u);
    // "#1" is the text form of the numeric id 1, and type names match whatever their case.
    EXPECT_NE(FindResourceA(m_module, "#1", "typelib"), nullptr);

    const WORD taiwan = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
    // Mind the argument order: FindResourceExA takes the type before the name, FindResourceA the
    // name before the type.
    EXPECT_NE(FindResourceExA(m_module, RT_DIALOG, MAKEINTRESOURCE(IDD_SAMPLE), taiwan), nullptr);
    // The dialog exists, but not in US English, and a lookup with an explicit language does not
    // fall back to another. The errors that follow tell the three levels apart: language, name and
    // type. Each is read straight after its failing call, before another call can change it.
    EXPECT_EQ(FindResourceExA(m_module, RT_DIALOG, MAKEINTRESOURCE(IDD_SAMPLE), 0x409), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));
    EXPECT_EQ(FindResourceA(m_module, MAKEINTRESOURCE(99), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceA(m_module, MAKEINTRESOURCE(1), RT_MENU), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    HRSRC manifest = FindResourceExA(m_module, RT_MANIFEST, MAKEINTRESOURCE(2), LANG_NEUTRAL);
    ASSERT_NE(manifest, nullptr);
    // Resource data carries no guaranteed terminator, so the text is built from the pointer and
    // the resource's size.
    std::string text(static_cast<const char*>(LockResource(LoadResource(m_module, manifest))),
                     SizeofResource(m_module, manifest));
    EXPECT_NE(text.find("asInvoker"), std::string::npos);
}

TEST_F(ResourceTest, IconsAndBitmapsDecodeToTheirPictures) {
    HICON terminal = LoadIconA(m_module, MAKEINTRESOURCE(IDI_TERMINAL));
    ASSERT_NE(terminal, nullptr);
    ICONINFO info;
    // GetIconInfo hands the caller new colour and mask bitmaps, which must be deleted separately
    // from the icon. That has to happen before info is filled again for the small icon, or the
    // first pair would be lost.
    ASSERT_TRUE(GetIconInfo(terminal, &info));
    BITMAP bitmap;
    ASSERT_EQ(GetObjectA(info.hbmColor, sizeof bitmap, &bitmap), int(sizeof bitmap));
    EXPECT_EQ(bitmap.bmWidth, 32);
    EXPECT_EQ(bitmap.bmHeight, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    // The clock icon has a 32 x 32 and a 16 x 16 image; the small one is found by its size.
    HICON small = static_cast<HICON>(LoadImageA(m_module, MAKEINTRESOURCE(IDI_CLOCK), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(GetIconInfo(small, &info));
    GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 16);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    HBITMAP toolbox = LoadBitmapA(m_module, MAKEINTRESOURCE(IDB_TERMINAL));
    ASSERT_NE(toolbox, nullptr);
    GetObjectA(toolbox, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 16);
    EXPECT_EQ(bitmap.bmHeight, 15);
    EXPECT_TRUE(DeleteObject(toolbox));
    EXPECT_TRUE(DestroyIcon(terminal));
    EXPECT_TRUE(DestroyIcon(small));
    // The handle is already gone after the first call, so destroying it again must fail.
    EXPECT_FALSE(DestroyIcon(small));
    EXPECT_EQ(LoadIconA(m_module, MAKEINTRESOURCE(999)), nullptr);
}

TEST_F(ResourceTest, VersionInformationIsReadFromTheFile) {
    std::string file = ProgramFolder() + "TestModule.dll";
    // Starts at 1 so that the later check for 0 shows that the call writes it.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    // Serves as a plain byte buffer. VerQueryValueA returns pointers into it, so it must outlive
    // every use of value.
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
    void* value;
    UINT length;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    VS_FIXEDFILEINFO fixed;
    // Copied out because a character buffer does not promise the alignment the structure needs.
    memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    // Each half of the version packs two 16-bit numbers, the higher one first: 0x00040003 and
    // 0x00020001 together are 4.3.2.1.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00040003u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00020001u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed.dwFileType, DWORD(VFT_DLL));
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    WORD pair[2];
    memcpy(pair, value, sizeof pair);
    EXPECT_EQ(pair[0], 0x409);
    EXPECT_EQ(pair[1], 1200);
    // The block name is the translation pair in hexadecimal: language 0409, then code page 04B0,
    // which is 1200.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductName", &value, &length));
    EXPECT_STREQ(static_cast<const char*>(value), "Test Module");
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\Missing", &value, &length));
    EXPECT_EQ(GetFileVersionInfoSizeA((file + ".missing").c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

}  // namespace

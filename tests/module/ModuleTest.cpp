/*
 * Loads the built module and checks what a container can read out of it: strings, icons, the
 * toolbox bitmap, version data, type library, manifest and dialog templates. The resource tests
 * share the fixture's module handle and look resources up through it directly, so they need no
 * registration. Dialogs go to a recording presenter, and the tests compare the captions, texts and
 * pages it stored. The property frame test works without the fixture, because COM, a temporary
 * registry and a registered module must be in place, in that order, before the frame can create
 * the page.
 */
#include <platform/gdi.h>
#include <platform/olectl.h>
#include <platform/registry.h>
#include <platform/resource.h>
#include <platform/winsock.h>

#include "ModuleTestSupport.h"
#include "PlatformUnderTest.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A fatal failure in SetUp keeps the test body from running, so the bodies use m_module without
// checking it again.
class ModuleResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryA(ModulePath().c_str());
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override { FreeLibrary(m_module); }
    HMODULE m_module = nullptr;
};

// The primary language fills the low ten bits and the sublanguage the bits above: 0x04 | (0x01 <<
// 10) = 0x0404.
const WORD kTaiwan = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);

TEST_F(ModuleResourceTest, StringsAreTheRegisteredNamesAndThePageCaption) {
    struct Case {
        UINT id;
        const char* text;
    } cases[] = {{1, "Lumaro Control"}, {2, "Lumaro Property Page"}, {200, "General"}};
    for (const Case& c : cases) {
        char text[64];
        LoadStringA(m_module, c.id, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    // Strings are stored in blocks of sixteen, and the resource number is id / 16 + 1. Ids 1 and 2
    // fall in block 1; id 200 gives 200 / 16 + 1 = 13.
    EXPECT_NE(FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCE(1), kTaiwan), nullptr);
    EXPECT_NE(FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCE(13), kTaiwan),
              nullptr);  // strings 192-207
}

TEST_F(ModuleResourceTest, IconsAndTheToolboxBitmapHaveTheirSizes) {
    struct Case {
        UINT id;
        int size;
    } icons[] = {{IDI_ABOUTDLL, 32}, {IDI_ABOUTDLL, 16}, {IDI_LUMARO, 32}};
    for (const Case& c : icons) {
        // Loaded without LR_SHARED, so the icon belongs to this test and has to be destroyed.
        HICON icon =
            static_cast<HICON>(LoadImageA(m_module, MAKEINTRESOURCE(c.id), IMAGE_ICON, c.size, c.size, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info;
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP b;
        // The color bitmap is measured because its height is the icon's own; the mask of an icon
        // without color stacks two images and is twice as high.
        GetObjectA(info.hbmColor, sizeof b, &b);
        EXPECT_EQ(b.bmWidth, c.size);
        EXPECT_EQ(b.bmHeight, c.size);
        // GetIconInfo creates both bitmaps anew for the caller. Destroying the icon does not free
        // them.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    EXPECT_NE(FindResourceExA(m_module, RT_GROUP_ICON, MAKEINTRESOURCE(IDI_LUMARO), kTaiwan), nullptr);
    HBITMAP toolbox = LoadBitmapA(m_module, MAKEINTRESOURCE(IDB_LUMARO));
    ASSERT_NE(toolbox, nullptr);
    BITMAP b;
    GetObjectA(toolbox, sizeof b, &b);
    EXPECT_EQ(b.bmWidth, 16);
    EXPECT_EQ(b.bmHeight, 15);
    DeleteObject(toolbox);
}

TEST_F(ModuleResourceTest, VersionTypeLibraryAndManifest) {
    DWORD size = GetFileVersionInfoSizeA(ModulePath().c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(ModulePath().c_str(), 0, size, block.data()));
    void* value;
    UINT length;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    VS_FIXEDFILEINFO fixed;
    // The returned pointer leads into block, which must therefore outlive it unchanged. Copying
    // avoids relying on the alignment of a character buffer.
    memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030000u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00030000u);
    EXPECT_EQ(fixed.dwFileType, DWORD(VFT_DLL));
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    WORD pair[2];
    memcpy(pair, value, sizeof pair);
    // Language and code page form the key of the string table: 0x0409 and 1200, which is 0x04b0,
    // give the "040904b0" used in the queries below.
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 1200);
    struct Entry {
        const char* name;
        const char* text;
    } entries[] = {{"FileDescription", "Lumaro ActiveX Control Module"},
                   {"ProductName", "Lumaro ActiveX Control Module"},
                   {"InternalName", "Lumaro"},
                   {"OriginalFilename", "Lumaro.OCX"},
                   {"FileVersion", "1.0.3.0"},
                   {"ProductVersion", "1.0.3.0"}};
    for (const Entry& e : entries) {
        ASSERT_TRUE(VerQueryValueA(
            block.data(), (std::string("\\StringFileInfo\\040904b0\\") + e.name).c_str(), &value, &length))
            << e.name;
        EXPECT_STREQ(static_cast<const char*>(value), e.text);
    }
    EXPECT_NE(FindResourceExA(m_module, "TYPELIB", MAKEINTRESOURCE(1), LANG_NEUTRAL), nullptr);
    // RT_MANIFEST by number: the SDK of mingw-w64 defines it as a bare 24, for its resource compiler.
    HRSRC manifest = FindResourceA(m_module, MAKEINTRESOURCE(2), MAKEINTRESOURCE(24));
    ASSERT_NE(manifest, nullptr);
    // Resource data carries no terminating zero, so the length has to come from SizeofResource.
    std::string text(static_cast<const char*>(LockResource(LoadResource(m_module, manifest))),
                     SizeofResource(m_module, manifest));
    EXPECT_NE(text.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(text.find("<dpiAware"), std::string::npos);
}

TEST_F(ModuleResourceTest, TheAboutBoxAndThePageDialogsHoldTheirTexts) {
    CRecordingPresenter presenter;
    // No user is needed: the modal call returns the presenter's answer, which is IDOK by default.
    EXPECT_EQ(DialogBoxParamA(m_module, MAKEINTRESOURCE(IDD_ABOUTBOX_LUMARO), nullptr, nullptr, 0), IDOK);
    ASSERT_EQ(presenter.dialogs.size(), 1u);
    const auto& about = presenter.dialogs[0];
    EXPECT_EQ(about.caption, "About Lumaro Control");
    ASSERT_EQ(about.texts.size(), 4u);
    EXPECT_EQ(about.texts[0], "#1");  // icon 1
    EXPECT_EQ(about.texts[1], "Lumaro Control, Version 1.0");
    EXPECT_EQ(about.texts[3], "OK");

    // The recorded dialog keeps no geometry, so a modeless copy is created to be measured. The
    // figures are dialog units, not pixels.
    HWND aboutBox = CreateDialogParamA(m_module, MAKEINTRESOURCE(IDD_ABOUTBOX_LUMARO), nullptr, nullptr, 0);
    ASSERT_NE(aboutBox, nullptr);
    RECT rect;
    GetDialogRect(aboutBox, &rect);
    EXPECT_EQ(rect.left, 34);
    EXPECT_EQ(rect.top, 22);
    EXPECT_EQ(rect.right - rect.left, 260);
    EXPECT_EQ(rect.bottom - rect.top, 55);
    // The page is a child dialog: Windows makes it only inside a parent (the frame's, here the About box).
    HWND page = CreateDialogParamA(m_module, MAKEINTRESOURCE(IDD_PROPPAGE_LUMARO), aboutBox, nullptr, 0);
    ASSERT_NE(page, nullptr);
    GetDialogRect(page, &rect);
    EXPECT_EQ(rect.right - rect.left, 250);
    EXPECT_EQ(rect.bottom - rect.top, 62);
    char text[128];
    GetDlgItemTextA(page, IDC_STATIC, text, sizeof text);
    EXPECT_STREQ(text, "TODO: Place controls to manipulate properties of Lumaro Control on this dialog.");
    // The child goes first: destroying the About box would take the page with it and leave this
    // handle stale.
    DestroyDialog(page);
    DestroyDialog(aboutBox);
}

TEST(ModuleProperties, ThePropertyFrameShowsOnePageTitledGeneral) {
    // Declared first, so it is destroyed last, after the registry and the presenter. The
    // CoInitialize below then finds COM already running and answers S_FALSE, which SUCCEEDED
    // accepts; the CoUninitialize at the end balances that second call.
    CComInitialised com;
    CTempRegistry registry;
    // The frame creates the page through COM, which the thread must have initialised.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HMODULE module = LoadLibraryA(ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    // The frame knows the page only by its CLSID, so the class must be registered before the frame
    // is opened.
    ASSERT_EQ(registerServer(), S_OK);
    CRecordingPresenter presenter;
    CLSID pages[] = {CLSID_LumaroPropPage};
    // No objects are passed (count 0), so the page appears without a control to edit.
    ASSERT_EQ(
        OleCreatePropertyFrame(nullptr, 0, 0, OLESTR("Lumaro Control"), 0, nullptr, 1, pages, 0, 0, nullptr),
        S_OK);
    ASSERT_EQ(presenter.dialogs.size(), 1u);
    const auto& frame = presenter.dialogs[0];
    // Windows captions the frame "<caption> Properties"; Wine's frame says "Properties for <caption>".
    EXPECT_EQ(frame.caption, platformtest::RunningUnderWine() ? "Properties for Lumaro Control"
                                                              : "Lumaro Control Properties");
    ASSERT_EQ(frame.pages.size(), 1u);
    EXPECT_EQ(frame.pages[0].first, "General");
    EXPECT_EQ(frame.pages[0].second,
              std::vector<std::string>{
                  "TODO: Place controls to manipulate properties of Lumaro Control on this dialog."});
    FreeLibrary(module);
    CoUninitialize();
}

}  // namespace

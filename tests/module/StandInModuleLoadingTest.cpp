// Stand-in only: a failing start of Windows Sockets is brought about through the stand-in's test control,
// which Windows has no counterpart for.
#include <platform/testing.h>
#include <platform/winsock.h>

#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Windows Sockets cannot start: the module refuses to load, telling the user when the stack's version is
// not the one asked for.
TEST(ModuleLoading, ASocketsStartupFailureRefusesTheLoad) {
    struct Case {
        WORD reported;
        bool message;
    } cases[] = {{MAKEWORD(2, 2), true}, {MAKEWORD(1, 1), true}, {MAKEWORD(2, 0), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        CRecordingPresenter presenter;
        PlatformTestFailWSAStartup(WSAVERNOTSUPPORTED, c.reported);
        HMODULE module = LoadLibraryA(ModulePath().c_str());
        DWORD error = GetLastError();
        PlatformTestFailWSAStartup(0, 0);
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(error, DWORD(ERROR_DLL_INIT_FAILED));
        if (c.message) {
            ASSERT_EQ(presenter.boxes.size(), 1u);
            EXPECT_EQ(presenter.boxes[0].text, "Incorrect version of WS2_32.dll found");
            EXPECT_EQ(presenter.boxes[0].caption, "Error");
            EXPECT_EQ(presenter.boxes[0].type, UINT(MB_OK));
        } else {
            EXPECT_TRUE(presenter.boxes.empty());
        }
    }
    HMODULE module = LoadLibraryA(ModulePath().c_str());
    EXPECT_NE(module, nullptr);
    FreeLibrary(module);
}

}  // namespace

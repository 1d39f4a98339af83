// Stand-in only: the error of freeing a module that is no longer loaded, which Windows does not document.
#include <platform/module.h>

#include <gtest/gtest.h>

namespace {

TEST(StandInModuleLoader, FreeingAModuleNoLongerLoadedIsAnInvalidHandle) {
    HMODULE module = LoadLibraryA("TestModule.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace

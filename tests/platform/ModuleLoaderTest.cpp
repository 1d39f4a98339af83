/*
 * Loads, looks up and frees a test DLL, checking the handles, the error codes and how often the
 * module was attached and detached. The fixture names a new log file in an environment variable
 * before each test, and the tests read the module's entries back through Log(). Loaded modules and
 * environment variables belong to the whole process, so a test must release its loads and clear
 * its variables for the next one to start clean.
 */
#include <platform/environment.h>
#include <platform/module.h>

#include "PlatformUnderTest.h"
#include "TempRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace {

// The attach and detach calls the test module has logged.
class ModuleLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        // The random suffix keeps runs that share the temp folder from sharing a log.
        m_log = std::string(folder) + "lumaro-module-log-" + std::to_string(std::random_device()());
        SetEnvironmentVariableA("LUMARO_TEST_MODULE_LOG", m_log.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableA("LUMARO_TEST_MODULE_LOG", nullptr);
        SetEnvironmentVariableA("LUMARO_TEST_REFUSE_ATTACH", nullptr);
        DeleteFileA(m_log.c_str());
    }
    // Ends each line with a semicolon, so an attach and then a detach read as "attach;detach;". A
    // log that does not exist gives an empty string.
    std::string Log() {
        std::ifstream in(m_log);
        std::string all, line;
        while (std::getline(in, line)) all += line + ";";
        return all;
    }
    std::string m_log;
};

TEST_F(ModuleLoaderTest, AttachesOnceAndDetachesWithTheLastRelease) {
    HMODULE first = LoadLibraryA("TestModule.dll");
    ASSERT_NE(first, nullptr);
    // The full path names the module already loaded, so this only raises its reference count to 2.
    HMODULE second = LoadLibraryA((ProgramFolder() + "TestModule.dll").c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(Log(), "attach;");
    EXPECT_EQ(GetModuleHandleA("testmodule.dll"), first);
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(first, path, sizeof path);
    EXPECT_EQ(std::string(path, n), ProgramFolder() + "TestModule.dll");
    EXPECT_NE(GetProcAddress(first, "DllGetClassObject"), nullptr);
    EXPECT_EQ(GetProcAddress(first, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    // The count drops from 2 to 1, so no detach is logged until the next release.
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(Log(), "attach;");
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(Log(), "attach;detach;");
    EXPECT_EQ(GetModuleHandleA("TestModule.dll"), nullptr);
    // A module no longer loaded is not freed again (with which error is not documented).
    EXPECT_FALSE(FreeLibrary(first));
}

TEST_F(ModuleLoaderTest, ARefusedAttachUnloadsTheModuleAndFailsTheLoad) {
    SetEnvironmentVariableA("LUMARO_TEST_REFUSE_ATTACH", "1");
    // Cleared so that the error checked below must come from this load.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("TestModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(Log(), "attach;detach;");
    EXPECT_EQ(GetModuleHandleA("TestModule.dll"), nullptr);
    SetEnvironmentVariableA("LUMARO_TEST_REFUSE_ATTACH", nullptr);
    HMODULE module = LoadLibraryA("TestModule.dll");
    EXPECT_NE(module, nullptr);
    FreeLibrary(module);
}

TEST_F(ModuleLoaderTest, MissingAndMalformedFilesFailWithThePlatformsErrors) {
    EXPECT_EQ(LoadLibraryA("NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    std::string text = m_log + ".txt";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(text) << "this is not a module";
    EXPECT_EQ(LoadLibraryA(text.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    DeleteFileA(text.c_str());
}

TEST_F(ModuleLoaderTest, TheProgramIsAModuleToo) {
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    char path[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    char tiny[4];
    // A path that does not fit returns the buffer size, here 4, not the length needed.
    EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 4u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The truncated name ends with its terminator; Wine truncates as Windows XP did, without one.
    if (!platformtest::RunningUnderWine()) {
        EXPECT_EQ(tiny[3], 0);
    }
}

}  // namespace

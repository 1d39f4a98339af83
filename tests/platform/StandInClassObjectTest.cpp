// Stand-in only: the count of the servers that class-object requests have loaded.
#include <platform/classobject.h>
#include <platform/module.h>
#include <platform/registry.h>
#include <platform/testing.h>

#include "TempRegistry.h"
#include "TestModule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void Write(const std::string& key, const char* name, const std::string& value) {
    HKEY handle;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD(value.size() + 1));
    RegCloseKey(handle);
}

// Classes are used on a thread that has initialised COM, as Windows requires (CoCreateInstance answers
// CO_E_NOTINITIALIZED before).
struct CComInitialised {
    CComInitialised() { CoInitialize(nullptr); }
    ~CComInitialised() { CoUninitialize(); }
};

const char* const kClassKey = "CLSID\\{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D80}";

TEST(StandInClassObjects, TheServersLoadedForClassObjectsAreCountedUntilFreed) {
    CComInitialised com;
    CTempRegistry registry;
    Write(std::string(kClassKey) + "\\InprocServer32", nullptr, ProgramFolder() + "TestModule.dll");
    Write("Lumaro.Test.1\\CLSID", nullptr, "{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D80}");

    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(OLESTR("Lumaro.Test.1"), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestObject));
    EXPECT_EQ(CLSIDFromProgID(OLESTR("Lumaro.Missing.1"), &clsid), CO_E_CLASSSTRING);

    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    HMODULE server = GetModuleHandleA("TestModule.dll");
    ASSERT_NE(server, nullptr);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA("TestModule.dll"), server);  // an object is alive
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA("TestModule.dll"), nullptr);
    EXPECT_EQ(CoLoadedServerCount(), 0u);
}

}  // namespace

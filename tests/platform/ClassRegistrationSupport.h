// What the class-object tests share: the test module's class written into the registry for the length
// of a test, and COM initialised on the calling thread.
#pragma once

#include <platform/classobject.h>
#include <platform/registry.h>

#include "TempRegistry.h"
#include "TestModule.h"

#include <gtest/gtest.h>

#include <string>

inline const char* const kTestClassKey = "CLSID\\{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D80}";
inline const char* const kTestProgIdKey = "Lumaro.Test.1";

inline void WriteClassesValue(const std::string& key, const char* name, const std::string& value) {
    HKEY handle;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD(value.size() + 1));
    RegCloseKey(handle);
}

// The test module's class and its ProgID Lumaro.Test.1 in HKEY_CLASSES_ROOT for the life of the object:
// none there at first, even where an earlier run left them (Windows keeps one registry), and none left
// afterwards.
class CTestClassRegistration {
  public:
    CTestClassRegistration() { Remove(); }
    ~CTestClassRegistration() { Remove(); }
    CTestClassRegistration(const CTestClassRegistration&) = delete;
    CTestClassRegistration& operator=(const CTestClassRegistration&) = delete;

    // Served by `server`, by default TestModule.dll beside the program.
    void Register(const std::string& server = ProgramFolder() + "TestModule.dll") {
        WriteClassesValue(std::string(kTestClassKey) + "\\InprocServer32", nullptr, server);
        WriteClassesValue(std::string(kTestProgIdKey) + "\\CLSID", nullptr,
                          "{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D80}");
    }

  private:
    static void Remove() {
        for (const char* key : {kTestClassKey, kTestProgIdKey}) RegDeleteTreeA(HKEY_CLASSES_ROOT, key);
    }
    CTempRegistry m_registry;
};

// Classes are used on a thread that has initialised COM, as Windows requires (CoCreateInstance answers
// CO_E_NOTINITIALIZED before).
struct CComInitialised {
    CComInitialised() { CoInitialize(nullptr); }
    ~CComInitialised() { CoUninitialize(); }
};

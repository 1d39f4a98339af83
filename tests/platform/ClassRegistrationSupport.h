// What the class-object tests share: the test module's class written into the registry, and COM
// initialised on the calling thread for the length of a test.
#pragma once

#include <platform/classobject.h>
#include <platform/registry.h>

#include "TempRegistry.h"
#include "TestModule.h"

#include <gtest/gtest.h>

#include <string>

inline const char* const kTestClassKey = "CLSID\\{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D80}";

inline void WriteClassesValue(const std::string& key, const char* name, const std::string& value) {
    HKEY handle;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD(value.size() + 1));
    RegCloseKey(handle);
}

// The test module's class under its ProgID Lumaro.Test.1, served by TestModule.dll beside the program.
inline void RegisterTestClass() {
    WriteClassesValue(std::string(kTestClassKey) + "\\InprocServer32", nullptr,
                      ProgramFolder() + "TestModule.dll");
    WriteClassesValue("Lumaro.Test.1\\CLSID", nullptr, "{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D80}");
}

// Classes are used on a thread that has initialised COM, as Windows requires (CoCreateInstance answers
// CO_E_NOTINITIALIZED before).
struct CComInitialised {
    CComInitialised() { CoInitialize(nullptr); }
    ~CComInitialised() { CoUninitialize(); }
};

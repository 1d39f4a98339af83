#include <platform/module.h>

#include "ClassRegistrationSupport.h"
#include "TempRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClassObjects, ACreatedObjectKeepsItsServerUntilItIsReleased) {
    CComInitialised com;
    CTempRegistry registry;
    RegisterTestClass();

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
}

TEST(ClassObjects, UnregisteredAndBrokenClassesFail) {
    CComInitialised com;
    CTempRegistry registry;
    void* object = nullptr;
    EXPECT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              REGDB_E_CLASSNOTREG);
    WriteClassesValue(std::string(kTestClassKey) + "\\InprocServer32", nullptr, "/nonexistent/Missing.dll");
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(object, nullptr);
    WriteClassesValue(std::string(kTestClassKey) + "\\InprocServer32", nullptr,
                      ProgramFolder() + "TestModule.dll");
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
}

}  // namespace

#include <platform/kernel.h>
#include <platform/module.h>

#include "ClassRegistrationSupport.h"
#include "PlatformUnderTest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(ClassObjects, ACreatedObjectKeepsItsServerUntilItIsReleased) {
    CComInitialised com;
    CTestClassRegistration classes;
    classes.Register();

    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(OLESTR("Lumaro.Test.1"), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestObject));
    CLSID missing;  // what a refused lookup leaves in it is not documented
    EXPECT_EQ(CLSIDFromProgID(OLESTR("Lumaro.Missing.1"), &missing), CO_E_CLASSSTRING);
    // The text of a CLSID may be its ProgID too.
    CLSID named = GUID_NULL;
    ASSERT_EQ(CLSIDFromString(OLESTR("Lumaro.Test.1"), &named), S_OK);
    EXPECT_TRUE(IsEqualCLSID(named, CLSID_TestObject));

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
    CTestClassRegistration classes;
    void* object = nullptr;
    EXPECT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              REGDB_E_CLASSNOTREG);
    classes.Register(ProgramFolder() + "NoSuchServer.dll");
    const HRESULT missing =
        CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    // A server that is not there: CO_E_DLLNOTFOUND; Wine answers E_ACCESSDENIED, the general failure to load.
    if (!(platformtest::RunningUnderWine() && missing == E_ACCESSDENIED)) {
        EXPECT_EQ(missing, CO_E_DLLNOTFOUND);
    }
    EXPECT_EQ(object, nullptr);
    classes.Register();
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
}

// A class nobody registers: asking for it shows that a call got past the thread's apartment without
// loading any server.
const CLSID kUnregistered = {0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x99}};

// What a call for a class answers on a new thread that has done `prepare` (nothing: COM not initialised).
template <class Prepare>
HRESULT OnNewThread(REFCLSID clsid, Prepare prepare) {
    HRESULT hr = E_FAIL;
    std::thread([&] {
        prepare();
        void* object = reinterpret_cast<void*>(1);
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
        EXPECT_EQ(object, nullptr);
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), hr);
        EXPECT_EQ(object, nullptr);
    }).join();
    return hr;
}

TEST(ClassObjects, AThreadUsesClassesOnlyOnceItHasInitialisedCom) {
    CTestClassRegistration classes;
    classes.Register();
    EXPECT_EQ(OnNewThread(CLSID_TestObject, [] {}), CO_E_NOTINITIALIZED);
    EXPECT_EQ(OnNewThread(kUnregistered, [] {}), CO_E_NOTINITIALIZED);
    EXPECT_EQ(OnNewThread(kUnregistered, [] { CoInitialize(nullptr); }), REGDB_E_CLASSNOTREG);
    // Left before the call: the thread has no apartment any more.
    EXPECT_EQ(OnNewThread(kUnregistered,
                          [] {
                              CoInitialize(nullptr);
                              CoUninitialize();
                          }),
              CO_E_NOTINITIALIZED);
}

// While one thread holds the process's multithreaded apartment open, a thread that never initialised COM
// belongs to it.
TEST(ClassObjects, AThreadThatNeverInitialisedComIsInTheMultithreadedApartmentWhileItIsOpen) {
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        SetEvent(entered);
        WaitForSingleObject(leave, INFINITE);
        CoUninitialize();
    });
    EXPECT_EQ(WaitForSingleObject(entered, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(OnNewThread(kUnregistered, [] {}), REGDB_E_CLASSNOTREG);
    SetEvent(leave);
    holder.join();
    EXPECT_EQ(OnNewThread(kUnregistered, [] {}), CO_E_NOTINITIALIZED);
    CloseHandle(entered);
    CloseHandle(leave);
}

}  // namespace

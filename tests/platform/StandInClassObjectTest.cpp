// Stand-in only: the count of the servers that class-object requests have loaded.
#include <platform/testing.h>

#include "ClassRegistrationSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(StandInClassObjects, TheServersLoadedForClassObjectsAreCountedUntilFreed) {
    CComInitialised com;
    CTestClassRegistration classes;
    classes.Register();
    const DWORD before = CoLoadedServerCount();
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(CoLoadedServerCount(), before + 1);
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedServerCount(), before + 1);  // an object is alive
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedServerCount(), before);
}

}  // namespace

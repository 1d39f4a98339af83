/*
 * Drives a control module and its class factories through the DLL-level entry points and checks
 * what they report back. The app's overrides and the factory's registry override append to one
 * shared list, g_calls, so a test that compares the list clears it first. Modules and factories
 * live on a test's stack, while the counted object comes from a factory and deletes itself on its
 * last Release.
 */
#include <framework/afxole.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

class CTestApp : public COleControlModule {
  public:
    BOOL InitInstance() override {
        g_calls.push_back("init");
        // The call is recorded before the refusal, so a refused attach still leaves "init" in the
        // list.
        return m_bRefuse ? FALSE : COleControlModule::InitInstance();
    }
    int ExitInstance() override {
        g_calls.push_back("exit");
        // A nonzero exit code; the detach below is still expected to return TRUE.
        return 7;
    }
    bool m_bRefuse = false;
};

TEST(ModuleObject, DllMainDrivesInitAndExitInstance) {
    g_calls.clear();
    CTestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(0x1234);
    EXPECT_TRUE(AfxDllMain(instance, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(AfxGetInstanceHandle(), instance);
    EXPECT_EQ(AfxGetResourceHandle(), instance);
    EXPECT_EQ(app.m_hInstance, instance);
    EXPECT_TRUE(AfxDllMain(instance, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "exit"}));
}

TEST(ModuleObject, ARefusedAttachIsNotFollowedByExitInstance) {
    g_calls.clear();
    CTestApp app;
    app.m_bRefuse = true;
    EXPECT_FALSE(AfxDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    // The detach itself succeeds, but since InitInstance returned FALSE there must be no "exit"
    // after "init".
    EXPECT_TRUE(AfxDllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init"}));
}

// Holds a module lock from constructor to destructor, so AfxDllCanUnloadNow answers S_FALSE for as
// long as one instance lives.
class CCounted : public IUnknown {
  public:
    CCounted() { AfxOleLockApp(); }
    virtual ~CCounted() { AfxOleUnlockApp(); }
    IUnknown* GetControllingUnknown() { return this; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied to a local because the member is gone after delete this.
        ULONG left = --m_references;
        if (!left)
            delete this;
        return left;
    }

  private:
    // Starts with the creator's own reference. QueryInterface adds a second, so a factory that
    // hands the object out that way must drop the first: 1, 2, 1, and the test's single Release
    // then reaches 0.
    ULONG m_references = 1;
};

const CLSID kFirst = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
// Differs from kFirst in the last byte alone, 12 against 11, so a lookup that compares less than
// the whole CLSID would mix the two up.
const CLSID kSecond = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}};

class CRecordingFactory : public COleObjectFactory {
  public:
    CRecordingFactory(REFCLSID clsid, const CRuntimeClass* runtime, BOOL result)
        : COleObjectFactory(clsid, runtime, FALSE, "Test.Object.1"), m_result(result) {}
    BOOL UpdateRegistry(BOOL bRegister) override {
        g_calls.push_back(bRegister ? "register" : "unregister");
        return m_result;
    }
    BOOL m_result;
};

TEST(ObjectFactory, HandsOutItsClassAndCountsObjectsAndLocks) {
    CRecordingFactory first(kFirst, RUNTIME_CLASS(CCounted), TRUE);
    CRecordingFactory second(kSecond, nullptr, TRUE);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(AfxDllGetClassObject(kFirst, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory, &first);
    void* none = nullptr;
    EXPECT_EQ(AfxDllGetClassObject(GUID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(AfxDllGetClassObject(kFirst, IID_IDispatch, &none), E_NOINTERFACE);

    // The factory pointer is still held here, yet S_OK is expected: holding it does not by itself
    // keep the module loaded.
    EXPECT_EQ(AfxDllCanUnloadNow(), S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(AfxDllCanUnloadNow(), S_FALSE);
    object->Release();
    EXPECT_EQ(AfxDllCanUnloadNow(), S_OK);
    factory->LockServer(TRUE);
    EXPECT_EQ(AfxDllCanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(AfxDllCanUnloadNow(), S_OK);
    EXPECT_EQ(factory->CreateInstance(object, IID_IUnknown, &none), CLASS_E_NOAGGREGATION);
    // This factory was given no runtime class, so it has nothing to create, although its CLSID is
    // registered with the framework.
    EXPECT_EQ(second.CreateInstance(nullptr, IID_IUnknown, &none), CLASS_E_CLASSNOTAVAILABLE);
}

TEST(ObjectFactory, UpdateRegistryAllRunsEveryFactoryAndReportsAFailure) {
    g_calls.clear();
    CRecordingFactory first(kFirst, nullptr, TRUE);
    CRecordingFactory second(kSecond, nullptr, FALSE);
    // One refusal makes the total FALSE, and the two entries show that both factories were asked
    // all the same.
    EXPECT_FALSE(COleObjectFactory::UpdateRegistryAll(TRUE));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"register", "register"}));
    second.m_result = TRUE;
    EXPECT_TRUE(COleObjectFactory::UpdateRegistryAll(FALSE));
    EXPECT_EQ(COleObjectFactory::Find(kSecond), &second);
}

}  // namespace

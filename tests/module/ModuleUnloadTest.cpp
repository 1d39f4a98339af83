// When the module may be unloaded: DllCanUnloadNow answers S_FALSE while a control it made or a lock on
// one of its class factories is held, S_OK once both are gone. The class factory is taken straight from
// DllGetClassObject, so no registration is needed; the Windows build runs this file on its own.
#include <platform/classobject.h>
#include <platform/olectl.h>

#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

namespace {

typedef HRESULT(STDAPICALLTYPE* CanUnloadNow)();

class ModuleUnloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_module = LoadLibraryA(ModulePath().c_str());
        ASSERT_NE(m_module, nullptr) << GetLastError();
        m_canUnloadNow =
            reinterpret_cast<CanUnloadNow>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, "DllCanUnloadNow")));
        auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
            reinterpret_cast<void (*)()>(GetProcAddress(m_module, "DllGetClassObject")));
        ASSERT_NE(m_canUnloadNow, nullptr);
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_EQ(getClassObject(CLSID_Lumaro, IID_IClassFactory, reinterpret_cast<void**>(&m_factory)), S_OK);
    }
    void TearDown() override {
        if (m_factory) m_factory->Release();
        if (m_module) FreeLibrary(m_module);
        CoUninitialize();
    }
    HMODULE m_module = nullptr;
    CanUnloadNow m_canUnloadNow = nullptr;
    IClassFactory* m_factory = nullptr;
};

TEST_F(ModuleUnloadTest, ALivingControlHoldsTheModuleUntilItIsReleased) {
    // The factory alone does not hold the module: a container keeps it to make controls fast.
    EXPECT_EQ(m_canUnloadNow(), S_OK);
    IUnknown* control = nullptr;
    ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    control->Release();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "an interface of the control is still held";
    dispatch->Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(ModuleUnloadTest, AClassFactoryLockHoldsTheModuleUntilItIsUnlocked) {
    ASSERT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    ASSERT_EQ(m_factory->LockServer(TRUE), S_OK);
    ASSERT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "one lock of two is still held";
    ASSERT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_OK);

    // A lock and a control together: the module waits for both.
    IUnknown* control = nullptr;
    ASSERT_EQ(m_factory->LockServer(TRUE), S_OK);
    ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    control->Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

}  // namespace

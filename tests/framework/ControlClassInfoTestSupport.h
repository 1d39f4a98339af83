// A control of the framework with the test module's class information, and a fixture that makes one.
#pragma once

#include <framework/afxctl.h>
#include <framework/afxdc.h>
#include <framework/afxole.h>
#include <framework/afxpx.h>
#include <platform/gdi.h>
#include <platform/olectl.h>

#include "TempRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace controlclassinfo {

// The test module's class information (tests/platform-fixtures).
const CLSID kClass = {0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x71}};
// kDispatch, kEvents and kClass differ only in their last byte: 6F, 70 and 71. kDispatch and
// kClass must equal the GUIDs in the type library of TestModule.dll, since a test compares them
// with what the library answers.
const IID kDispatch = {0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x6F}};
const IID kEvents = {0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x70}};
const CLSID kPage = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

class CTestCtrl : public COleControl {
  public:
    CTestCtrl() { InitializeIIDs(&kDispatch, &kEvents); }
    HRESULT GetClassID(LPCLSID pclsid) override {
        *pclsid = kClass;
        return S_OK;
    }
    UINT GetUserTypeNameID() override { return 1; }  // "First"
    DWORD GetMiscStatus() override { return 0x20191; }
    LPCLSID GetPropPageIDs(ULONG& count) override {
        // Static, because the caller reads the array through the returned pointer after this
        // method has ended.
        static CLSID pages[] = {kPage};
        count = 1;
        return pages;
    }
    HRESULT GetTypeLib(LCID, ITypeLib** lib) override {
        std::string path = ProgramFolder() + "TestModule.dll";
        std::basic_string<OLECHAR> wide(path.begin(), path.end());
        return LoadTypeLib(wide.c_str(), lib);
    }
    // Records the bounds before anything else, then asks for 32 x 32 if they have another size.
    // Bounds of 100 x 50 lead to a SetControlSize call during drawing; bounds of 32 x 32 lead to
    // none.
    void OnDraw(CDC* pdc, const RECT& bounds, const RECT&) override {
        drawn.push_back(bounds);
        RECT r = bounds;
        pdc->FillRect(r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        if (bounds.right - bounds.left != 32 || bounds.bottom - bounds.top != 32)
            SetControlSize(32, 32);
    }
    // The version goes first and the base class's extent after it. Saving and loading both run
    // through here, so the order is also the layout of the stream.
    void DoPropExchange(CPropExchange* pPX) override {
        pPX->ExchangeVersion(m_version, 0x00010000, TRUE);
        COleControl::DoPropExchange(pPX);
    }
    std::vector<RECT> drawn;
    DWORD m_version = 0;
    LONG m_nNotPersisted = 7005;
};

// Attaches the module before the control is made and detaches it only after the control is gone.
class ControlClassInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryA("TestModule.dll");
        ASSERT_NE(m_module, nullptr);
        AfxDllMain(m_module, DLL_PROCESS_ATTACH, nullptr);
        m_control = new CTestCtrl;
    }
    void TearDown() override {
        // A count of 0 proves that the test gave back all references it took; the control must be
        // destroyed before its module is freed.
        EXPECT_EQ(m_control->Release(), 0u);
        AfxDllMain(m_module, DLL_PROCESS_DETACH, nullptr);
        FreeLibrary(m_module);
    }
    // The caller owns the returned reference and must release it, or TearDown fails.
    template <class I>
    I* Query(REFIID iid) {
        I* p = nullptr;
        EXPECT_EQ(m_control->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    HMODULE m_module = nullptr;
    CTestCtrl* m_control = nullptr;
};

}  // namespace controlclassinfo

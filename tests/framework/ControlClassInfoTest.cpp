#include <framework/afxctl.h>
#include <framework/afxdc.h>
#include <framework/afxole.h>
#include <framework/afxpx.h>
#include <platform/dialog.h>
#include <platform/gdi.h>
#include <platform/olectl.h>

#include "TempRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The test module's class information (tests/platform-fixtures).
const CLSID kClass = {0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x71}};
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
        static CLSID pages[] = {kPage};
        count = 1;
        return pages;
    }
    HRESULT GetTypeLib(LCID, ITypeLib** lib) override {
        std::string path = ProgramFolder() + "TestModule.dll";
        std::basic_string<OLECHAR> wide(path.begin(), path.end());
        return LoadTypeLib(wide.c_str(), lib);
    }
    void OnDraw(CDC* pdc, const RECT& bounds, const RECT&) override {
        drawn.push_back(bounds);
        RECT r = bounds;
        pdc->FillRect(r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        if (bounds.right - bounds.left != 32 || bounds.bottom - bounds.top != 32)
            SetControlSize(32, 32);
    }
    void DoPropExchange(CPropExchange* pPX) override {
        pPX->ExchangeVersion(m_version, 0x00010000, TRUE);
        COleControl::DoPropExchange(pPX);
    }
    std::vector<RECT> drawn;
    DWORD m_version = 0;
    LONG m_nNotPersisted = 7005;
};

class ControlClassInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryA("TestModule.dll");
        ASSERT_NE(m_module, nullptr);
        AfxDllMain(m_module, DLL_PROCESS_ATTACH, nullptr);
        m_control = new CTestCtrl;
    }
    void TearDown() override {
        EXPECT_EQ(m_control->Release(), 0u);
        AfxDllMain(m_module, DLL_PROCESS_DETACH, nullptr);
        FreeLibrary(m_module);
    }
    template <class I>
    I* Query(REFIID iid) {
        I* p = nullptr;
        EXPECT_EQ(m_control->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    HMODULE m_module = nullptr;
    CTestCtrl* m_control = nullptr;
};

TEST_F(ControlClassInfoTest, AContainerReadsMiscStatusUserTypeAndPages) {
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    ASSERT_NE(ole, nullptr);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    LPOLESTR type = nullptr;
    ASSERT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
    EXPECT_EQ(std::basic_string<OLECHAR>(type), OLESTR("First"));
    CoTaskMemFree(type);
    CLSID clsid;
    EXPECT_EQ(ole->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kClass));
    ole->Release();

    ISpecifyPropertyPages* specify = Query<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], kPage));
    CoTaskMemFree(pages.pElems);
    specify->Release();
}

TEST_F(ControlClassInfoTest, TypeInformationComesFromTheTypeLibrary) {
    UINT count = 0;
    EXPECT_EQ(m_control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(m_control->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attributes;
    info->GetTypeAttr(&attributes);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, kDispatch));
    info->ReleaseTypeAttr(attributes);
    info->Release();
    EXPECT_EQ(m_control->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);

    IProvideClassInfo* provide = Query<IProvideClassInfo>(IID_IProvideClassInfo);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(provide->GetClassInfo(&coclass), S_OK);
    coclass->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, kClass));
    coclass->ReleaseTypeAttr(attributes);
    coclass->Release();
    provide->Release();
}

TEST_F(ControlClassInfoTest, DrawingThroughTheViewAsksForTheControlsSize) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 120, 60);
    HGDIOBJ old = SelectObject(dc, bitmap);
    IViewObject* view = Query<IViewObject>(IID_IViewObject);
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    SIZEL extent{2646, 1323};  // 100 x 50 pixels
    ole->SetExtent(DVASPECT_CONTENT, &extent);
    RECTL bounds{0, 0, 100, 50};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              S_OK);
    ASSERT_EQ(m_control->drawn.size(), 1u);
    EXPECT_EQ(m_control->drawn[0].right, 100);
    EXPECT_EQ(GetPixel(dc, 99, 49), RGB(128, 128, 128));
    int cx = 0, cy = 0;
    m_control->GetControlSize(&cx, &cy);
    EXPECT_EQ(cx, 32);
    EXPECT_EQ(cy, 32);
    ole->GetExtent(DVASPECT_CONTENT, &extent);
    EXPECT_EQ(extent.cx, 847);
    view->Release();
    ole->Release();
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(ControlClassInfoTest, SavingAndLoadingKeepsOnlyTheFrameworksState) {
    m_control->SetControlSize(64, 16);
    IPersistStreamInit* persist = Query<IPersistStreamInit>(IID_IPersistStreamInit);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    ULARGE_INTEGER size{};
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 12u);  // version, extent x, extent y
    persist->Release();

    CTestCtrl* loaded = new CTestCtrl;
    loaded->m_nNotPersisted = 1;
    IPersistStreamInit* other = nullptr;
    ASSERT_EQ(loaded->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&other)), S_OK);
    ASSERT_EQ(other->InitNew(), S_OK);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(other->Load(stream), S_OK);
    int cx = 0, cy = 0;
    loaded->GetControlSize(&cx, &cy);
    EXPECT_EQ(cx, 64);
    EXPECT_EQ(cy, 16);
    EXPECT_EQ(loaded->m_version, 0x00010000u);
    EXPECT_EQ(loaded->m_nNotPersisted, 1);            // not part of the state
    EXPECT_EQ(other->Load(stream), STG_E_READFAULT);  // nothing left to read
    ASSERT_EQ(other->InitNew(), S_OK);
    loaded->GetControlSize(&cx, &cy);
    EXPECT_EQ(cx, 32);
    other->Release();
    loaded->Release();
    stream->Release();
}

TEST_F(ControlClassInfoTest, ThePropertiesVerbShowsTheFrameWithTheControlsName) {
    struct CFrames : IMessagePresenter {
        int PresentMessageBox(HWND, LPCSTR, LPCSTR, UINT) override { return IDOK; }
        INT_PTR PresentDialog(const DIALOG_VIEW& view) override {
            captions.push_back(view.caption);
            return IDOK;
        }
        std::vector<std::string> captions;
    } frames;
    IMessagePresenter* previous = SetMessagePresenter(&frames);
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    // The frame creates its pages as a container's thread does, with COM initialised.
    CoInitialize(nullptr);
    CTempRegistry registry;
    // The page class is not registered: the frame cannot be made and the verb fails.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), E_FAIL);
    EXPECT_TRUE(frames.captions.empty());
    ole->Release();

    struct CNoPages : CTestCtrl {
        LPCLSID GetPropPageIDs(ULONG& count) override {
            count = 0;
            return nullptr;
        }
    };
    CNoPages* plain = new CNoPages;
    IOleObject* plainOle = nullptr;
    ASSERT_EQ(plain->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&plainOle)), S_OK);
    EXPECT_EQ(plainOle->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(frames.captions, std::vector<std::string>{"First Properties"});
    plainOle->Release();
    plain->Release();
    CoUninitialize();
    SetMessagePresenter(previous);
}

}  // namespace

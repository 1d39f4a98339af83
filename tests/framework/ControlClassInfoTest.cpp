/*
 * Drives a control through the COM interfaces a container uses and compares the answers with the
 * constants and overrides of CTestCtrl. The fixture attaches the test module and makes the
 * control. A test obtains interfaces through Query and must release them itself, because the
 * fixture checks at the end that no reference is left. The persistence test adds a second control,
 * which loads what the first one saved.
 */
#include "ControlClassInfoTestSupport.h"

namespace {

using namespace controlclassinfo;

TEST_F(ControlClassInfoTest, AContainerReadsMiscStatusUserTypeAndPages) {
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    ASSERT_NE(ole, nullptr);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    LPOLESTR type = nullptr;
    ASSERT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
    EXPECT_EQ(std::basic_string<OLECHAR>(type), OLESTR("First"));
    // The string comes from the task allocator and belongs to the caller, so it is freed once its
    // text has been compared.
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
    // The attributes belong to the type info that handed them out and must go back to it before it
    // is released.
    info->ReleaseTypeAttr(attributes);
    info->Release();
    // With a count of 1, index 0 is the only valid one.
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
    // A colour bitmap: one compatible with the memory device context itself would be monochrome.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 120, 60);
    ReleaseDC(nullptr, screen);
    // The old bitmap is kept because it must be selected again before DeleteObject, which fails on
    // a bitmap still selected into a device context.
    HGDIOBJ old = SelectObject(dc, bitmap);
    IViewObject* view = Query<IViewObject>(IID_IViewObject);
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    SIZEL extent{2646, 1323};  // 100 x 50 pixels
    ole->SetExtent(DVASPECT_CONTENT, &extent);
    RECTL bounds{0, 0, 100, 50};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              S_OK);
    // OnDraw got the 100 x 50 bounds, saw that they are not 32 x 32 and called SetControlSize from
    // inside Draw; that is why the size read below is no longer the one set above.
    ASSERT_EQ(m_control->drawn.size(), 1u);
    EXPECT_EQ(m_control->drawn[0].right, 100);
    // Right and bottom lie outside a rectangle, so (99, 49) is the last pixel the gray brush
    // fills.
    EXPECT_EQ(GetPixel(dc, 99, 49), RGB(128, 128, 128));
    int cx = 0, cy = 0;
    m_control->GetControlSize(&cx, &cy);
    EXPECT_EQ(cx, 32);
    EXPECT_EQ(cy, 32);
    ole->GetExtent(DVASPECT_CONTENT, &extent);
    // At 96 dpi, 32 pixels are 32 * 2540 / 96 = 846.67 HIMETRIC, rounded to 847.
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
    // Differs from the initial 7005, so a load that touched this member would show.
    loaded->m_nNotPersisted = 1;
    IPersistStreamInit* other = nullptr;
    ASSERT_EQ(loaded->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&other)), S_OK);
    ASSERT_EQ(other->InitNew(), S_OK);
    LARGE_INTEGER zero{};
    // Save left the position behind its 12 bytes, and Load reads from the current position.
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

}  // namespace

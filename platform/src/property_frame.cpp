// The property frame: a modal frame holding the property pages of one or more objects, each page an
// in-process object found by its class ID that makes its own page dialog inside the frame.
#include <platform/classobject.h>
#include <platform/dialog.h>
#include <platform/olectl.h>

#include "dialog_frame.h"

#include "com_internal.h"
#include "registry_helpers.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

// Defines interface IDs, shows a modal frame of property pages and reads a class's MiscStatus from
// the registry. For the frame, each page is created, given a site and the objects, asked for its
// title and size, and activated inside the frame. The frame then runs, pages with changes are
// applied if it ends with IDOK, and one cleanup loop serves success and failure alike.
extern const IID IID_IViewObject = {0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
extern const IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
extern const IID IID_IPropertyPage = {
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
extern const IID IID_IPropertyPageSite = {
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

namespace {

// The frame's side of one page.
class CPageSite final : public CComObjectBase<IPropertyPageSite, &IID_IPropertyPageSite> {
  public:
    explicit CPageSite(LCID lcid) : m_lcid(lcid) {}

    // Status changes need no bookkeeping here, because the frame asks each page whether it is
    // dirty once the user has pressed OK.
    HRESULT OnStatusChange(DWORD) override { return S_OK; }
    HRESULT GetLocaleID(LCID* lcid) override {
        if (!lcid)
            return E_POINTER;
        *lcid = m_lcid;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown** container) override {
        if (container)
            *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the frame didn't handle the key.
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

  private:
    LCID m_lcid;
};

// Holds raw interface pointers without a destructor; the cleanup loop in OleCreatePropertyFrame
// gives up both references.
struct FramePage {
    IPropertyPage* page = nullptr;
    CPageSite* site = nullptr;
};

}  // namespace

HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID lcid, DWORD,
                               LPVOID) {
    // A null array is accepted as long as its count is zero.
    if ((objectCount && !objects) || (pageCount && !pages))
        return E_POINTER;
    HWND frame = PlatformCreateDialogFrame(owner, (PlatformNarrow(caption) + " Properties").c_str());
    std::vector<FramePage> open;
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < pageCount && SUCCEEDED(hr); ++i) {
        FramePage p;
        hr = CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                              reinterpret_cast<void**>(&p.page));
        if (FAILED(hr))
            break;
        p.site = new CPageSite(lcid);
        // Recorded before the first call that can fail, so that a page which fails from here on is
        // still released by the cleanup loop.
        open.push_back(p);
        PROPPAGEINFO info{};
        info.cb = sizeof(PROPPAGEINFO);
        hr = p.page->SetPageSite(p.site);
        if (SUCCEEDED(hr))
            hr = p.page->SetObjects(objectCount, objects);
        if (SUCCEEDED(hr))
            hr = p.page->GetPageInfo(&info);
        if (FAILED(hr))
            break;
        // The title is copied before its string is freed: GetPageInfo hands over strings that the
        // caller must release with CoTaskMemFree.
        std::string title = PlatformNarrow(info.pszTitle);
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        // Position plus size: x 10, y 20 and a page of 200 by 100 give the rectangle 10, 20, 210,
        // 120.
        RECT place{LONG(x), LONG(y), LONG(x) + info.size.cx, LONG(y) + info.size.cy};
        hr = p.page->Activate(frame, &place, TRUE);
        if (FAILED(hr))
            break;
        p.page->Show(SW_SHOW);
        // The page made its dialog inside the frame: the frame's newest page gets the title.
        PlatformSetDialogPageTitle(PlatformNewestDialogChild(frame), title.c_str());
    }
    // If any page failed to open, the frame is never run and nothing is applied.
    if (SUCCEEDED(hr) && PlatformRunDialogFrame(frame) == IDOK) {
        for (FramePage& p : open)
            if (p.page->IsPageDirty() == S_OK)
                p.page->Apply();
    }
    // Objects and site are taken away before the releases, since a page and its site may hold
    // references to each other.
    for (FramePage& p : open) {
        p.page->Deactivate();
        p.page->SetObjects(0, nullptr);
        p.page->SetPageSite(nullptr);
        p.page->Release();
        p.site->Release();
    }
    DestroyDialog(frame);
    return hr;
}

// Looks for the status of the given aspect first (MiscStatus\1 for aspect 1), then for the class's
// general one. With neither present the status stays 0, which is a success if the class key's own
// text can be read.
HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status) {
    if (!status)
        return E_INVALIDARG;
    *status = 0;
    std::string key = "CLSID\\" + PlatformGuidText(clsid) + "\\MiscStatus";
    std::string text;
    if (!PlatformReadClassesText(key + "\\" + std::to_string(aspect), nullptr, text) &&
        !PlatformReadClassesText(key, nullptr, text))
        return PlatformReadClassesText("CLSID\\" + PlatformGuidText(clsid), nullptr, text)
                   ? S_OK
                   : REGDB_E_CLASSNOTREG;
    *status = DWORD(strtoul(text.c_str(), nullptr, 10));
    return S_OK;
}

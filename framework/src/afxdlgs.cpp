// CDialog and COlePropertyPage over the platform's dialogs.
#include <framework/afxdlgs.h>
#include <framework/afxwin.h>
#include <platform/resource.h>

#include <cstring>
#include <map>

namespace {

// Dialogs run on the thread that shows them; each thread knows the objects behind its dialogs.
thread_local std::map<HWND, void*> t_dialogObjects;

// The map stores untyped pointers, so T must be the very type that was stored for this window.
// Messages that reach a dialog before WM_INITDIALOG, such as WM_SETFONT, find no entry and give
// null.
template <class T>
T* ObjectOf(HWND dialog) {
    auto it = t_dialogObjects.find(dialog);
    return it == t_dialogObjects.end() ? nullptr : static_cast<T*>(it->second);
}

// The text is allocated with CoTaskMemAlloc because GetPageInfo hands it to a caller that frees it
// with CoTaskMemFree. The first conversion only measures, and with an explicit length it counts no
// terminator: "abc" gives n = 3, four units are allocated and wide[3] becomes the terminator. An
// empty text gives a lone terminator, and null means only that memory ran out.
LPOLESTR TaskMemText(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    if (n < 0)
        n = 0;
    auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc((size_t(n) + 1) * sizeof(OLECHAR)));
    if (!wide)
        return nullptr;
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide, n);
    wide[n] = 0;
    return wide;
}

}  // namespace

CDialog::CDialog(UINT nIDTemplate, HWND parent) : m_nIDTemplate(nIDTemplate), m_hWndParent(parent) {}

CDialog::~CDialog() = default;

// Runs its own message loop until EndDialog is called, and returns the value given there, or -1
// when the dialog could not be made or a handler threw. The object travels as the LPARAM and
// AfxDlgProc picks it up, so m_hWnd is set only while this call runs.
INT_PTR CDialog::DoModal() {
    INT_PTR result = DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCE(m_nIDTemplate), m_hWndParent,
                                     &AfxDlgProc, reinterpret_cast<LPARAM>(this));
    // Windows may give the same handle value to a later dialog, so an entry left behind would lead
    // that dialog to this object.
    if (m_hWnd)
        t_dialogObjects.erase(m_hWnd);
    m_hWnd = nullptr;
    return result;
}

// TRUE lets Windows put the focus on the first control. An override that sets the focus itself
// returns FALSE.
BOOL CDialog::OnInitDialog() {
    return TRUE;
}
void CDialog::OnOK() {
    EndDialog(IDOK);
}
void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd)
        ::EndDialog(m_hWnd, nResult);
}

// WM_INITDIALOG ties the window to the object passed by DoModal, and later messages find it
// through the map. Nothing thrown may pass through the system's dialog code, so an exception
// closes the dialog with -1.
INT_PTR CALLBACK CDialog::AfxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == WM_INITDIALOG) {
            auto* self = reinterpret_cast<CDialog*>(lParam);
            self->m_hWnd = dialog;
            t_dialogObjects[dialog] = self;
            return self->OnInitDialog();
        }
        CDialog* self = ObjectOf<CDialog>(dialog);
        if (!self || message != WM_COMMAND)
            return FALSE;
        // Enter and Esc come here as well: the dialog manager turns them into IDOK and IDCANCEL
        // commands.
        if (LOWORD(wParam) == IDOK)
            self->OnOK();
        else if (LOWORD(wParam) == IDCANCEL)
            self->OnCancel();
        return TRUE;
    } catch (...) {
        ::EndDialog(dialog, -1);
        return TRUE;
    }
}

// When saving, every pending value is put into every object of the page: two values and three
// objects make six Invoke calls. In both directions the list ends up empty, so the second call
// that UpdateData makes after DoDataExchange does nothing if the first has done the work.
void DDP_PostProcessing(CDataExchange* pDX) {
    if (!pDX)
        return;
    if (pDX->m_bSaveAndValidate && pDX->m_pDlgWnd) {
        COlePropertyPage* page = pDX->m_pDlgWnd;
        for (CDataExchange::PendingProperty& p : pDX->m_pending) {
            for (ULONG i = 0; i < page->GetObjectCount(); ++i) {
                // A property put passes its new value as an argument named DISPID_PROPERTYPUT,
                // hence one argument and one named argument.
                DISPID put = DISPID_PROPERTYPUT;
                DISPPARAMS params{&p.value, &put, 1, 1};
                page->GetObject(i)->Invoke(p.dispid, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                                           nullptr, nullptr);
            }
        }
    }
    for (CDataExchange::PendingProperty& p : pDX->m_pending) VariantClear(&p.value);
    pDX->m_pending.clear();
}

// A caption longer than 255 bytes is cut, and a missing string leaves it empty. The lock taken
// here keeps the module loaded until the destructor gives it back.
COlePropertyPage::COlePropertyPage(UINT idTemplate, UINT idCaption) : m_idTemplate(idTemplate) {
    char caption[256];
    int n = LoadStringA(AfxGetResourceHandle(), idCaption, caption, sizeof caption);
    m_strCaption.assign(caption, size_t(n > 0 ? n : 0));
    AfxOleLockApp();
}

COlePropertyPage::~COlePropertyPage() {
    if (m_hWnd) {
        t_dialogObjects.erase(m_hWnd);
        DestroyDialog(m_hWnd);
    }
    ReleaseObjects();
    if (m_pSite)
        m_pSite->Release();
    AfxOleUnlockApp();
}

// Both interfaces answer with the same pointer, which keeps the page's COM identity stable.
HRESULT COlePropertyPage::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyPage))
        return E_NOINTERFACE;
    *object = static_cast<IPropertyPage*>(this);
    AddRef();
    return S_OK;
}

ULONG COlePropertyPage::AddRef() {
    return ++m_dwRef;
}

// The count is kept in a local because no member may be read after the delete.
ULONG COlePropertyPage::Release() {
    ULONG left = --m_dwRef;
    if (left == 0)
        delete this;
    return left;
}

// The new site is referenced before the old one is released, so setting the same site again cannot
// drop its last reference. Null only lets go of the present site.
HRESULT COlePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site)
        site->AddRef();
    if (m_pSite)
        m_pSite->Release();
    m_pSite = site;
    return S_OK;
}

// AfxPageProc sets m_hWnd during the creation call, so OnInitDialog can already use it. A page
// that has its window is left as it is.
HRESULT COlePropertyPage::Activate(HWND parent, LPCRECT, BOOL) {
    if (m_hWnd)
        return S_OK;
    HWND page = CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCE(m_idTemplate), parent,
                                   &AfxPageProc, reinterpret_cast<LPARAM>(this));
    return page ? S_OK : E_OUTOFMEMORY;
}

// Only the window goes. The site, the objects and the dirty flag stay, so the page can be
// activated again.
HRESULT COlePropertyPage::Deactivate() {
    if (!m_hWnd)
        return S_OK;
    t_dialogObjects.erase(m_hWnd);
    DestroyDialog(m_hWnd);
    m_hWnd = nullptr;
    return S_OK;
}

// The caller owns the title. If the measuring windows cannot be made, the size stays 0 by 0 and
// the call still succeeds; only a missing title fails it.
HRESULT COlePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info)
        return E_POINTER;
    memset(info, 0, sizeof *info);
    info->cb = sizeof *info;
    info->pszTitle = TaskMemText(m_strCaption);
    // The page's extent is its template's, in pixels of the page's font, as the frame sizes its page area
    // by it. A page is a child dialog, which Windows makes only inside a parent: a hidden window of the
    // framework's, for the measure.
    CWnd holder;
    if (holder.CreateEx(0, "", WS_POPUP, RECT{0, 0, 0, 0}, nullptr, 0)) {
        // The probe has no dialog procedure and no object, so it runs no OnInitDialog and enters
        // nothing in the map.
        if (HWND probe = CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCE(m_idTemplate),
                                            holder.GetSafeHwnd(), nullptr, 0)) {
            RECT rect{};
            GetDialogRect(probe, &rect);
            // MapDialogRect scales by the base units of the probe's font. With base units of 6 by
            // 13, a rectangle of 200 by 96 becomes 200 * 6 / 4 = 300 by 96 * 13 / 8 = 156 pixels.
            RECT pixels{0, 0, rect.right - rect.left, rect.bottom - rect.top};
            ::MapDialogRect(probe, &pixels);
            info->size = SIZE{pixels.right, pixels.bottom};
            DestroyDialog(probe);
        }
        holder.DestroyWindow();
    }
    return info->pszTitle ? S_OK : E_OUTOFMEMORY;
}

// Replaces the whole set; a count of 0 just empties it. Null entries and objects without IDispatch
// are passed over, so m_objects can be shorter than count and its indexes need not match the
// caller's. The reference from QueryInterface is the one ReleaseObjects gives back.
HRESULT COlePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count && !objects)
        return E_POINTER;
    ReleaseObjects();
    for (ULONG i = 0; i < count; ++i) {
        IDispatch* dispatch = nullptr;
        if (objects[i] &&
            SUCCEEDED(objects[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
            m_objects.push_back(dispatch);
    }
    return S_OK;
}

HRESULT COlePropertyPage::Show(UINT) {
    return m_hWnd ? S_OK : E_UNEXPECTED;
}
HRESULT COlePropertyPage::Move(LPCRECT) {
    return m_hWnd ? S_OK : E_UNEXPECTED;
}
// S_FALSE is a success code too, so a caller has to compare with S_OK rather than use SUCCEEDED.
HRESULT COlePropertyPage::IsPageDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

// The flag is cleared only after the exchange went through, so a page whose Apply failed stays
// dirty.
HRESULT COlePropertyPage::Apply() {
    if (!UpdateData(TRUE))
        return E_FAIL;
    m_bDirty = FALSE;
    return S_OK;
}

HRESULT COlePropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}
HRESULT COlePropertyPage::TranslateAccelerator(MSG*) {
    return S_FALSE;
}

// The flag is set before the site is told, because a frame may ask IsPageDirty from inside
// OnStatusChange.
void COlePropertyPage::SetModifiedFlag(BOOL bModified) {
    m_bDirty = bModified;
    if (m_pSite)
        m_pSite->OnStatusChange(bModified ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
}

// TRUE carries the controls' values to the objects, FALSE fills the controls. An exception from
// DoDataExchange becomes FALSE here and so does not reach the COM caller of Apply.
BOOL COlePropertyPage::UpdateData(BOOL bSaveAndValidate) {
    try {
        CDataExchange dx(this, bSaveAndValidate);
        DoDataExchange(&dx);
        DDP_PostProcessing(&dx);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

void COlePropertyPage::DoDataExchange(CDataExchange* pDX) {
    DDP_PostProcessing(pDX);
}

// The result of the exchange is not looked at: the page opens even when its controls could not be
// filled.
BOOL COlePropertyPage::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// The window is entered before OnInitDialog runs. If that throws, the FALSE only means that
// Windows sets no default focus; the page's window still exists.
INT_PTR CALLBACK COlePropertyPage::AfxPageProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    try {
        if (message == WM_INITDIALOG) {
            auto* self = reinterpret_cast<COlePropertyPage*>(lParam);
            self->m_hWnd = dialog;
            t_dialogObjects[dialog] = self;
            return self->OnInitDialog();
        }
        return FALSE;
    } catch (...) {
        return FALSE;
    }
}

// The list is emptied after the releases, so the destructor or the next SetObjects cannot release
// an object twice.
void COlePropertyPage::ReleaseObjects() {
    for (IDispatch* object : m_objects) object->Release();
    m_objects.clear();
}

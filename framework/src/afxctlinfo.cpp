// The container-facing interfaces of COleControl, and the control's class information, size and
// properties verb behind them.
#include <framework/afxctl.h>
#include <framework/afxdc.h>
#include <framework/afxole.h>
#include <framework/afxpx.h>
#include <platform/resource.h>

#include <cstring>
#include <string>

namespace {

// Pixels and HIMETRIC units (hundredths of a millimetre) at the platform's 96 dots per inch.
LONG PixelsToHimetric(int pixels) {
    // The 48 is half the divisor, so a non-negative size rounds to the nearest unit: 32 pixels
    // give (81280 + 48) / 96 = 847.
    return LONG((pixels * 2540 + 48) / 96);
}
int HimetricToPixels(LONG himetric) {
    // The inverse, rounded by half of 2540: 847 units give (81312 + 1270) / 2540 = 32. A pixel is
    // about 26 units wide, so the rounding of the first conversion never shifts the pixel count on
    // the way back.
    return int((himetric * 96 + 1270) / 2540);
}

// Copies ANSI text into a terminated wide string from the COM task allocator. The receiver frees
// it with CoTaskMemFree; null means the allocation failed, while empty text still gives a valid
// empty string.
LPOLESTR TaskMemText(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    if (n < 0)
        n = 0;
    auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc((size_t(n) + 1) * sizeof(OLECHAR)));
    if (!wide)
        return nullptr;
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide, n);
    // The conversions were given an explicit length, so they write no terminator; the extra
    // element allocated above is for this one.
    wide[n] = 0;
    return wide;
}

// A missing string resource yields an empty name rather than an error, and a name longer than the
// buffer is cut to 255 characters.
std::string UserTypeName(COleControl* control) {
    char text[256];
    int n = LoadStringA(AfxGetResourceHandle(), control->GetUserTypeNameID(), text, sizeof text);
    return std::string(text, size_t(n > 0 ? n : 0));
}

}  // namespace

// --- COleControl: class information, size, verb ---

LPCLSID COleControl::GetPropPageIDs(ULONG& cPropPages) {
    // A control without pages: count and pointer are cleared together, since GetPages and
    // OnProperties read both. An override must set both as well.
    cPropPages = 0;
    return nullptr;
}

// The default for a control without a type library. GetClassInfo hands this failure on to its
// caller, so a control that offers class information overrides this.
HRESULT COleControl::GetTypeLib(LCID, ITypeLib** ppTypeLib) {
    if (ppTypeLib)
        *ppTypeLib = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
}

BOOL COleControl::OnProperties(LPMSG, HWND hWndParent, LPCRECT) {
    ULONG count = 0;
    LPCLSID pages = GetPropPageIDs(count);
    std::string name = UserTypeName(this);
    // The first conversion only measures. The string is made exactly that long, and c_str()
    // supplies the terminator that the conversion with an explicit length leaves out.
    std::basic_string<OLECHAR> caption(
        size_t(MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), nullptr, 0)), OLECHAR(0));
    MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), caption.data(), int(caption.size()));
    IUnknown* self = static_cast<IDispatch*>(this);
    AddRef();  // the frame holds the control while it shows
    HRESULT hr = OleCreatePropertyFrame(hWndParent, 0, 0, caption.c_str(), 1, &self, count, pages,
                                        LOCALE_USER_DEFAULT, 0, nullptr);
    // This may drop the last reference if the container let go while the frame was open, so only
    // the local result is used afterwards.
    Release();
    return SUCCEEDED(hr);
}

BOOL COleControl::SetControlSize(int cx, int cy) {
    if (cx < 0 || cy < 0)
        return FALSE;
    // The extent is kept in HIMETRIC whether or not there is a window. It is set before the window
    // moves, so handlers that run during the move already see the new size.
    m_cxyExtent = SIZEL{PixelsToHimetric(cx), PixelsToHimetric(cy)};
    if (m_hWnd) {
        RECT place{};
        GetWindowRect(m_hWnd, &place);
        MoveWindow(m_hWnd, place.left, place.top, cx, cy, TRUE);
    }
    return TRUE;
}

// Converts the stored extent back to pixels; either pointer may be null when the caller wants one
// dimension only.
void COleControl::GetControlSize(int* pcx, int* pcy) const {
    if (pcx)
        *pcx = HimetricToPixels(m_cxyExtent.cx);
    if (pcy)
        *pcy = HimetricToPixels(m_cxyExtent.cy);
}

// Works on copies so that the extent changes only when both values were read and neither is
// negative; a stream that ends after the first leaves the old size whole. A reset also counts as
// loading, so a new control gets 32 by 32 pixels, stored as 847 by 847. The order of the two
// exchanges is part of the stream format.
void COleControl::ExchangeExtent(CPropExchange* pPX) {
    LONG cx = m_cxyExtent.cx, cy = m_cxyExtent.cy;
    const LONG defaultExtent = PixelsToHimetric(32);
    if (PX_Long(pPX, "_ExtentX", cx, defaultExtent) && PX_Long(pPX, "_ExtentY", cy, defaultExtent) &&
        pPX->IsLoading() && cx >= 0 && cy >= 0)
        m_cxyExtent = SIZEL{cx, cy};
}

// --- the interfaces ---

COleControlInterfaces::COleControlInterfaces(COleControl* control)
    : m_xOleObject(control),
      m_xViewObject(control),
      m_xProvideClassInfo(control),
      m_xSpecifyPropertyPages(control),
      m_xPersistStreamInit(control) {}

// Returns a borrowed pointer: no reference is added here, so whoever hands it out must add one.
// Null means that the interface is not among these.
IUnknown* COleControlInterfaces::Find(REFIID riid) {
    if (IsEqualIID(riid, IID_IOleObject))
        return &m_xOleObject;
    if (IsEqualIID(riid, IID_IViewObject))
        return &m_xViewObject;
    if (IsEqualIID(riid, IID_IProvideClassInfo))
        return &m_xProvideClassInfo;
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return &m_xSpecifyPropertyPages;
    // IPersist is the base of IPersistStreamInit, so the same object can answer for both.
    if (IsEqualIID(riid, IID_IPersistStreamInit) || IsEqualIID(riid, IID_IPersist))
        return &m_xPersistStreamInit;
    return nullptr;
}

// Every interface answers QueryInterface and counts references as the control itself does.
#define LUMARO_DELEGATE_IUNKNOWN(Class)                                                \
    HRESULT COleControlInterfaces::Class::QueryInterface(REFIID riid, void** object) { \
        return m_pControl->QueryInterface(riid, object);                               \
    }                                                                                  \
    ULONG COleControlInterfaces::Class::AddRef() {                                     \
        return m_pControl->AddRef();                                                   \
    }                                                                                  \
    ULONG COleControlInterfaces::Class::Release() {                                    \
        return m_pControl->Release();                                                  \
    }

// A client that holds only one of these interfaces thereby keeps the whole control alive, and
// asking any of them for IUnknown gives the control's own answer, as COM's identity rule demands.
LUMARO_DELEGATE_IUNKNOWN(XOleObject)
LUMARO_DELEGATE_IUNKNOWN(XViewObject)
LUMARO_DELEGATE_IUNKNOWN(XProvideClassInfo)
LUMARO_DELEGATE_IUNKNOWN(XSpecifyPropertyPages)
LUMARO_DELEGATE_IUNKNOWN(XPersistStreamInit)

HRESULT COleControlInterfaces::XOleObject::SetClientSite(IOleClientSite* site) {
    // The site is the container's; the control keeps no reference it would have to give back.
    m_pClientSite = site;
    return S_OK;
}

HRESULT COleControlInterfaces::XOleObject::GetClientSite(IOleClientSite** site) {
    if (!site)
        return E_POINTER;
    *site = m_pClientSite;
    // The caller receives a reference of its own to release, although the control holds none.
    // Without a site the answer is null and still S_OK.
    if (m_pClientSite)
        reinterpret_cast<IUnknown*>(m_pClientSite)->AddRef();
    return S_OK;
}

// The save option is ignored: closing only ends the in-place activation.
HRESULT COleControlInterfaces::XOleObject::Close(DWORD) {
    return m_pControl->InPlaceDeactivate();
}

HRESULT COleControlInterfaces::XOleObject::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    // Out pointers are cleared even when the call fails, as COM callers expect, so that no stale
    // value gets used or released.
    if (moniker)
        *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT COleControlInterfaces::XOleObject::GetClipboardData(DWORD, IDataObject** data) {
    if (data)
        *data = nullptr;
    return E_NOTIMPL;
}

HRESULT COleControlInterfaces::XOleObject::DoVerb(LONG verb, LPMSG message, IOleClientSite*, LONG,
                                                  HWND parent, LPCRECT position) {
    switch (verb) {
        case OLEIVERB_PROPERTIES:
            return m_pControl->OnProperties(message, parent, position) ? S_OK : E_FAIL;
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            // All four verbs lead to the same in-place activation, which needs a parent window to
            // place the control in.
            return parent ? m_pControl->InPlaceActivate(parent, position) : E_INVALIDARG;
        case OLEIVERB_HIDE:
            return m_pControl->InPlaceDeactivate();
        default:
            // Negative numbers are reserved for OLE's predefined verbs, so an unhandled one is an
            // error. An unknown verb from 1 up gets OLEOBJ_S_INVALIDVERB, which is a success code:
            // SUCCEEDED is true for it.
            return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
}

HRESULT COleControlInterfaces::XOleObject::EnumVerbs(IEnumOLEVERB** verbs) {
    if (verbs)
        *verbs = nullptr;
    return OLEOBJ_E_NOVERBS;
}

HRESULT COleControlInterfaces::XOleObject::GetUserClassID(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    return m_pControl->GetClassID(clsid);
}

HRESULT COleControlInterfaces::XOleObject::GetUserType(DWORD, LPOLESTR* userType) {
    if (!userType)
        return E_POINTER;
    *userType = TaskMemText(UserTypeName(m_pControl));
    // Null can only mean that memory ran out; a control without a type name still returns an empty
    // string, which the caller frees.
    return *userType ? S_OK : E_OUTOFMEMORY;
}

HRESULT COleControlInterfaces::XOleObject::SetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size || size->cx < 0 || size->cy < 0)
        return E_INVALIDARG;
    // The size arrives in HIMETRIC and is stored unconverted. Unlike SetControlSize, this does not
    // touch the window.
    m_pControl->m_cxyExtent = *size;
    return S_OK;
}

HRESULT COleControlInterfaces::XOleObject::GetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size)
        return E_POINTER;
    *size = m_pControl->m_cxyExtent;
    return S_OK;
}

HRESULT COleControlInterfaces::XOleObject::Advise(IAdviseSink*, DWORD* connection) {
    if (connection)
        *connection = 0;
    return E_NOTIMPL;
}

HRESULT COleControlInterfaces::XOleObject::EnumAdvise(IEnumSTATDATA** advise) {
    if (advise)
        *advise = nullptr;
    return E_NOTIMPL;
}

HRESULT COleControlInterfaces::XOleObject::GetMiscStatus(DWORD aspect, DWORD* status) {
    if (!status)
        return E_POINTER;
    *status = aspect == DVASPECT_CONTENT ? m_pControl->GetMiscStatus() : 0;
    return S_OK;
}

HRESULT COleControlInterfaces::XViewObject::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw,
                                                 LPCRECTL bounds, LPCRECTL,
                                                 BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!draw || !bounds)
        return E_INVALIDARG;
    CDC dc(draw);
    try {
        // RECTL is a rectangle of its own type on Windows, with the same fields.
        const RECT rect{bounds->left, bounds->top, bounds->right, bounds->bottom};
        // The same rectangle is passed twice because the container asks for the whole picture, not
        // for a part that needs repainting.
        m_pControl->OnDraw(&dc, rect, rect);
    } catch (...) {
        // No C++ exception may cross the COM boundary into the container, so a failed drawing
        // becomes a result code. Load, Save and InitNew do likewise.
        return VIEW_E_DRAW;
    }
    return S_OK;
}

HRESULT COleControlInterfaces::XViewObject::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                                        LOGPALETTE** colorSet) {
    if (colorSet)
        *colorSet = nullptr;
    // S_FALSE with a null set tells the container that the control has no palette to offer.
    return S_FALSE;
}

HRESULT COleControlInterfaces::XViewObject::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects)
        *aspects = 0;
    if (flags)
        *flags = 0;
    if (sink)
        *sink = nullptr;
    return S_OK;
}

HRESULT COleControlInterfaces::XProvideClassInfo::GetClassInfo(ITypeInfo** typeInfo) {
    if (!typeInfo)
        return E_POINTER;
    *typeInfo = nullptr;
    CLSID clsid;
    ITypeLib* lib = nullptr;
    if (FAILED(m_pControl->GetClassID(&clsid)))
        return E_FAIL;
    HRESULT hr = m_pControl->GetTypeLib(LOCALE_USER_DEFAULT, &lib);
    if (FAILED(hr))
        return hr;
    // The lookup uses the control's class ID, so the library must describe the class under that
    // same GUID.
    hr = lib->GetTypeInfoOfGuid(clsid, typeInfo);
    // Released whether or not the lookup succeeded; a type information handed out keeps its
    // library alive by itself.
    lib->Release();
    return hr;
}

HRESULT COleControlInterfaces::XSpecifyPropertyPages::GetPages(CAUUID* pages) {
    if (!pages)
        return E_POINTER;
    // Cleared first, so that every later return leaves a consistent list: having no pages is
    // success with zero elements, and a failed allocation also leaves the count at 0.
    pages->cElems = 0;
    pages->pElems = nullptr;
    ULONG count = 0;
    LPCLSID ids = m_pControl->GetPropPageIDs(count);
    if (count == 0 || !ids)
        return S_OK;
    // The container frees the array with CoTaskMemFree, so it must get a copy and never the
    // control's own list.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    memcpy(pages->pElems, ids, count * sizeof(GUID));
    pages->cElems = count;
    return S_OK;
}

HRESULT COleControlInterfaces::XPersistStreamInit::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    return m_pControl->GetClassID(clsid);
}

HRESULT COleControlInterfaces::XPersistStreamInit::IsDirty() {
    return S_FALSE;
}

HRESULT COleControlInterfaces::XPersistStreamInit::Load(IStream* stream) {
    if (!stream)
        return E_POINTER;
    CStreamPropExchange px(stream, TRUE);
    try {
        m_pControl->DoPropExchange(&px);
    } catch (...) {
        return E_FAIL;
    }
    // The exchange remembers a failed read and fails everything after it, so one check at the end
    // covers all properties.
    return px.Succeeded() ? S_OK : STG_E_READFAULT;
}

// Runs the same DoPropExchange as Load, in the saving direction, which keeps the order written and
// the order read alike.
HRESULT COleControlInterfaces::XPersistStreamInit::Save(IStream* stream, BOOL) {
    if (!stream)
        return E_POINTER;
    CStreamPropExchange px(stream, FALSE);
    try {
        m_pControl->DoPropExchange(&px);
    } catch (...) {
        return E_FAIL;
    }
    return px.Succeeded() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT COleControlInterfaces::XPersistStreamInit::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size)
        return E_POINTER;
    // The size is measured by really saving into a memory stream and seeking to its end. The TRUE
    // makes the stream free its memory with its last reference.
    IStream* scratch = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &scratch)))
        return E_OUTOFMEMORY;
    HRESULT hr = Save(scratch, FALSE);
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    if (SUCCEEDED(hr))
        hr = scratch->Seek(zero, STREAM_SEEK_END, &end);
    scratch->Release();
    *size = end;
    return hr;
}

// The counterpart of Load for a control without stored state: a container calls one or the other.
HRESULT COleControlInterfaces::XPersistStreamInit::InitNew() {
    try {
        m_pControl->OnResetState();
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

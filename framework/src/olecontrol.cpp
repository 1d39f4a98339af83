// COleControl: identity, reference counting, dispatch through the dispatch table, and the window.
#include <framework/afxctl.h>
#include <framework/afxole.h>
#include <framework/afxpx.h>

#include <cstring>
#include <new>

namespace {
// Set when the last reference goes, so that references taken and dropped while the control is being
// destroyed do not destroy it a second time.
constexpr ULONG kDestroying = 1u << 30;

// Ignores case for the letters A to Z only, so the user's locale has no influence. A shorter name
// stops at its terminator: "Ab" against "ABC" compares 0 with 'C' and fails. A longer one fails at
// the last test. The cast to unsigned char keeps a byte such as 0xE4 from being widened to 0xFFE4.
bool NamesMatch(LPCOLESTR name, LPCSTR entry) {
    size_t i = 0;
    for (; entry[i] != 0; ++i) {
        OLECHAR a = name[i];
        char b = entry[i];
        if (a >= 'a' && a <= 'z')
            a = OLECHAR(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = char(b - 'a' + 'A');
        if (a != OLECHAR(static_cast<unsigned char>(b)))
            return false;
    }
    return name[i] == 0;
}

// The caller of Invoke owns the source text afterwards. A caller may pass null if it wants no
// details.
void FillException(EXCEPINFO* excepInfo, HRESULT scode) {
    if (excepInfo == nullptr)
        return;
    std::memset(excepInfo, 0, sizeof *excepInfo);
    excepInfo->scode = scode;
    excepInfo->bstrSource = AfxAllocBstrFromAnsi(AfxGetAppName());
}
}  // namespace

// A living control keeps its module loaded (DllCanUnloadNow).
COleControl::COleControl() {
    AfxOleLockApp();
}

// The window goes first, while this part of the object still exists, and CWnd's destructor then
// finds none. The module's lock is given back last.
COleControl::~COleControl() {
    ReleaseWindow();
    ReleaseConnections();
    AfxOleUnlockApp();
}

// Only the pointers are kept, so both IIDs must outlive the control.
void COleControl::InitializeIIDs(const IID* piidPrimary, const IID* piidEvents) {
    m_piidPrimary = piidPrimary;
    m_piidEvents = piidEvents;
}

// The built-in interfaces come first, then the table, then the hook. IUnknown is always answered
// through IDispatch, since COM compares these pointers for identity. The reference is added here,
// so GetInterfaceHook must return its pointer without adding one.
HRESULT COleControl::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        (m_piidPrimary != nullptr && IsEqualIID(riid, *m_piidPrimary)))
        found = static_cast<IDispatch*>(this);
    else if (IsEqualIID(riid, IID_IConnectionPointContainer))
        found = static_cast<IConnectionPointContainer*>(this);
    else if ((found = m_xInterfaces.Find(riid)) == nullptr)
        found = GetInterfaceHook(riid);
    if (found == nullptr)
        return E_NOINTERFACE;
    found->AddRef();
    *object = found;
    return S_OK;
}

ULONG COleControl::AddRef() {
    return m_dwRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The acquire and release ordering makes what other threads did with the control visible before it
// is destroyed. At zero the count becomes 2^30, so an AddRef and Release pair in a destructor
// moves it up by one and back, never to zero again. The result is a local because the control may
// be gone.
ULONG COleControl::Release() {
    ULONG count = m_dwRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        m_dwRef.store(kDestroying, std::memory_order_relaxed);
        OnFinalRelease();
    }
    return count;
}

void COleControl::OnFinalRelease() {
    delete this;
}

IUnknown* COleControl::GetInterfaceHook(REFIID) {
    return nullptr;
}

HRESULT COleControl::GetTypeInfoCount(UINT* count) {
    if (count == nullptr)
        return E_INVALIDARG;
    // One: the dispatch interface's, when the control has a type library.
    ITypeLib* lib = nullptr;
    *count = m_piidPrimary != nullptr && SUCCEEDED(GetTypeLib(LOCALE_USER_DEFAULT, &lib)) ? 1 : 0;
    // The library was fetched only to learn whether there is one.
    if (lib != nullptr)
        lib->Release();
    return S_OK;
}

HRESULT COleControl::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) {
    if (typeInfo == nullptr)
        return E_POINTER;
    *typeInfo = nullptr;
    ITypeLib* lib = nullptr;
    if (index != 0 || m_piidPrimary == nullptr || FAILED(GetTypeLib(lcid, &lib)))
        return DISP_E_BADINDEX;
    HRESULT hr = lib->GetTypeInfoOfGuid(*m_piidPrimary, typeInfo);
    lib->Release();
    return hr;
}

// Only the first name is looked up; any further ones would be parameter names. With two names, a
// known member still gets its id in dispIds[0], but the call reports DISP_E_UNKNOWNNAME and leaves
// dispIds[1] at DISPID_UNKNOWN.
HRESULT COleControl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid, DISPID* dispIds) {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || dispIds == nullptr || nameCount == 0)
        return E_INVALIDARG;
    for (UINT i = 0; i < nameCount; ++i) dispIds[i] = DISPID_UNKNOWN;
    if (names[0] == nullptr)
        return DISP_E_UNKNOWNNAME;
    for (const AFX_DISPMAP_ENTRY& entry : GetDispatchMap()) {
        if (NamesMatch(names[0], entry.lpszName)) {
            dispIds[0] = entry.lDispID;
            // The table knows no parameter names.
            return nameCount == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

// The entry is used after the map object is gone, so the map must refer to a table that lasts.
const AFX_DISPMAP_ENTRY* COleControl::FindDispatchEntry(DISPID dispid) const {
    for (const AFX_DISPMAP_ENTRY& entry : GetDispatchMap())
        if (entry.lDispID == dispid)
            return &entry;
    return nullptr;
}

// Checks the call against the table, converts the arguments to the declared types in copies of its
// own, and then calls the member. The caller's arguments are not changed, and the member does not
// run unless every conversion succeeded.
HRESULT COleControl::Invoke(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const AFX_DISPMAP_ENTRY* entry = FindDispatchEntry(dispId);
    // Every member is a method: it can be called or read, never assigned.
    if (entry == nullptr || (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0)
        return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr)
        return E_INVALIDARG;
    if (params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    // lpszParams holds one VARTYPE per parameter as a byte and ends with a zero byte, so its
    // length is the number of parameters.
    const UINT count = UINT(std::strlen(entry->lpszParams));
    if (params->cArgs != count)
        return DISP_E_BADPARAMCOUNT;
    if (count != 0 && params->rgvarg == nullptr)
        return E_INVALIDARG;

    HRESULT hr = S_OK;
    AddRef();  // the method may lead a sink to release the caller's reference
    try {
        std::vector<AFX_DISPARG> args(count);
        // With every value set to empty first, the clearing below can go over all of them even
        // when the conversion stopped early.
        for (AFX_DISPARG& arg : args) VariantInit(&arg.value);
        for (UINT i = 0; i < count && SUCCEEDED(hr); ++i) {
            // The arguments come last one first.
            const UINT position = count - 1 - i;
            // With three parameters, i = 0, 1, 2 reads rgvarg[2], rgvarg[1] and rgvarg[0].
            VARIANT& source = params->rgvarg[position];
            const VARTYPE type = static_cast<unsigned char>(entry->lpszParams[i]);
            // A VARIANT passed by reference is unwrapped one level, so the member gets the value
            // and not a pointer into the caller's data.
            if (type == VT_VARIANT)
                hr = source.vt == (VT_VARIANT | VT_BYREF) && source.pvarVal != nullptr
                         ? VariantCopy(&args[i].value, source.pvarVal)
                         : VariantCopy(&args[i].value, &source);
            else
                hr = VariantChangeType(&args[i].value, &source, 0, type);
            if (FAILED(hr)) {
                // The index reported is the one in rgvarg, not the parameter's place in the
                // declaration.
                if (argErr != nullptr)
                    *argErr = position;
            } else if (type == VT_BSTR) {
                args[i].text = AfxAnsiFromBstr(args[i].value.bstrVal);
            }
        }
        if (SUCCEEDED(hr)) {
            // VariantInit and not VariantClear: what the caller left in the result is not a value
            // to free. The member gets a null result if the caller wants none.
            if (result != nullptr)
                VariantInit(result);
            entry->pfnCall(this, args.data(), result);
        }
        for (AFX_DISPARG& arg : args) VariantClear(&arg.value);
    } catch (const std::bad_alloc&) {
        FillException(excepInfo, E_OUTOFMEMORY);
        hr = DISP_E_EXCEPTION;
    } catch (...) {
        FillException(excepInfo, E_UNEXPECTED);
        hr = DISP_E_EXCEPTION;
    }
    // This may destroy the control, so only the local hr is used after it.
    Release();
    return hr;
}

AFX_DISPMAP COleControl::GetDispatchMap() const {
    return {};
}

AFX_EVENTMAP COleControl::GetEventMap() const {
    return {};
}

// A control that already has its window keeps it, with its old parent and position. Without a
// position the window starts with no size.
HRESULT COleControl::InPlaceActivate(HWND parent, LPCRECT position) {
    if (parent == nullptr)
        return E_INVALIDARG;
    if (m_hWnd != nullptr)
        return S_OK;
    RECT rect = position != nullptr ? *position : RECT{0, 0, 0, 0};
    return CreateControlWindow(parent, rect) ? S_OK : E_FAIL;
}

// Without a window this succeeds too, so deactivating twice does no harm.
HRESULT COleControl::InPlaceDeactivate() {
    return DestroyWindow() ? S_OK : E_FAIL;
}

BOOL COleControl::CreateControlWindow(HWND parent, const RECT& position) {
    // A message-only window is never shown, so it gets none of the child styles.
    DWORD style = parent == HWND_MESSAGE ? 0 : DWORD(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    return CreateEx(0, "", style, position, parent, 0);
}

// AfxWndProc calls this before a message and ReleaseAfterMessage after it. A handler that loses
// the last outside reference thus destroys the control only once its message is done.
void COleControl::HoldForMessage() {
    AddRef();
}

void COleControl::ReleaseAfterMessage() {
    Release();
}

void COleControl::OnDraw(CDC*, const RECT&, const RECT&) {}

// An override that adds properties must keep their order the same for loading and saving, the
// extent included.
void COleControl::DoPropExchange(CPropExchange* pPX) {
    ExchangeExtent(pPX);
}

// Runs the same exchange as persistence does, so a property named in DoPropExchange is reset
// without a second list of defaults.
void COleControl::OnResetState() {
    CResetPropExchange px;
    DoPropExchange(&px);
}

HRESULT COleControl::GetClassID(LPCLSID pclsid) {
    if (pclsid != nullptr)
        *pclsid = GUID_NULL;
    return E_NOTIMPL;
}

UINT COleControl::GetUserTypeNameID() {
    return 0;
}

DWORD COleControl::GetMiscStatus() {
    return 0;
}

// The module object, the factories and the module's lock count.
#include <framework/afxole.h>

#include <atomic>

namespace {

// Keeps the state that the whole module shares: the application object, the instance handle, the
// chain of class factories and one lock count. Factories and the application enter themselves in
// their constructors, so they must exist before AfxDllMain runs InitInstance or a class is asked
// for. A request for a class goes from AfxDllGetClassObject through Find to a factory, whose
// CreateInstance makes the object. Living controls, property pages and LockServer raise the lock
// count, and AfxDllCanUnloadNow allows unloading only at zero. CTypeLibCache holds the type
// library last loaded.
CWinApp* g_pApp = nullptr;
HINSTANCE g_hInstance = nullptr;
// True only between a successful attach and the detach, so ExitInstance never follows a failed
// start.
bool g_bInitialised = false;
std::atomic<long> g_nLocks{0};
// A null constant needs no constructor to run, so the head is ready before factories in other
// source files are constructed, whatever their order.
COleObjectFactory* g_pFirstFactory = nullptr;

}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) {
    g_pApp = this;
}

// A CWinApp constructed later may have taken the place; it must not be cleared then.
CWinApp::~CWinApp() {
    if (g_pApp == this)
        g_pApp = nullptr;
}

// FALSE from an override makes AfxDllMain refuse the process attach, and the module does not load.
BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::ExitInstance() {
    return 0;
}

BOOL COleControlModule::InitInstance() {
    return CWinApp::InitInstance();
}
int COleControlModule::ExitInstance() {
    return CWinApp::ExitInstance();
}

CWinApp* AfxGetApp() {
    return g_pApp;
}
HINSTANCE AfxGetInstanceHandle() {
    return g_hInstance;
}
HINSTANCE AfxGetResourceHandle() {
    return g_hInstance;
}

// When an attach returns FALSE, Windows sends a detach at once; g_bInitialised is then still false
// and ExitInstance is skipped. Thread notifications change nothing.
BOOL AfxDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            g_hInstance = instance;
            if (g_pApp)
                g_pApp->m_hInstance = instance;
            g_bInitialised = !g_pApp || g_pApp->InitInstance();
            return g_bInitialised;
        }
        if (reason == DLL_PROCESS_DETACH && g_bInitialised) {
            g_bInitialised = false;
            if (g_pApp)
                g_pApp->ExitInstance();
        }
        return TRUE;
    } catch (...) {
        return FALSE;  // nothing thrown leaves the module's entry point
    }
}

void AfxOleLockApp() {
    ++g_nLocks;
}
void AfxOleUnlockApp() {
    --g_nLocks;
}
BOOL AfxOleCanExitApp() {
    return g_nLocks == 0;
}

// Each factory goes to the front, so the chain runs from the newest to the oldest.
COleObjectFactory::COleObjectFactory(REFCLSID clsid, const CRuntimeClass* runtimeClass, BOOL multiInstance,
                                     LPCSTR progID)
    : m_clsid(clsid), m_pRuntimeClass(runtimeClass), m_bMultiInstance(multiInstance), m_lpszProgID(progID) {
    m_pNextFactory = g_pFirstFactory;
    g_pFirstFactory = this;
}

// Walking the links rather than the factories makes the head no special case. In the chain C, B,
// A, removing B stops at C's link and points it to A.
COleObjectFactory::~COleObjectFactory() {
    for (COleObjectFactory** p = &g_pFirstFactory; *p; p = &(*p)->m_pNextFactory) {
        if (*p == this) {
            *p = m_pNextFactory;
            break;
        }
    }
}

BOOL COleObjectFactory::UpdateRegistry(BOOL) {
    return TRUE;
}

// A failure does not end the walk: the remaining factories still get their turn, and the result is
// FALSE if one of them failed.
BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
    BOOL ok = TRUE;
    for (COleObjectFactory* p = g_pFirstFactory; p; p = p->m_pNextFactory)
        if (!p->UpdateRegistry(bRegister))
            ok = FALSE;
    return ok;
}

// If two factories share a class id, the one constructed last is found.
COleObjectFactory* COleObjectFactory::Find(REFCLSID clsid) {
    for (COleObjectFactory* p = g_pFirstFactory; p; p = p->m_pNextFactory)
        if (IsEqualCLSID(p->m_clsid, clsid))
            return p;
    return nullptr;
}

HRESULT COleObjectFactory::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
}

// Factories are not counted, so the two results are fixed and never zero. Holding a factory
// therefore does not keep the module loaded; LockServer does.
ULONG COleObjectFactory::AddRef() {
    return 2;
}
ULONG COleObjectFactory::Release() {
    return 1;
}

IUnknown* COleObjectFactory::OnCreateObject() {
    return m_pRuntimeClass && m_pRuntimeClass->m_pfnCreateObject ? m_pRuntimeClass->m_pfnCreateObject()
                                                                 : nullptr;
}

// A null object means lack of memory if there is a runtime class, and an unavailable class if
// there is none.
HRESULT COleObjectFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    IUnknown* created = OnCreateObject();
    if (!created)
        return m_pRuntimeClass ? E_OUTOFMEMORY : CLASS_E_CLASSNOTAVAILABLE;
    HRESULT hr = created->QueryInterface(riid, object);
    // Drops the reference from creation. After a successful QueryInterface the caller's reference
    // remains; after a failed one this is what frees the object.
    created->Release();
    return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL lock) {
    if (lock)
        AfxOleLockApp();
    else
        AfxOleUnlockApp();
    return S_OK;
}

HRESULT AfxDllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    COleObjectFactory* factory = COleObjectFactory::Find(clsid);
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, object);
}

HRESULT AfxDllCanUnloadNow() {
    return AfxOleCanExitApp() ? S_OK : S_FALSE;
}

CTypeLibCache::~CTypeLibCache() {
    if (m_pTypeLib)
        m_pTypeLib->Release();
}

// One library is kept, for the locale asked for last; another locale loads anew and replaces it. A
// failed load leaves the kept one in place. The caller gets a reference of its own and must
// release it.
HRESULT CTypeLibCache::GetTypeLib(LCID lcid, ITypeLib** typeLib) {
    if (!typeLib)
        return E_POINTER;
    *typeLib = nullptr;
    if (!m_pTypeLib || m_lcid != lcid) {
        ITypeLib* loaded = nullptr;
        HRESULT hr = LoadRegTypeLib(m_libId, m_major, m_minor, lcid, &loaded);
        if (FAILED(hr))
            return hr;
        if (m_pTypeLib)
            m_pTypeLib->Release();
        m_pTypeLib = loaded;
        m_lcid = lcid;
    }
    m_pTypeLib->AddRef();
    *typeLib = m_pTypeLib;
    return S_OK;
}

HRESULT CTypeLibCache::GetTypeInfoOfGuid(LCID lcid, REFGUID guid, ITypeInfo** typeInfo) {
    if (!typeInfo)
        return E_POINTER;
    *typeInfo = nullptr;
    ITypeLib* lib;
    HRESULT hr = GetTypeLib(lcid, &lib);
    if (FAILED(hr))
        return hr;
    hr = lib->GetTypeInfoOfGuid(guid, typeInfo);
    // This gives back only the reference from GetTypeLib; the cache still holds the library.
    lib->Release();
    return hr;
}

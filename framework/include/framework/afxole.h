// The module side of the framework: the application object driven by the module's DllMain, object
// factories with their registration, the module's lock count, and the registration helpers of controls,
// property pages and type libraries.
#pragma once

#include <platform/classobject.h>
#include <platform/module.h>
#include <platform/olectl.h>
#include <platform/typelib.h>

#include <new>

// The application object: one global instance per module, constructed when the module loads.
// AfxDllMain calls InitInstance on attach (FALSE refuses the load) and ExitInstance on detach.
class CWinApp {
  public:
    explicit CWinApp(LPCSTR appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    HINSTANCE m_hInstance = nullptr;
    LPCSTR m_pszAppName;
};

// The application object of a control module.
class COleControlModule : public CWinApp {
  public:
    using CWinApp::CWinApp;
    BOOL InitInstance() override;
    int ExitInstance() override;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// Where the module's resources are: the module itself.
HINSTANCE AfxGetResourceHandle();

// The body of the module's DllMain. A refused attach is not followed by ExitInstance: what InitInstance
// did not finish it has undone itself.
BOOL AfxDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The module's lock count: living objects and locked factories. The module may be unloaded at 0.
void AfxOleLockApp();
void AfxOleUnlockApp();
BOOL AfxOleCanExitApp();

// How a factory makes an object: a function that returns its IUnknown with one reference, or null.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    IUnknown* (*m_pfnCreateObject)();
};

// The creation information of class T, which has a default constructor and a GetControllingUnknown()
// member; no exception leaves the construction.
template <class T>
IUnknown* AfxCreateObjectOf() {
    try {
        T* object = new (std::nothrow) T;
        return object ? object->GetControllingUnknown() : nullptr;
    } catch (...) {
        return nullptr;
    }
}
template <class T>
inline const CRuntimeClass afxRuntimeClassOf = {"", &AfxCreateObjectOf<T>};
#define RUNTIME_CLASS(class_name) (&afxRuntimeClassOf<class_name>)

// A class factory: a global object of the module, listed from its construction to its destruction.
class COleObjectFactory : public IClassFactory {
  public:
    COleObjectFactory(REFCLSID clsid, const CRuntimeClass* runtimeClass, BOOL multiInstance, LPCSTR progID);
    virtual ~COleObjectFactory();
    COleObjectFactory(const COleObjectFactory&) = delete;
    COleObjectFactory& operator=(const COleObjectFactory&) = delete;

    // Writes (TRUE) or removes (FALSE) the class's registration; non-zero on success.
    virtual BOOL UpdateRegistry(BOOL bRegister);
    // Every factory of the module; FALSE when one of them failed (the others still ran).
    static BOOL UpdateRegistryAll(BOOL bRegister = TRUE);
    static COleObjectFactory* Find(REFCLSID clsid);

    REFCLSID GetClassID() const { return m_clsid; }
    LPCSTR GetProgID() const { return m_lpszProgID; }

    // IClassFactory. The factory lives as long as the module: its references are not counted.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  protected:
    // A new object with one reference, or null.
    virtual IUnknown* OnCreateObject();

    CLSID m_clsid;
    const CRuntimeClass* m_pRuntimeClass;
    BOOL m_bMultiInstance;
    LPCSTR m_lpszProgID;

  private:
    COleObjectFactory* m_pNextFactory = nullptr;
};

// The standard DllGetClassObject and DllCanUnloadNow of a module.
HRESULT AfxDllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
HRESULT AfxDllCanUnloadNow();

// Registration flags.
enum {
    afxRegDefault = 0x0000,
    afxRegInsertable = 0x0001,
    afxRegApartmentThreading = 0x0002,
    afxRegFreeThreading = 0x0004,
};

// HKEY_CLASSES_ROOT\CLSID\{class}: the type name (string resource `idTypeName`), the module as in-process
// server (with the threading model the flags name), the ProgID, "Control", the toolbox bitmap, the
// miscellaneous status, the type library and its version; and the ProgID's own key.
BOOL AfxOleRegisterControlClass(HINSTANCE instance, REFCLSID clsid, LPCSTR progID, UINT idTypeName,
                                UINT idBitmap, int nRegFlags, DWORD dwMiscStatus, REFGUID tlid,
                                WORD wVerMajor, WORD wVerMinor);
// Removes the class's key and the ProgID's (null: none); keys that are not there count as removed.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR progID);
BOOL AfxOleRegisterPropertyPageClass(HINSTANCE instance, REFCLSID clsid, UINT idTypeName, int nRegFlags = 0);
// Registers the TYPELIB resource of the module (or of `fileName`) when its ID is `tlid`.
BOOL AfxOleRegisterTypeLib(HINSTANCE instance, REFGUID tlid, LPCSTR fileName = nullptr,
                           LPCSTR helpDir = nullptr);
BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor = 0, WORD wVerMinor = 0, LCID lcid = 0);

// The module's type libraries by ID, loaded from the registry once per locale and kept until the module
// unloads.
class CTypeLibCache {
  public:
    CTypeLibCache(REFGUID libId, WORD major, WORD minor) : m_libId(libId), m_major(major), m_minor(minor) {}
    ~CTypeLibCache();
    CTypeLibCache(const CTypeLibCache&) = delete;
    CTypeLibCache& operator=(const CTypeLibCache&) = delete;

    // Hands out a reference.
    HRESULT GetTypeLib(LCID lcid, ITypeLib** typeLib);
    HRESULT GetTypeInfoOfGuid(LCID lcid, REFGUID guid, ITypeInfo** typeInfo);

  private:
    GUID m_libId;
    WORD m_major, m_minor;
    LCID m_lcid = 0;
    ITypeLib* m_pTypeLib = nullptr;
};

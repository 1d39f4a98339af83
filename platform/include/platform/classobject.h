// In-process servers: what CoGetClassObject and CoCreateInstance (com.h) find through the registry, and
// the entry points a server module exports for them.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/com.h>

// HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32 names the module file; the module is loaded on first use
// and kept until CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID riid, LPVOID* object);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();

void CoFreeUnusedLibraries();

#endif  // _WIN32

// The signature of a module's DllRegisterServer and DllUnregisterServer, which the SDK gives no name.
typedef HRESULT(STDAPICALLTYPE* LPFNREGISTERSERVER)();

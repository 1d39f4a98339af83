// In-process servers: what CoGetClassObject and CoCreateInstance (com.h) find through the registry, and
// the entry points a server module exports for them.
#pragma once

#include <platform/com.h>

// HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32 names the module file; the module is loaded on first use
// and kept until CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID riid, LPVOID* object);
typedef HRESULT (*LPFNCANUNLOADNOW)();
typedef HRESULT (*LPFNREGISTERSERVER)();

void CoFreeUnusedLibraries();
// The modules that class-object requests have loaded and not yet freed.
DWORD CoLoadedServerCount();

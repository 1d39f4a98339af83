// Class objects of in-process servers found through the registry. The servers loaded for them stay in the
// process until they say they can be unloaded.
#include <platform/classobject.h>
#include <platform/module.h>
#include <platform/testing.h>

#include "com_internal.h"
#include "registry_helpers.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Turns a CLSID into a class object or an instance: the registry gives the server's path, the DLL
// is loaded once, and its DllGetClassObject hands out the object. CoCreateInstance takes the same
// road through CoGetClassObject and needs the factory only for a moment. The loaded modules sit in
// one map behind one lock until CoFreeUnusedLibraries drops those that agree to go.
// CLSIDFromProgID only reads the registry and loads nothing.
std::mutex g_serversLock;
std::map<std::string, HMODULE> g_servers;  // by file, one reference each

// The lock is held across the load, so two threads asking for the same path cannot both load it
// and leave a second reference that nothing would free.
HRESULT ServerOf(REFCLSID clsid, HMODULE& module) {
    std::string path;
    if (!PlatformReadClassesText("CLSID\\" + PlatformGuidText(clsid) + "\\InprocServer32", nullptr, path) ||
        path.empty())
        return REGDB_E_CLASSNOTREG;
    std::lock_guard<std::mutex> guard(g_serversLock);
    auto found = g_servers.find(path);
    if (found != g_servers.end()) {
        module = found->second;
        return S_OK;
    }
    module = LoadLibraryA(path.c_str());
    if (!module) {
        // A failed load is not remembered, so the next request tries again.
        DWORD error = GetLastError();
        return error == ERROR_MOD_NOT_FOUND ? CO_E_DLLNOTFOUND : HRESULT_FROM_WIN32(error);
    }
    g_servers.emplace(path, module);
    return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (!ComIsInitializedOnThread())
        return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;  // only in-process servers here
    HMODULE module;
    HRESULT hr = ServerOf(clsid, module);
    if (FAILED(hr))
        return hr;
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!entry)
        return CO_E_ERRORINDLL;
    return entry(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!ComIsInitializedOnThread())
        return CO_E_NOTINITIALIZED;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // The factory reference is given back whether or not the creation worked; the caller owns only
    // what CreateInstance put in `object`.
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid)
        return E_INVALIDARG;
    std::string text;
    // A backslash is refused because the name becomes part of a key path: "A\B" would otherwise
    // read a key nested below A.
    std::string name = PlatformNarrow(progId);
    // The registered text must be a braced GUID, so that it never names another ProgID in turn.
    if (name.empty() || name.find('\\') != std::string::npos ||
        !PlatformReadClassesText(name + "\\CLSID", nullptr, text) || text.empty() || text[0] != '{')
        return CO_E_CLASSSTRING;
    std::u16string wide(text.begin(), text.end());
    return CLSIDFromString(wide.c_str(), clsid);
}

void CoFreeUnusedLibraries() {
    std::map<std::string, HMODULE> unused;
    {
        // Modules leave the map under the lock but are freed after it is released, because
        // FreeLibrary runs the server's own teardown code, which may call back into this file.
        std::lock_guard<std::mutex> guard(g_serversLock);
        for (auto it = g_servers.begin(); it != g_servers.end();) {
            auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(
                reinterpret_cast<void (*)()>(GetProcAddress(it->second, "DllCanUnloadNow")));
            // A server that does not export DllCanUnloadNow keeps its entry for good.
            if (canUnload && canUnload() == S_OK) {
                unused.insert(*it);
                it = g_servers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [path, module] : unused) FreeLibrary(module);
}

DWORD CoLoadedServerCount() {
    std::lock_guard<std::mutex> guard(g_serversLock);
    return DWORD(g_servers.size());
}

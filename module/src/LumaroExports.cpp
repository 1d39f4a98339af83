// The module's entry points: the only symbols it exports (Lumaro.map on Linux, Lumaro.def on Windows,
// where DllMain is the module's entry and no export).
#include "LumaroCtrlFactory.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return AfxDllMain(instance, reason, reserved);
}

STDAPI DllRegisterServer() {
    try {
        return LumaroRegisterServer();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllUnregisterServer() {
    try {
        return LumaroUnregisterServer();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    try {
        return AfxDllGetClassObject(clsid, riid, object);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllCanUnloadNow() {
    return AfxDllCanUnloadNow();
}

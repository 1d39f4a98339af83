// The module's entry points: the only symbols it exports (Lumaro.map).
#include "LumaroCtrlFactory.h"

extern "C" {

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return AfxDllMain(instance, reason, reserved);
}

HRESULT DllRegisterServer() {
    try {
        return LumaroRegisterServer();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT DllUnregisterServer() {
    try {
        return LumaroUnregisterServer();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    try {
        return AfxDllGetClassObject(clsid, riid, object);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT DllCanUnloadNow() {
    return AfxDllCanUnloadNow();
}
}

// The module: its application object, and its self-registration.
#include "LumaroApp.h"

#include "LumaroCtrlFactory.h"
#include "resource.h"

#include <control/LumaroIds.h>
#include <platform/winsock.h>
#include <platform/winuser.h>

#include <cstring>

CLumaroApp theApp;

BOOL CLumaroApp::InitInstance() {
    if (!COleControlModule::InitInstance())
        return FALSE;
    WSADATA data;
    // Zeroed so that the version test below reads defined bytes even when WSAStartup fails without
    // filling the structure.
    memset(&data, 0, sizeof data);
    if (WSAStartup(MAKEWORD(2, 0), &data) == 0)
        return TRUE;
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 0)
        MessageBoxA(nullptr, "Incorrect version of WS2_32.dll found", "Error", MB_OK);
    WSACleanup();
    return FALSE;
}

int CLumaroApp::ExitInstance() {
    // Balances the successful WSAStartup of InitInstance: Winsock counts the two calls against
    // each other per process.
    WSACleanup();
    return COleControlModule::ExitInstance();
}

HRESULT LumaroRegisterServer() {
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_LumaroLib))
        return SELFREG_E_TYPELIB;
    // Reaches the UpdateRegistry of both global factories through the framework's list. The type
    // library is already registered here, so SELFREG_E_CLASS leaves it registered.
    if (!COleObjectFactory::UpdateRegistryAll(TRUE))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT LumaroUnregisterServer() {
    if (!AfxOleUnregisterTypeLib(LIBID_LumaroLib, LUMARO_TYPELIB_MAJOR, LUMARO_TYPELIB_MINOR, 0))
        return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(FALSE))
        return SELFREG_E_CLASS;
    return S_OK;
}

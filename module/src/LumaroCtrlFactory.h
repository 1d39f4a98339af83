// The class factories of the module's two classes, and the registration entry points behind the exports.
#pragma once

#include <framework/afxole.h>

class CLumaroCtrlFactory : public COleObjectFactory {
  public:
    CLumaroCtrlFactory();
    BOOL UpdateRegistry(BOOL bRegister) override;
};

class CLumaroPropPageFactory : public COleObjectFactory {
  public:
    CLumaroPropPageFactory();
    BOOL UpdateRegistry(BOOL bRegister) override;
};

HRESULT LumaroRegisterServer();
HRESULT LumaroUnregisterServer();

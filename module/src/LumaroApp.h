// The application object of Lumaro.OCX.
#pragma once

#include <framework/afxole.h>

class CLumaroApp : public COleControlModule {
  public:
    // Starts Windows Sockets 2.0 for the life of the module; refuses the load when it cannot.
    BOOL InitInstance() override;
    int ExitInstance() override;
};

extern CLumaroApp theApp;

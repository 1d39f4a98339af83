// The control's one property page, "General".
#pragma once

#include <framework/afxdlgs.h>

class CLumaroPropPage : public COlePropertyPage {
  public:
    CLumaroPropPage();

  protected:
    // The page binds no property: only the framework's post-processing runs.
    void DoDataExchange(CDataExchange* pDX) override;
};

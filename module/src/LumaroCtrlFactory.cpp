// The factory of the control: its ProgID and registration.
#include "LumaroCtrlFactory.h"

#include "resource.h"

#include <control/LumaroIds.h>

#ifdef LUMARO_HAVE_CONTROL
#include <control/LumaroCtrl.h>
#define LUMARO_CTRL_RUNTIME_CLASS RUNTIME_CLASS(CLumaroCtrl)
#else
// Without the control in this build the class is registered but cannot be created.
#define LUMARO_CTRL_RUNTIME_CLASS nullptr
#endif

namespace {
CLumaroCtrlFactory g_ctrlFactory;
}  // namespace

CLumaroCtrlFactory::CLumaroCtrlFactory()
    : COleObjectFactory(CLSID_Lumaro, LUMARO_CTRL_RUNTIME_CLASS, FALSE, LUMARO_CTRL_PROGID) {}

BOOL CLumaroCtrlFactory::UpdateRegistry(BOOL bRegister) {
    if (bRegister)
        return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_LUMARO,
                                          IDB_LUMARO, afxRegApartmentThreading, LUMARO_MISC_STATUS,
                                          LIBID_LumaroLib, LUMARO_TYPELIB_MAJOR, LUMARO_TYPELIB_MINOR);
    return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
}

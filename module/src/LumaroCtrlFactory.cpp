// The factory of the control: its ProgID and registration.
#include "LumaroCtrlFactory.h"

#include "resource.h"

#include <control/LumaroCtrl.h>
#include <control/LumaroIds.h>

namespace {
// Never called by name: the base constructor links it into the module's factory list, where class
// requests and UpdateRegistryAll find it.
CLumaroCtrlFactory g_ctrlFactory;
}  // namespace

CLumaroCtrlFactory::CLumaroCtrlFactory()
    : COleObjectFactory(CLSID_Lumaro, RUNTIME_CLASS(CLumaroCtrl), FALSE, LUMARO_CTRL_PROGID) {}

BOOL CLumaroCtrlFactory::UpdateRegistry(BOOL bRegister) {
    // With apartment threading, COM calls a control only on the thread of the apartment it was
    // created in.
    if (bRegister)
        return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_LUMARO,
                                          IDB_LUMARO, afxRegApartmentThreading, LUMARO_MISC_STATUS,
                                          LIBID_LumaroLib, LUMARO_TYPELIB_MAJOR, LUMARO_TYPELIB_MINOR);
    return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
}

/*
 * Supplies the control's property page and the global factory that creates and registers it; the
 * page is built from a dialog template and a caption string and exchanges no data of its own.
 */
#include "LumaroPropPage.h"

#include "LumaroCtrlFactory.h"
#include "resource.h"

#include <control/LumaroIds.h>

namespace {
CLumaroPropPageFactory g_propPageFactory;
}  // namespace

CLumaroPropPageFactory::CLumaroPropPageFactory()
    : COleObjectFactory(CLSID_LumaroPropPage, RUNTIME_CLASS(CLumaroPropPage), FALSE, LUMARO_PROPPAGE_PROGID) {
}

BOOL CLumaroPropPageFactory::UpdateRegistry(BOOL bRegister) {
    if (bRegister)
        return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, IDS_LUMARO_PPG, 0);
    // No ProgID to remove: the page's registration above passes none.
    return AfxOleUnregisterClass(m_clsid, nullptr);
}

CLumaroPropPage::CLumaroPropPage() : COlePropertyPage(IDD_PROPPAGE_LUMARO, IDS_LUMARO_PPG_CAPTION) {}

void CLumaroPropPage::DoDataExchange(CDataExchange* pDX) {
    DDP_PostProcessing(pDX);
}

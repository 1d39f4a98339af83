// The control's appearance, persistence and About box. The resources are the module's
// (module/res/resource.h): icon 201 and dialog 1.
#include <control/LumaroCtrl.h>
#include <framework/afxdc.h>
#include <framework/afxdlgs.h>
#include <framework/afxole.h>
#include <framework/afxpx.h>
#include <platform/resource.h>

namespace {

const UINT kControlIcon = 201;               // IDI_LUMARO
const UINT kAboutBox = 1;                    // IDD_ABOUTBOX_LUMARO
const DWORD kPersistedVersion = 0x00010000;  // major 1, minor 0

}  // namespace

void CLumaroCtrl::LoadAppearance() {
    m_hGrayBrush = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    // Without the module's icon (a control outside its module) the control draws its grey ellipse.
    HINSTANCE resources = AfxGetResourceHandle();
    m_hIcon = resources ? LoadIconA(resources, MAKEINTRESOURCE(kControlIcon)) : nullptr;
}

void CLumaroCtrl::ReleaseAppearance() {
    if (m_hGrayBrush) {
        DeleteObject(m_hGrayBrush);
        m_hGrayBrush = nullptr;
    }
    if (m_hIcon) {
        DestroyIcon(m_hIcon);
        m_hIcon = nullptr;
    }
}

void CLumaroCtrl::OnDraw(CDC* pdc, const RECT& rcBounds, const RECT&) {
    if (!pdc)
        return;
    if (m_hIcon) {
        // The control shows as its icon and keeps itself at the icon's size.
        if (rcBounds.right - rcBounds.left != 32 || rcBounds.bottom - rcBounds.top != 32)
            SetControlSize(32, 32);
        pdc->DrawIcon(rcBounds.left, rcBounds.top, m_hIcon);
        return;
    }
    if (m_hGrayBrush)
        pdc->FillRect(rcBounds, m_hGrayBrush);
    pdc->Ellipse(rcBounds);
}

void CLumaroCtrl::DoPropExchange(CPropExchange* pPX) {
    DWORD dwVersionLoaded = 0;
    pPX->ExchangeVersion(dwVersionLoaded, kPersistedVersion, TRUE);
    COleControl::DoPropExchange(pPX);
}

void CLumaroCtrl::OnResetState() {
    COleControl::OnResetState();
}

void CLumaroCtrl::AboutBox() {
    CDialog dlgAbout(kAboutBox);
    dlgAbout.DoModal();
}

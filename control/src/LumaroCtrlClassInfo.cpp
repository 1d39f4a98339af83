// What the control tells containers about its class: the module's registration and type library.
#include <control/LumaroCtrl.h>
#include <control/LumaroIds.h>
#include <framework/afxole.h>
#include <platform/olectl.h>

namespace {

const UINT kUserTypeName = 1;  // IDS_LUMARO, "Lumaro Control"
static_assert(LUMARO_MISC_STATUS == (OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE |
                                     OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE));

// The framework's cache of the module's type library.
CTypeLibCache& TypeLibCache() {
    static CTypeLibCache cache(LIBID_LumaroLib, LUMARO_TYPELIB_MAJOR, LUMARO_TYPELIB_MINOR);
    return cache;
}

}  // namespace

HRESULT CLumaroCtrl::GetClassID(LPCLSID pclsid) {
    if (!pclsid) return E_POINTER;
    *pclsid = CLSID_Lumaro;
    return S_OK;
}

UINT CLumaroCtrl::GetUserTypeNameID() { return kUserTypeName; }

DWORD CLumaroCtrl::GetMiscStatus() {
    return LUMARO_MISC_STATUS;
}

LPCLSID CLumaroCtrl::GetPropPageIDs(ULONG& cPropPages) {
    static CLSID pages[] = {CLSID_LumaroPropPage};
    cPropPages = 1;
    return pages;
}

HRESULT CLumaroCtrl::GetTypeLib(LCID lcid, ITypeLib** ppTypeLib) { return TypeLibCache().GetTypeLib(lcid, ppTypeLib); }

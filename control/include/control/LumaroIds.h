// The identities of the Lumaro control and its module. The class, interface and library identifiers and
// the DISPIDs are those of module/res/Lumaro.idl, written by the build into LumaroIdl.h; the type library,
// the class factories and the registration use these same values.
#pragma once

#include <LumaroIdl.h>
#include <platform/com.h>

#define LUMARO_CTRL_PROGID "Lumaro.LumaroCtrl.1"
#define LUMARO_PROPPAGE_PROGID "Lumaro.LumaroPropPage.1"

// OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
// OLEMISC_RECOMPOSEONRESIZE
inline constexpr DWORD LUMARO_MISC_STATUS = 0x20191;

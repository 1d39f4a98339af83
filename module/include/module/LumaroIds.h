// The identities of Lumaro.OCX beyond the control's own (control/LumaroIds.h, the same values as
// res/Lumaro.idl): its ProgIDs and miscellaneous status.
#pragma once

#include <control/LumaroIds.h>
#include <platform/com.h>

#define LUMARO_CTRL_PROGID "Lumaro.LumaroCtrl.1"
#define LUMARO_PROPPAGE_PROGID "Lumaro.LumaroPropPage.1"

// OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
// OLEMISC_RECOMPOSEONRESIZE
inline constexpr DWORD LUMARO_MISC_STATUS = 0x20191;

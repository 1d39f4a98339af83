// Resource numbers of Lumaro.OCX, shared by the resource script and the module's code.
#pragma once

#define IDS_LUMARO 1
#define IDS_LUMARO_PPG 2
#define IDS_LUMARO_PPG_CAPTION 200

#define IDI_ABOUTDLL 1
#define IDI_LUMARO 201
#define IDB_LUMARO 1

#define IDD_ABOUTBOX_LUMARO 1
#define IDD_PROPPAGE_LUMARO 200

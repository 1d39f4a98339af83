// Resource numbers and exports of the platform's test module.
#pragma once

#define IDS_FIRST 1
#define IDS_SECOND 2
#define IDS_FAR 40
#define IDI_TERMINAL 201
#define IDI_CLOCK 1
#define IDB_TERMINAL 1
#define IDD_SAMPLE 7

#ifdef __cplusplus
#include <platform/com.h>

// {6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D80}: the class the module serves.
inline constexpr GUID CLSID_TestObject = {
    0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x80}};
inline constexpr GUID LIBID_TestLib = {
    0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x6E}};
#endif

// The identities of Lumaro.OCX: its classes, interfaces and type library, as res/Lumaro.idl gives them,
// and its ProgIDs.
#pragma once

#include <platform/com.h>

// {3682EBE9-30C1-4E18-809E-E65779B3D990}
inline constexpr CLSID CLSID_LumaroCtrl = {0x3682EBE9, 0x30C1, 0x4E18, {0x80, 0x9E, 0xE6, 0x57, 0x79, 0xB3, 0xD9, 0x90}};
// {432E1D36-3C4E-489D-A5D3-7E65356B6659}
inline constexpr CLSID CLSID_LumaroPropPage = {
    0x432E1D36, 0x3C4E, 0x489D, {0xA5, 0xD3, 0x7E, 0x65, 0x35, 0x6B, 0x66, 0x59}};
// {01A7F148-7C3C-4B61-92BD-051A29E601E8}
inline constexpr GUID LIBID_LumaroLib = {0x01A7F148, 0x7C3C, 0x4B61, {0x92, 0xBD, 0x05, 0x1A, 0x29, 0xE6, 0x01, 0xE8}};
// {9FCA2FFC-1311-4F76-B59B-ED4F3A6A06ED}
inline constexpr IID DIID__DLumaro = {0x9FCA2FFC, 0x1311, 0x4F76, {0xB5, 0x9B, 0xED, 0x4F, 0x3A, 0x6A, 0x06, 0xED}};
// {E434E6F2-D456-4D2A-B5A1-609820B10981}
inline constexpr IID DIID__DLumaroEvents = {
    0xE434E6F2, 0xD456, 0x4D2A, {0xB5, 0xA1, 0x60, 0x98, 0x20, 0xB1, 0x09, 0x81}};

inline constexpr WORD LUMARO_TYPELIB_MAJOR = 1;
inline constexpr WORD LUMARO_TYPELIB_MINOR = 0;

#define LUMARO_CTRL_PROGID "Lumaro.LumaroCtrl.1"
#define LUMARO_PROPPAGE_PROGID "Lumaro.LumaroPropPage.1"

// OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
// OLEMISC_RECOMPOSEONRESIZE
inline constexpr DWORD LUMARO_MISC_STATUS = 0x20191;

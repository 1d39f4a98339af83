// The identities of the Lumaro control: its dispatch interface, its event (source) interface and its
// class. The type library, the class factory and the registration use these same values.
#pragma once

#include <platform/com.h>

// _DLumaro: the automation methods. {D5B47B36-CDCA-4FE3-B556-9D924C1E24F5}
inline const IID IID_DLumaro = {0xD5B47B36, 0xCDCA, 0x4FE3, {0xB5, 0x56, 0x9D, 0x92, 0x4C, 0x1E, 0x24, 0xF5}};

// _DLumaroEvents: the events. {2BED5C6C-BD60-4D15-A6E2-8E0A8845B19B}
inline const IID IID_DLumaroEvents = {
    0x2BED5C6C, 0xBD60, 0x4D15, {0xA6, 0xE2, 0x8E, 0x0A, 0x88, 0x45, 0xB1, 0x9B}};

// The control's property page. {432E1D36-3C4E-489D-A5D3-7E65356B6659}
inline const CLSID CLSID_LumaroPropPage = {
    0x432E1D36, 0x3C4E, 0x489D, {0xA5, 0xD3, 0x7E, 0x65, 0x35, 0x6B, 0x66, 0x59}};

// The type library LumaroLib, version 1.0. {01A7F148-7C3C-4B61-92BD-051A29E601E8}
inline const GUID LIBID_LumaroLib = {
    0x01A7F148, 0x7C3C, 0x4B61, {0x92, 0xBD, 0x05, 0x1A, 0x29, 0xE6, 0x01, 0xE8}};
inline constexpr WORD LUMARO_TYPELIB_MAJOR = 1;
inline constexpr WORD LUMARO_TYPELIB_MINOR = 0;

// The control class. {A66CFAAF-224B-46B8-8277-E37776887ECB}
inline const CLSID CLSID_Lumaro = {
    0xA66CFAAF, 0x224B, 0x46B8, {0x82, 0x77, 0xE3, 0x77, 0x76, 0x88, 0x7E, 0xCB}};

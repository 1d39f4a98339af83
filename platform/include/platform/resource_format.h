// The binary forms in which a module carries its resources, shared by the platform that reads them and
// the build tool that writes them. Every integer is little-endian; a text is a 32-bit byte count, the
// UTF-8 bytes and a terminating zero byte.
//
// Resource section (an ELF section ".lumaro_rsrc" of the module file):
//   "LRSRC001" | u32 count | count x entry | data
//   entry: u32 type id | u32 name id | u32 type text offset | u32 name text offset | u16 language | u16 0 |
//          u32 data offset | u32 data size
//   An id of 0 names the type or the resource by the zero-terminated text at the offset (from the section's
//   start); otherwise the offset is 0.
//
// The kinds inside, as the platform's own resource compiler lays them out:
//   RT_STRING  blocks of 16 strings, block id = string id / 16 + 1; each string a u16 count of UTF-16 units
//              and the units.
//   RT_ICON    one image: BITMAPINFOHEADER (height doubled), 16-entry palette, 4-bit colour rows and 1-bit
//              mask rows, both bottom-up and padded to 32 bits.
//   RT_GROUP_ICON  u16 0 | u16 1 | u16 count | count x (u8 width | u8 height | u8 colours | u8 0 |
//              u16 planes | u16 bits | u32 bytes | u16 RT_ICON id).
//   RT_BITMAP  a packed device-independent bitmap: BITMAPINFOHEADER, palette, bottom-up rows.
//   RT_DIALOG  "LDLG0001" | u32 style | u32 extended style | i16 x, y, cx, cy | text caption |
//              u16 point size | text font | u32 count | count x (u32 style | u32 extended style |
//              i16 x, y, cx, cy | i32 id | text class | text caption); a caption "#n" names resource n.
//   RT_VERSION "LVER0001" | u32 size of the whole block | VS_FIXEDFILEINFO | u32 translations | translations
//   x (u16 language |
//              u16 code page) | u32 tables | tables x (text key | u32 pairs | pairs x (text | text)).
//   TYPELIB    a type library (below).
//
// Type library:
//   "LTLB0002" | GUID | u32 lcid | u32 syskind | u16 major | u16 minor | u16 library flags | u16 0 |
//   text name | text help string | text help file | u32 help context | u32 types | types x type
//   type: u32 kind | GUID | text name | text help string | u32 help context | u16 type flags | u16 major |
//         u16 minor | u16 0 | u32 functions | functions x function | u32 implemented | implemented x
//         (u32 index of the type | i32 implementation flags) | u32 constants | constants x (text name |
//         i32 value)   (the constants of an enumeration, TKIND_ENUM)
//   function: i32 member id | u16 invoke kind | u16 function flags | u16 result type | u16 0 | text name |
//             text help string | u32 parameters | parameters x (text name | u16 type | u16 flags)
//   GUID: u32 | u16 | u16 | 8 bytes.
#pragma once

#define LUMARO_RESOURCE_MAGIC "LRSRC001"
#define LUMARO_DIALOG_MAGIC "LDLG0001"
#define LUMARO_VERSION_MAGIC "LVER0001"
#define LUMARO_TYPELIB_MAGIC "LTLB0002"
#define LUMARO_MAGIC_SIZE 8
#define LUMARO_RESOURCE_ENTRY_SIZE 28

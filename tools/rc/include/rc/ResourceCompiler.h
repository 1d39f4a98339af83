// The resource compiler of the Linux build: turns an interface description (IDL) into a type library and a
// resource script (.rc, with the icons, bitmaps and manifest it names) into the resource section a module
// carries, in the binary forms of platform/resource_format.h. The same IDL and script build the module for
// Windows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumaro_rc {

typedef std::vector<uint8_t> Bytes;

// Compiles the IDL text into a type library. False with a message naming the line on error.
bool CompileIdl(const std::string& text, Bytes& typeLibrary, std::string& error);

// The identifiers the IDL text declares, as a C++ header under the names that the Windows build's IDL
// compiler (widl) writes: each constant as a macro, LIBID_<library>, DIID_<dispinterface> and
// CLSID_<coclass>, those outside the library included. `origin` names the IDL in the header's first line.
bool CompileIdlHeader(const std::string& text, const std::string& origin, std::string& header,
                      std::string& error);

// Compiles the script at `path`; files it names are read relative to its folder. A TYPELIB file whose name
// is a key of `typeLibraries` takes those bytes (the library compiled from the IDL) instead of the file.
bool CompileRc(const std::string& path, const std::map<std::string, Bytes>& typeLibraries, Bytes& section,
               std::string& error);

// C++ source that places `section` in the module's resource section.
std::string SectionSource(const Bytes& section, const std::string& origin);

}  // namespace lumaro_rc

// Shared between module loading and the readers of resources that modules carry.
#pragma once

#include <platform/module.h>

#include <string>
#include <vector>

// Name of the ELF section that holds a module's resources.
#define LUMARO_RESOURCE_SECTION ".lumaro_rsrc"

// Reads the resource section of the file at `path`. 0, or ERROR_FILE_NOT_FOUND (no file),
// ERROR_BAD_EXE_FORMAT (not a module), ERROR_RESOURCE_DATA_NOT_FOUND (a module without resources).
DWORD PlatformReadResourceSection(const std::string& path, std::vector<BYTE>& section);

// The resource section of a loaded module, read from its file on first use; null when it has none or the
// handle is not a loaded module. Valid while the module stays loaded.
const std::vector<BYTE>* PlatformModuleResources(HMODULE module);

// Finds a resource in a resource section read from a file; false when it is not there.
bool PlatformFindSectionResource(const std::vector<BYTE>& section, const char* type, const char* name,
                                 const BYTE*& data, DWORD& size);

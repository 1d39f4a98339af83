// The process's environment variables and the file operations that the module's tools and tests use.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/kernel.h>
#include <platform/windef.h>

#ifndef ERROR_ENVVAR_NOT_FOUND
#define ERROR_ENVVAR_NOT_FOUND 203L
#endif

// The length of the value without its terminating null; when the buffer is too small, the size it needs
// (with the null) and nothing copied; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// The folder for temporary files, ending with a separator.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
BOOL DeleteFileA(LPCSTR fileName);

#endif  // _WIN32

// Modules: loading shared libraries as the platform's dynamic-link libraries.
// A module exports `DllMain(HINSTANCE, DWORD reason, LPVOID)`; LoadLibraryA calls it with DLL_PROCESS_ATTACH
// when the module first comes into the process and FreeLibrary with DLL_PROCESS_DETACH when the last
// reference goes. A module whose attach fails is unloaded again and LoadLibraryA fails with
// ERROR_DLL_INIT_FAILED.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/kernel.h>
#include <platform/windef.h>

typedef HANDLE HINSTANCE;  // as winuser.h has it
typedef HINSTANCE HMODULE;
typedef INT_PTR(WINAPI* FARPROC)();

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define MAX_PATH 260

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif

typedef BOOL(WINAPI* LPDLLMAIN)(HINSTANCE instance, DWORD reason, LPVOID reserved);

HMODULE LoadLibraryA(LPCSTR fileName);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// A null module is the program itself. The result is the length copied without the terminating null;
// a buffer that is too small gets a truncated, terminated name and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// A null name is the program itself; otherwise a loaded module by file name (with or without folder).
HMODULE GetModuleHandleA(LPCSTR moduleName);

#endif  // _WIN32

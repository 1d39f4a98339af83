// The Windows build: the platform's services are the system's own, declared by the SDK's headers. Every
// platform header includes this one on Windows, so that the SDK headers come in one order (Windows
// Sockets 2 before windows.h) with the same options wherever the layers above include them.
#pragma once

#ifndef _WIN32
#error "platform/windows_sdk.h is for the Windows build"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <ocidl.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>
#include <winsock2.h>
#include <winver.h>

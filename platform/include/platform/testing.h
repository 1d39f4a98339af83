// What only the Linux stand-in of the platform offers: controls and views for the tests of the stand-in
// itself. Windows has no counterpart, so only stand-in-only tests (files named StandIn*.cpp, left out of
// the Windows build) include this header.
#pragma once

#ifdef _WIN32
#error "platform/testing.h belongs to the Linux stand-in; a test that needs it is a stand-in-only test"
#endif

#include <platform/windef.h>

// Adds `offset` milliseconds to every value GetTickCount returns from now on (0 restores the clock),
// so that a test can bring the wrap at 2^32 close.
void PlatformTestSetTickOffset(DWORD offset);

// Makes every following WSAStartup fail with `error`, reporting `reportedVersion` in its WSADATA;
// an error of 0 restores normal start-up.
void PlatformTestFailWSAStartup(int error, WORD reportedVersion);

// The modules that class-object requests have loaded and not yet freed.
DWORD CoLoadedServerCount();

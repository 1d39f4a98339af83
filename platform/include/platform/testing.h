// Test-only controls of the platform: not part of what the system calls.
#pragma once

#include <platform/windef.h>

// Adds `offset` milliseconds to every value GetTickCount returns from now on (0 restores the clock),
// so that a test can bring the wrap at 2^32 close.
void PlatformTestSetTickOffset(DWORD offset);

// Makes every following WSAStartup fail with `error`, reporting `reportedVersion` in its WSADATA;
// an error of 0 restores normal start-up.
void PlatformTestFailWSAStartup(int error, WORD reportedVersion);

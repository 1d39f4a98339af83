// Test-only controls of the control layer: not part of what the system calls.
#pragma once

#include <platform/windef.h>

// The next `count` heap copies of a log record made for the UI thread fail as if memory had run out
// (0 restores normal copying).
void LumaroTestFailRecordCopies(LONG count);

// While set, OpenNetwork cannot create its worker thread.
void LumaroTestFailWorkerThreads(BOOL fail);

// The idle timeout, in seconds, of the servers that later OpenNetwork calls start (0 restores
// LUMARO_IDLE_TIMEOUT_S).
void LumaroTestIdleTimeout(DWORD seconds);

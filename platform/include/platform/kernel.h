// Kernel objects, waits, threads, ticks and the last-error value.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/windef.h>

// Win32 error numbers used by the system.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_NOT_OWNER 288L
#define ERROR_IO_PENDING 997L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TIMEOUT 1460L

#define INFINITE 0xFFFFFFFF

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED 0xFFFFFFFF
#define MAXIMUM_WAIT_OBJECTS 64

#define STILL_ACTIVE 259L

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
typedef void(CALLBACK* PTIMERAPCROUTINE)(LPVOID argToCompletionRoutine, DWORD timerLowValue,
                                         DWORD timerHighValue);

DWORD GetLastError();
void SetLastError(DWORD error);

// Objects are process-local: a non-null name is refused with ERROR_INVALID_PARAMETER; security attributes
// are ignored. A mutex whose owning thread ends is released as abandoned (the next wait returns
// WAIT_ABANDONED_0 + i and owns it).
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCSTR name);
// dueTime: negative = relative, in 100-ns units; positive = absolute, a FILETIME in UTC. Setting a timer
// resets it and replaces any earlier due time. The completion routine is never called (no alertable waits).
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period,
                      PTIMERAPCROUTINE completionRoutine, LPVOID argToCompletionRoutine, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

BOOL CloseHandle(HANDLE handle);

// creationFlags must be 0 (no suspended start). The thread's handle is signalled when its routine returns.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
DWORD GetCurrentThreadId();
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
void Sleep(DWORD milliseconds);

// Milliseconds since the system started; wraps at 2^32.
DWORD GetTickCount();

#endif  // _WIN32

#include <platform/kernel.h>
#include <platform/winsock.h>

// Each thread has its own last-error value; Windows Sockets keeps its error in the same place.
namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD error) {
    t_lastError = error;
}
int WSAGetLastError() {
    return int(t_lastError);
}
void WSASetLastError(int error) {
    t_lastError = DWORD(error);
}

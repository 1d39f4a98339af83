/*
 * Windows-style calls for environment variables, the temporary folder and file deletion, built on
 * the POSIX functions. The calls that touch the environment hold one lock while they read or
 * change it, and copy a value out before letting go. Failures are reported through SetLastError.
 */
#include <platform/environment.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// getenv and setenv are not safe against each other; the platform's own readers take this lock too.
std::mutex g_environmentLock;
}  // namespace

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    std::lock_guard<std::mutex> guard(g_environmentLock);
    const char* value = name ? getenv(name) : nullptr;
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t n = strlen(value);
    // A short or null buffer is left untouched and gets the size with terminator; success returns
    // the length without it. For "abc", a size of 3 returns 4, and a size of 4 copies and returns
    // 3.
    if (!buffer || n + 1 > size)
        return DWORD(n + 1);
    memcpy(buffer, value, n + 1);
    return DWORD(n);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!name || !*name || strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(g_environmentLock);
    // A null value removes the variable.
    int result = value ? setenv(name, value, 1) : unsetenv(name);
    if (result != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(g_environmentLock);
        const char* folder = getenv("TMPDIR");
        path = folder && *folder ? folder : "/tmp";
    }
    if (path.back() != '/')
        path += '/';
    if (!buffer || path.size() + 1 > size)
        return DWORD(path.size() + 1);
    memcpy(buffer, path.c_str(), path.size() + 1);
    return DWORD(path.size());
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (fileName && unlink(fileName) == 0)
        return TRUE;
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
}

// lumaro-regsvr: registers an in-process server module, or unregisters it with -u, as the platform's own
// registration tool does: loads the module, calls its DllRegisterServer or DllUnregisterServer, prints
// what happened and exits non-zero on failure.
#include <platform/classobject.h>
#include <platform/com.h>
#include <platform/module.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Exit codes, one per way of failing.
enum { kOk = 0, kUsage = 1, kLoadFailed = 3, kNoEntryPoint = 4, kEntryPointFailed = 5 };

// The usage text: on standard output and exit 0 when asked for, on standard error and kUsage for a mistake.
int Usage(bool asked = false) {
    fprintf(asked ? stdout : stderr,
            "usage: lumaro-regsvr [-u] [-s] MODULE\n"
            "  registers MODULE (for example Lumaro.OCX); -u unregisters it; -s prints only failures\n");
    return asked ? kOk : kUsage;
}

const char* LoadError(DWORD error) {
    switch (error) {
        case ERROR_MOD_NOT_FOUND:
            return "the module or a library it needs was not found";
        case ERROR_BAD_EXE_FORMAT:
            return "the file is not a module";
        case ERROR_DLL_INIT_FAILED:
            return "the module's initialisation failed";
        default:
            return "the module could not be loaded";
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-u") == 0 || strcmp(argv[i], "/u") == 0)
            unregister = true;
        else if (strcmp(argv[i], "-s") == 0 || strcmp(argv[i], "/s") == 0)
            silent = true;
        else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "/?") == 0)
            return Usage(true);
        else if (argv[i][0] == '-' || path)
            return Usage();
        else
            path = argv[i];
    }
    if (!path)
        return Usage();
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    CoInitialize(nullptr);
    int result = kOk;
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        DWORD error = GetLastError();
        fprintf(stderr, "lumaro-regsvr: LoadLibrary(\"%s\") failed: %s (error %lu).\n", path,
                LoadError(error), static_cast<unsigned long>(error));
        result = kLoadFailed;
    } else {
        auto entry = reinterpret_cast<LPFNREGISTERSERVER>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, entryName)));
        if (!entry) {
            fprintf(stderr, "lumaro-regsvr: %s was loaded, but the %s entry point was not found.\n", path,
                    entryName);
            result = kNoEntryPoint;
        } else if (HRESULT hr = entry(); FAILED(hr)) {
            fprintf(stderr, "lumaro-regsvr: %s in %s failed with error 0x%08X.\n", entryName, path,
                    unsigned(hr));
            result = kEntryPointFailed;
        } else if (!silent) {
            printf("%s in %s succeeded.\n", entryName, path);
        }
        FreeLibrary(module);
    }
    CoUninitialize();
    return result;
}

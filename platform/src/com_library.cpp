// Initialisation of COM per thread.
#include <platform/com.h>

#include "com_internal.h"

#include <atomic>

namespace {
// Threads that have entered the process's multithreaded apartment and not yet left it. While there are
// any, a thread that never initialised COM belongs to that apartment too (the implicit MTA).
std::atomic<long> g_mtaThreads{0};

struct ComThreadState {
    ULONG count = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
    // A thread that ends inside the MTA leaves it.
    ~ComThreadState() {
        if (count > 0 && model == COINIT_MULTITHREADED)
            --g_mtaThreads;
    }
};
thread_local ComThreadState t_com;

constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;
}  // namespace

bool ComIsInitializedOnThread() {
    return t_com.count > 0 || g_mtaThreads.load() > 0;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (reserved != nullptr)
        return E_INVALIDARG;
    DWORD model = coInit & kModelMask;
    if (t_com.count > 0 && t_com.model != model)
        return RPC_E_CHANGED_MODE;
    t_com.model = model;
    if (t_com.count++ > 0)
        return S_FALSE;
    if (model == COINIT_MULTITHREADED)
        ++g_mtaThreads;
    return S_OK;
}

void CoUninitialize() {
    if (t_com.count > 0 && --t_com.count == 0 && t_com.model == COINIT_MULTITHREADED)
        --g_mtaThreads;
}

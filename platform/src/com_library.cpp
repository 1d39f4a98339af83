// Initialisation of COM per thread.
#include <platform/com.h>

#include "com_internal.h"

namespace {
struct ComThreadState {
    ULONG count = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ComThreadState t_com;

constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;
}  // namespace

bool ComIsInitializedOnThread() {
    return t_com.count > 0;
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
    return t_com.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_com.count > 0)
        --t_com.count;
}

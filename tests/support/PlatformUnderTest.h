// Which implementation of the platform a test runs against: the stand-in (Linux), Windows, or Wine. A
// test asserts the documented Windows behaviour; where Wine is known to differ from the documentation the
// test says so and accepts Wine's answer under Wine only.
#pragma once

#include <platform/module.h>

namespace platformtest {

inline bool RunningUnderWine() {
#ifdef _WIN32
    // Wine's ntdll exports its version; Windows' does not.
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The first four bytes of a compiled type library: MSFT as MIDL and widl write it, LTLB in the stand-in's
// own format.
#ifdef _WIN32
inline constexpr char kTypeLibMagic[] = "MSFT";
#else
inline constexpr char kTypeLibMagic[] = "LTLB";
#endif

}  // namespace platformtest

// The process's ANSI code page on Windows is the system's (or the one its manifest names): it cannot be
// changed while the process runs, so only the code page the process has already is accepted.
#include <platform/com.h>

#include <cstdlib>
#include <cstring>

namespace {

struct NamedCodePage {
    const char* name;
    UINT number;
};
const NamedCodePage kNames[] = {
    {"UTF-8", CP_UTF8},     {"UTF8", CP_UTF8},     {"GBK", 936},      {"GB2312", 936},    {"CP936", 936},
    {"BIG5", 950},          {"BIG-5", 950},        {"CP950", 950},    {"SHIFT_JIS", 932}, {"CP932", 932},
    {"EUC-KR", 949},        {"CP949", 949},        {"CP1250", 1250},  {"CP1251", 1251},   {"CP1252", 1252},
    {"WINDOWS-1252", 1252}, {"ISO-8859-1", 28591}, {"LATIN1", 28591},
};

UINT CodePageNumber(LPCSTR name) {
    if (!name || !*name)
        return 0;
    bool digits = true;
    for (const char* p = name; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
    if (digits)
        return UINT(std::strtoul(name, nullptr, 10));
    for (const NamedCodePage& n : kNames)
        if (lstrcmpiA(n.name, name) == 0)
            return n.number;
    return 0;
}

}  // namespace

BOOL SetProcessAnsiCodePage(LPCSTR name) {
    UINT number = CodePageNumber(name);
    if (number == 0 || !::IsValidCodePage(number)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (number != ::GetACP()) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

// Small helpers over the registry for the platform's own registrations (classes, type libraries).
#pragma once

#include <platform/com.h>
#include <platform/registry.h>

#include <cstring>
#include <string>
#include <vector>

// Converts between the program's UTF-8 strings and the wide text of COM, and reads, writes and
// lists entries below HKEY_CLASSES_ROOT. The registry helpers each open their own key and close it
// before returning, so no handle is shared between calls. Reading and listing report a failure by
// an empty or false result, while writing returns the registry's error code.
inline std::string PlatformGuidText(REFGUID guid) {
    OLECHAR wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    std::string text;
    for (int i = 0; wide[i]; ++i) text += char(wide[i]);
    return text;
}

inline std::string PlatformNarrow(LPCOLESTR wide) {
    if (!wide)
        return std::string();
    // A length of -1 makes the count include the terminator, which the resize below cuts off
    // again. A failed conversion gives 0 and ends as an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.resize(strlen(text.c_str()));
    return text;
}

// The caller owns the result and frees it with SysFreeString. Empty text gives a BSTR of length 0,
// not null.
inline BSTR PlatformBstr(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::vector<OLECHAR> wide(size_t(n > 0 ? n : 0) + 1, 0);
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return SysAllocStringLen(wide.data(), UINT(n > 0 ? n : 0));
}

// The text value `name` (null: the default) of HKEY_CLASSES_ROOT\subKey.
inline bool PlatformReadClassesText(const std::string& subKey, const char* name, std::string& value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    // Registry text may be stored without its terminator, so one extra zero byte ends it.
    std::vector<BYTE> data(size + 1, 0);
    ok = ok && RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (ok)
        value = reinterpret_cast<const char*>(data.data());
    return ok;
}

inline LONG PlatformWriteClassesText(const std::string& subKey, const char* name, const std::string& value) {
    HKEY key;
    LONG error =
        RegCreateKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    // The size of a REG_SZ value counts the terminator, hence the + 1.
    error = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD(value.size() + 1));
    RegCloseKey(key);
    return error;
}

// Names of the subkeys of HKEY_CLASSES_ROOT\subKey.
inline std::vector<std::string> PlatformClassesSubkeys(const std::string& subKey) {
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // The call overwrites length with the name's length, so it is reset each turn.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// True when HKEY_CLASSES_ROOT\subKey has no subkeys (or is not there).
inline bool PlatformClassesKeyEmpty(const std::string& subKey) {
    // Values are not looked at: a key holding values but no subkeys counts as empty.
    return PlatformClassesSubkeys(subKey).empty();
}

// registry_writer PREFIX COUNT: creates HKEY_CLASSES_ROOT\LumaroTest\PREFIX\<n> for n below COUNT, one
// change at a time, each with its number as default value; exits non-zero on the first failure.
#include <platform/registry.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    int count = atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        std::string path = std::string("LumaroTest\\") + argv[1] + "\\" + std::to_string(i);
        HKEY key;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr))
            return 1;
        std::string value = std::to_string(i);
        LONG error = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    DWORD(value.size() + 1));
        RegCloseKey(key);
        if (error)
            return 1;
    }
    return 0;
}

// Keeps what a test writes into the registry to the life of the object. On Linux the stand-in's registry
// is pointed at a fresh file of its own (LUMARO_REGISTRY), and the previous setting restored afterwards.
// On Windows the test works in the system's HKEY_CLASSES_ROOT, where COM looks its classes up (Wine's
// class lookups ignore a mapping of the key by RegOverridePredefKey, and read no per-user classes), and
// every key that the test added at the top of it or under CLSID, TypeLib or Interface is removed
// afterwards, with what is below it.
#pragma once

#include <platform/environment.h>
#include <platform/module.h>
#include <platform/registry.h>

#include <random>
#include <string>
#ifdef _WIN32
#include <algorithm>
#include <cctype>
#include <set>
#include <vector>
#endif

class CTempRegistry {
  public:
#ifdef _WIN32
    CTempRegistry() {
        for (const char* key : kWatched) m_before.push_back(Subkeys(key));
    }
    ~CTempRegistry() {
        // The watched keys below the top first, so that a key of the test's own at the top goes last.
        for (size_t i = std::size(kWatched); i-- > 0;) {
            const std::string parent = kWatched[i];
            for (const std::string& name : Subkeys(kWatched[i]))
                if (!m_before[i].count(name))
                    RegDeleteTreeA(HKEY_CLASSES_ROOT, (parent.empty() ? name : parent + "\\" + name).c_str());
        }
    }
#else
    CTempRegistry() {
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        std::random_device random;
        m_path = std::string(folder) + "lumaro-registry-test-" + std::to_string(random()) +
                 std::to_string(random());
        char previous[4096];
        DWORD n = GetEnvironmentVariableA("LUMARO_REGISTRY", previous, sizeof previous);
        m_hadPrevious = n > 0 && n < sizeof previous;
        if (m_hadPrevious)
            m_previous.assign(previous, n);
        SetEnvironmentVariableA("LUMARO_REGISTRY", m_path.c_str());
    }
    ~CTempRegistry() {
        SetEnvironmentVariableA("LUMARO_REGISTRY", m_hadPrevious ? m_previous.c_str() : nullptr);
        DeleteFileA(m_path.c_str());
        DeleteFileA((m_path + ".lock").c_str());
    }

    // The stand-in's registry file.
    const std::string& Path() const {
        return m_path;
    }
#endif
    CTempRegistry(const CTempRegistry&) = delete;
    CTempRegistry& operator=(const CTempRegistry&) = delete;

  private:
#ifdef _WIN32
    static constexpr const char* kWatched[] = {"", "CLSID", "TypeLib", "Interface"};

    // The names of the subkeys of HKEY_CLASSES_ROOT\key, in lower case (the registry ignores case).
    static std::set<std::string> Subkeys(const char* key) {
        std::set<std::string> names;
        HKEY handle;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            std::string text(name, length);
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            names.insert(text);
        }
        RegCloseKey(handle);
        return names;
    }

    std::vector<std::set<std::string>> m_before;
#else
    std::string m_path, m_previous;
    bool m_hadPrevious = false;
#endif
};

// The folder of the running program, where the build puts every module and tool, with its separator.
inline std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, n);
    // Windows names it with backslashes, the stand-in with slashes.
    return text.substr(0, text.find_last_of("/\\") + 1);
}

// Gives a test a registry of its own for the life of the object, and restores the previous one afterwards.
// On Linux the stand-in's registry is pointed at a fresh file (LUMARO_REGISTRY). On Windows
// HKEY_CLASSES_ROOT is mapped onto a fresh key under HKEY_CURRENT_USER\Software for this process
// (RegOverridePredefKey), which is deleted with everything in it afterwards; LUMARO_REGISTRY names that
// key, so that a helper program the test starts can map its own HKEY_CLASSES_ROOT onto the same one
// (UseTempRegistryOfParent). The registry functions and OLE Automation's type-library registration follow
// the mapping; Wine's COM class lookups (CLSIDFromProgID, CoGetClassObject) do not, so a class that COM is
// to find is registered in the system's own keys and removed afterwards (the platform tests'
// CTestClassRegistration).
#pragma once

#include <platform/environment.h>
#include <platform/module.h>
#include <platform/registry.h>

#include <random>
#include <string>

class CTempRegistry {
  public:
    CTempRegistry() {
        std::random_device random;
        const std::string unique = std::to_string(random()) + std::to_string(random());
        char previous[4096];
        DWORD n = GetEnvironmentVariableA("LUMARO_REGISTRY", previous, sizeof previous);
        m_hadPrevious = n > 0 && n < sizeof previous;
        if (m_hadPrevious)
            m_previous.assign(previous, n);
#ifdef _WIN32
        m_path = "Software\\LumaroTest-" + unique;
        HKEY classes;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &classes, nullptr) == ERROR_SUCCESS) {
            // The mapping keeps a reference of its own.
            RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
            RegCloseKey(classes);
        }
#else
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        m_path = std::string(folder) + "lumaro-registry-test-" + unique;
#endif
        SetEnvironmentVariableA("LUMARO_REGISTRY", m_path.c_str());
    }
    ~CTempRegistry() {
        SetEnvironmentVariableA("LUMARO_REGISTRY", m_hadPrevious ? m_previous.c_str() : nullptr);
#ifdef _WIN32
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
#else
        DeleteFileA(m_path.c_str());
        DeleteFileA((m_path + ".lock").c_str());
#endif
    }
    CTempRegistry(const CTempRegistry&) = delete;
    CTempRegistry& operator=(const CTempRegistry&) = delete;

    // The stand-in's registry file; on Windows the key under HKEY_CURRENT_USER that stands for
    // HKEY_CLASSES_ROOT.
    const std::string& Path() const {
        return m_path;
    }

  private:
    std::string m_path, m_previous;
    bool m_hadPrevious = false;
};

// In a helper program started by a test: on Windows maps HKEY_CLASSES_ROOT onto the key of the test's
// CTempRegistry, named by LUMARO_REGISTRY; the stand-in reads the variable itself. False when the key
// cannot be opened.
inline bool UseTempRegistryOfParent() {
#ifdef _WIN32
    char path[4096];
    DWORD n = GetEnvironmentVariableA("LUMARO_REGISTRY", path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return true;
    HKEY classes;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &classes) != ERROR_SUCCESS)
        return false;
    const bool mapped = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes) == ERROR_SUCCESS;
    RegCloseKey(classes);
    return mapped;
#else
    return true;
#endif
}

// The folder of the running program, where the build puts every module and tool, with its separator.
inline std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, n);
<<<<<<< HEAD
=======
    // Windows names it with backslashes, the stand-in with slashes.
>>>>>>> main
    return text.substr(0, text.find_last_of("/\\") + 1);
}

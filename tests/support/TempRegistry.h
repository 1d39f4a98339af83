// Points the registry at a fresh file of its own for the life of the object, and restores the previous
// setting afterwards.
#pragma once

#include <platform/environment.h>
#include <platform/module.h>

#include <random>
#include <string>

class CTempRegistry {
  public:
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
    CTempRegistry(const CTempRegistry&) = delete;
    CTempRegistry& operator=(const CTempRegistry&) = delete;

    const std::string& Path() const { return m_path; }

  private:
    std::string m_path, m_previous;
    bool m_hadPrevious = false;
};

// The folder of the running program, where the build puts every module and tool.
inline std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, n);
    // Windows names it with backslashes, the stand-in with slashes.
    return text.substr(0, text.find_last_of("/\\") + 1);
}

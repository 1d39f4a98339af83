// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

class CTempFolder {
  public:
    CTempFolder() {
        static std::atomic<unsigned> s_nCounter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // The counter tells apart folders made within one tick of the clock in this process; the
        // stamp is for other processes, whose counters begin at 1 as well.
        m_path = std::filesystem::temp_directory_path() /
                 ("lumaro-host-test-" + std::to_string(stamp) + "-" + std::to_string(++s_nCounter));
        std::filesystem::create_directories(m_path);
    }
    ~CTempFolder() {
        std::error_code ignored;
        // With an error code this does not throw when something cannot be removed; an exception
        // leaving the destructor would end the test program.
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

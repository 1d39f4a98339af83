// The control's connection events as the host reports them: OnDeviceConnected, OnDeviceDisconnected,
// OnDeviceRefused and OnFrameDropped. One line each on standard error with a UTC time stamp (--quiet keeps
// the warnings only), a JSON line with --all-events, counts for the closing summary and the site status.
#pragma once

#include <host/HostEvent.h>
#include <host/HostOptions.h>
#include <host/JsonLineWriter.h>
#include <host/SiteStatus.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

extern const char kEventDeviceConnected[];
extern const char kEventDeviceDisconnected[];
extern const char kEventDeviceRefused[];
extern const char kEventFrameDropped[];

struct ConnectionCounts {
    uint64_t nConnected = 0;
    uint64_t nRefused = 0;
    std::map<int64_t, uint64_t> disconnects;  // by reason
    uint64_t nDrops = 0;
    uint64_t nDroppedBytes = 0;
};

class CConnectionLog {
  public:
    CConnectionLog(const HostOptions& options, CJsonLineWriter& writer, CSiteStatus& status,
                   std::FILE* errors)
        : m_options(options), m_writer(writer), m_status(status), m_pErrors(errors) {}

    // Reports the event when it is one of the four; false for any other event.
    bool Handle(const HostEvent& event, std::chrono::system_clock::time_point now);

    const ConnectionCounts& Counts() const { return m_counts; }
    // Connections reported and not yet reported gone.
    uint64_t OpenConnections() const;
    // "lumaro-host: connections: 5 accepted, 1 refused, 4 closed (3 closed by the device, 1 reset),
    // 2 drops of 70 bytes"; empty when nothing was reported (a control without these events).
    std::string Summary() const;

  private:
    void Say(bool warning, const HostEvent& event, const std::string& what,
             std::chrono::system_clock::time_point now);

    const HostOptions& m_options;
    CJsonLineWriter& m_writer;
    CSiteStatus& m_status;
    std::FILE* m_pErrors;
    ConnectionCounts m_counts;
};

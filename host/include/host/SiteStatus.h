// What the host knows of its site, for --http: the devices connected now and counts since the start. The
// UI thread records (briefly, under a lock); the status server's threads read copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

enum SiteLogKind {
    SITE_LOG_GENERAL,
    SITE_LOG_TEXT,
    SITE_LOG_TEXT_AND_IMAGE,
    SITE_LOG_DOOR_OPEN,
    SITE_LOG_KINDS
};

// The words and the metric label of a reason of OnDeviceDisconnected and of OnFrameDropped ("reason 9" and
// "reason_9" for one this host does not know).
std::string DisconnectReasonText(int64_t reason);
std::string DisconnectReasonLabel(int64_t reason);
std::string DropReasonText(int64_t reason);
std::string DropReasonLabel(int64_t reason);

// One device connection as /devices shows it.
struct SiteDevice {
    int64_t nListenPort = 0;
    std::string strAddress;
    int64_t nPort = 0;                 // the device's own TCP port; 0 when only its logs were seen
    std::string strSerialNo;           // of its last general log; empty before one
    std::string strConnectedSinceUtc;  // empty when its connection was not reported
    uint64_t nLogs = 0;
    std::string strLastLogUtc;  // empty before its first log
};

class CSiteStatus {
  public:
    typedef std::chrono::system_clock::time_point Time;

    // The commit latency histogram's upper bounds, in seconds.
    static const std::vector<double>& LatencyBounds();

    void Connected(int64_t listenPort, const std::string& address, int64_t port, Time now);
    void Disconnected(int64_t listenPort, const std::string& address, int64_t port, int64_t reason);
    void Refused(int64_t listenPort, const std::string& address, int64_t port);
    void FrameDropped(int64_t listenPort, const std::string& address, int64_t port, int64_t reason,
                      int64_t bytes);
    // A log and how long its handling took (committed, and its line written or queued). port is the
    // device's TCP port, or 0 when the event does not give it (general logs): the log then counts for the
    // newest connection from that address.
    void LogReceived(int64_t listenPort, SiteLogKind kind, const std::string& address, int64_t port,
                     const std::string& serialNo, bool bDuplicate, double seconds, Time now);

    std::vector<SiteDevice> Devices() const;
    // [{"address":..,"port":..,"listen_port":..,"serial_no":..,"connected_since":..,"logs":..,"last_log":..}]
    std::string DevicesJson() const;
    // The Prometheus text format.
    std::string MetricsText() const;
    // A page that shows the devices and the counts and reloads itself every refreshSeconds.
    std::string StatusPage(int refreshSeconds = 5) const;

  private:
    struct PortCounts {
        uint64_t logs[SITE_LOG_KINDS] = {};
        uint64_t nDuplicates = 0;
        uint64_t nConnections = 0;  // accepted since the start
        uint64_t nRefused = 0;
        std::map<int64_t, uint64_t> disconnects;                 // by reason
        std::map<int64_t, std::pair<uint64_t, uint64_t>> drops;  // by reason: reports, bytes
    };
    typedef std::tuple<int64_t, std::string, int64_t> DeviceKey;  // listen port, address, port

    struct Snapshot {
        std::map<int64_t, PortCounts> ports;
        std::map<DeviceKey, SiteDevice> devices;
        std::vector<uint64_t> latency;  // per bound, and one more for +Inf
        double dLatencySum = 0.0;
        uint64_t nLatencyCount = 0;
    };
    Snapshot Copy() const;

    mutable std::mutex m_mutex;
    Snapshot m_state;
};

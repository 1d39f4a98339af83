// The connection events of the control (OnDeviceConnected, OnDeviceDisconnected, OnDeviceRefused,
// OnFrameDropped): the record each carries to the control's window, and the worker's summing up of dropped
// bytes, so that a flood of junk raises at most a few events a second per connection.
#pragma once

#include <platform/windef.h>
#include <protocol/NotifyQZRealtimeLogComm.h>

#include <cstdint>
#include <string>
#include <vector>

// Kinds of WM_RTLOG_NOTIFY after the four log kinds; each carries a ConnectionEventRecord.
constexpr WPARAM KIND_DEVICE_CONNECTED = 4;
constexpr WPARAM KIND_DEVICE_DISCONNECTED = 5;
constexpr WPARAM KIND_DEVICE_REFUSED = 6;
constexpr WPARAM KIND_FRAME_DROPPED = 7;

struct ConnectionEventRecord {
    std::string strClientIP;  // the connection's peer, dotted decimal
    int32_t nClientPort = 0;  // its port, host order
    int32_t nReason = 0;      // LumaroDisconnectReason, or LumaroDropReason
    int32_t nBytes = 0;       // OnFrameDropped: the bytes dropped since the last event of that reason
};

// Dropped bytes per connection and reason. The first drop of a connection is raised at once; the next ones
// within DROP_EVENT_INTERVAL_MS of its last event are held back and raised, summed up, when the interval
// has passed, or before the connection's OnDeviceDisconnected. The worker thread only.
class CFrameDropCoalescer {
  public:
    static constexpr DWORD DROP_EVENT_INTERVAL_MS = 1000;

    // Counts a drop at tick `now`; appends to `due` the OnFrameDropped records to raise now.
    void Add(const FrameDropRecord& drop, DWORD now, std::vector<ConnectionEventRecord>& due);
    // Appends what was held back of every connection whose interval has passed.
    void TakeDue(DWORD now, std::vector<ConnectionEventRecord>& due);
    // The connection went: appends what was held back of it and forgets it.
    void Forget(const std::string& strClientIP, int32_t nClientPort, std::vector<ConnectionEventRecord>& due);
    bool Empty() const { return m_connections.empty(); }

  private:
    static constexpr int REASONS = 4;  // FrameDropReason 1 to 4
    struct Connection {
        std::string strClientIP;
        int32_t nClientPort;
        DWORD lastEvent;  // tick of the last OnFrameDropped raised
        uint64_t held[REASONS];
    };
    static void Flush(Connection& c, DWORD now, std::vector<ConnectionEventRecord>& due);

    std::vector<Connection> m_connections;  // at most one per connection that dropped lately
};

// What became of the server's connections, for the worker to pass on: each accepted connection, each
// removed one with the reason, each refused attempt with the refused peer's address. Recorded wherever the
// table changes (the pump, SendTo on any thread, Stop) and taken by the worker after its pump calls.
#pragma once

#include <platform/winsock.h>

#include <atomic>
#include <mutex>

// Why a connection left the table.
enum class RemoveReason : DWORD {
    ClosedByPeer = 1,  // the device closed it (FD_CLOSE without error)
    Reset,             // reset, or another network error of the connection
    IdleTimeout,       // the idle sweep shut it down
    NotReading,        // more unsent bytes than PENDING_SEND_LIMIT: the peer does not read
    BufferLimit,       // a receive buffer that would pass its limit, or memory that could not be had
    Stopped,           // Stop: the network was closed
    Evicted,           // its slot went to a new device
};

enum class ConnectionReportKind : DWORD { Connected = 1, Disconnected, Refused };

struct ConnectionReport {
    ConnectionReportKind kind = ConnectionReportKind::Connected;
    ULONG peerAddress = 0;  // network byte order
    DWORD peerPort = 0;     // host order
    RemoveReason reason = RemoveReason::Reset;  // Disconnected only
};

// A bounded queue. Between two takes there are at most the connections in the table and those accepted
// or refused meanwhile; a report past the capacity is counted as lost instead.
class CConnectionReports {
  public:
    static constexpr DWORD CAPACITY = 256;

    void Record(const ConnectionReport& report) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_count == CAPACITY) {
            ++m_lost;
            return;
        }
        m_reports[m_count++] = report;
        m_bAny.store(true, std::memory_order_release);
    }
    // Moves up to `capacity` reports, oldest first, into `out`; the number moved.
    DWORD Take(ConnectionReport* out, DWORD capacity) {
        if (!m_bAny.load(std::memory_order_acquire))
            return 0;  // the common case, without the lock
        std::lock_guard<std::mutex> hold(m_mutex);
        const DWORD n = m_count < capacity ? m_count : capacity;
        for (DWORD k = 0; k < n; ++k) out[k] = m_reports[k];
        for (DWORD k = n; k < m_count; ++k) m_reports[k - n] = m_reports[k];
        m_count -= n;
        m_bAny.store(m_count != 0, std::memory_order_release);
        return n;
    }
    DWORD Lost() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lost;
    }

  private:
    std::mutex m_mutex;
    ConnectionReport m_reports[CAPACITY];
    DWORD m_count = 0;
    DWORD m_lost = 0;
    std::atomic<bool> m_bAny{false};  // some report is queued
};

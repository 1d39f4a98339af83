// The connection events: what the server reports of its connections and what the protocol drops, carried
// to the control's window like the logs and raised there.
#include <control/ConnectionEvents.h>
#include <control/LumaroCtrl.h>
#include <control/LumaroIds.h>
#include <protocol/FieldConversions.h>

#include <algorithm>
#include <climits>

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a reason added
// later without a case. A value outside the enumerators falls through to the last line and is
// reported as a reset.
int32_t DisconnectReason(RemoveReason reason) {
    switch (reason) {
        case RemoveReason::ClosedByPeer:
            return DISCONNECT_CLOSED_BY_DEVICE;
        case RemoveReason::Reset:
            return DISCONNECT_RESET;
        case RemoveReason::IdleTimeout:
            return DISCONNECT_IDLE_TIMEOUT;
        case RemoveReason::NotReading:
            return DISCONNECT_NOT_READING;
        case RemoveReason::BufferLimit:
            return DISCONNECT_BUFFER_LIMIT;
        case RemoveReason::Stopped:
            return DISCONNECT_NETWORK_CLOSED;
        case RemoveReason::Evicted:
            return DISCONNECT_EVICTED;
    }
    return DISCONNECT_RESET;
}

// The table's order must mirror DropIndex, because totals are stored under that index and turned
// back into a code here. The index is not checked, so callers must stay within 0 to 3.
int32_t DropReason(int index) {
    static const int32_t reasons[] = {DROP_JUNK, DROP_FRAME_TOO_LARGE, DROP_MALFORMED_ENTRY,
                                      DROP_MALFORMED_BODY};
    return reasons[index];
}

// FrameDropReason 1 to 4 as an index; anything else counts as junk.
int DropIndex(FrameDropReason reason) {
    switch (reason) {
        case FrameDropReason::Junk:
            return 0;
        case FrameDropReason::FrameTooLarge:
            return 1;
        case FrameDropReason::MalformedEntry:
            return 2;
        case FrameDropReason::MalformedBody:
            return 3;
    }
    return 0;
}

}  // namespace

// Raises a connection's first drop at once, then sums later ones by reason until
// DROP_EVENT_INTERVAL_MS has passed since its last event. Whatever is ready is appended to due,
// and an unchanged due means the bytes are being held for a later Add, TakeDue or Forget.
void CFrameDropCoalescer::Add(const FrameDropRecord& drop, DWORD now,
                              std::vector<ConnectionEventRecord>& due) {
    auto it = std::find_if(m_connections.begin(), m_connections.end(), [&](const Connection& c) {
        return c.nClientPort == drop.nClientPort && c.strClientIP == drop.strClientIP;
    });
    if (it == m_connections.end()) {
        // A connection with no recent event: this drop is raised at once.
        m_connections.push_back({drop.strClientIP, drop.nClientPort, now - DROP_EVENT_INTERVAL_MS, {}});
        // push_back may have moved the elements, so the iterator is taken afresh.
        it = m_connections.end() - 1;
    }
    it->held[DropIndex(drop.reason)] += drop.nBytes;
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFF00 to 0x00000100
    // gives 0x200, or 512 ms. It also makes the backdated time of a new entry pass this test.
    if (now - it->lastEvent >= DROP_EVENT_INTERVAL_MS)
        Flush(*it, now, due);
}

void CFrameDropCoalescer::TakeDue(DWORD now, std::vector<ConnectionEventRecord>& due) {
    // Runs from the back so that an erase shifts only entries already visited. Testing before the
    // decrement ends the loop properly on an empty list too.
    for (size_t i = m_connections.size(); i-- > 0;) {
        Connection& c = m_connections[i];
        if (now - c.lastEvent < DROP_EVENT_INTERVAL_MS)
            continue;
        const bool held =
            std::any_of(std::begin(c.held), std::end(c.held), [](uint64_t n) { return n != 0; });
        if (held) {
            // The entry stays listed with its time renewed, so further drops are held for another
            // interval.
            Flush(c, now, due);
        } else {
            // Quiet for a whole interval: its next drop is raised at once again.
            m_connections.erase(m_connections.begin() + ptrdiff_t(i));
        }
    }
}

// Appends what the connection still holds, whatever its age, and removes it, so a later connection
// with the same address and port starts afresh. An unknown connection changes nothing.
void CFrameDropCoalescer::Forget(const std::string& strClientIP, int32_t nClientPort,
                                 std::vector<ConnectionEventRecord>& due) {
    for (size_t i = 0; i < m_connections.size(); ++i) {
        if (m_connections[i].nClientPort == nClientPort && m_connections[i].strClientIP == strClientIP) {
            // The time passed is of no account, as the entry is erased next.
            Flush(m_connections[i], 0, due);
            m_connections.erase(m_connections.begin() + ptrdiff_t(i));
            return;
        }
    }
}

void CFrameDropCoalescer::Flush(Connection& c, DWORD now, std::vector<ConnectionEventRecord>& due) {
    for (int r = 0; r < REASONS; ++r) {
        if (c.held[r] == 0)
            continue;
        // Totals are 64-bit but the event carries a signed 32-bit count, so 3,000,000,000 bytes
        // are reported as 2,147,483,647.
        due.push_back(
            {c.strClientIP, c.nClientPort, DropReason(r), int32_t(std::min<uint64_t>(c.held[r], INT_MAX))});
        c.held[r] = 0;
    }
    c.lastEvent = now;
}

// Uses m_drops without a lock, as PassConnectionReports does, so both belong on the worker thread,
// where records are delivered.
void CLumaroCtrl::OnFrameDropped(FrameDropRecord record) {
    std::vector<ConnectionEventRecord> due;
    m_drops.Add(record, GetTickCount(), due);
    for (ConnectionEventRecord& r : due) DeliverConnectionEvent(KIND_FRAME_DROPPED, std::move(r));
}

void CLumaroCtrl::PassConnectionReports() {
    std::vector<ConnectionEventRecord> drops;
    ConnectionReport reports[32];
    DWORD n;
    while ((n = m_server.TakeConnectionReports(reports, DWORD(std::size(reports)))) != 0) {
        for (DWORD k = 0; k < n; ++k) {
            const ConnectionReport& report = reports[k];
            ConnectionEventRecord record{FormatIPv4(uint32_t(report.peerAddress)), int32_t(report.peerPort)};
            switch (report.kind) {
                case ConnectionReportKind::Connected:
                    DeliverConnectionEvent(KIND_DEVICE_CONNECTED, std::move(record));
                    break;
                case ConnectionReportKind::Disconnected:
                    // What it dropped last comes before its end.
                    drops.clear();
                    m_drops.Forget(record.strClientIP, record.nClientPort, drops);
                    for (ConnectionEventRecord& d : drops)
                        DeliverConnectionEvent(KIND_FRAME_DROPPED, std::move(d));
                    record.nReason = DisconnectReason(report.reason);
                    DeliverConnectionEvent(KIND_DEVICE_DISCONNECTED, std::move(record));
                    break;
                case ConnectionReportKind::Refused:
                    DeliverConnectionEvent(KIND_DEVICE_REFUSED, std::move(record));
                    break;
            }
        }
    }
    // Sends totals whose interval has passed even if no further drop arrives. It follows the
    // reports, so connections that ended are already forgotten.
    if (!m_drops.Empty()) {
        // May still hold the moved-from records of the last disconnection, which must not be
        // delivered again.
        drops.clear();
        m_drops.TakeDue(GetTickCount(), drops);
        for (ConnectionEventRecord& d : drops) DeliverConnectionEvent(KIND_FRAME_DROPPED, std::move(d));
    }
}

// Each VTS list must match its arguments in number, order and type, and agree with the entry in
// GetEventMap.
void CLumaroCtrl::FireConnectionEvent(WPARAM kind, const ConnectionEventRecord& r) {
    switch (kind) {
        case KIND_DEVICE_CONNECTED:
            FireEvent(DISPID_ONDEVICECONNECTED, EVENT_PARAM(VTS_BSTR VTS_I4), r.strClientIP, r.nClientPort);
            break;
        case KIND_DEVICE_DISCONNECTED:
            FireEvent(DISPID_ONDEVICEDISCONNECTED, EVENT_PARAM(VTS_BSTR VTS_I4 VTS_I4), r.strClientIP,
                      r.nClientPort, r.nReason);
            break;
        case KIND_DEVICE_REFUSED:
            FireEvent(DISPID_ONDEVICEREFUSED, EVENT_PARAM(VTS_BSTR VTS_I4), r.strClientIP, r.nClientPort);
            break;
        case KIND_FRAME_DROPPED:
            // nReason holds a DROP_ code here, but a DISCONNECT_ code in the disconnection event.
            FireEvent(DISPID_ONFRAMEDROPPED, EVENT_PARAM(VTS_BSTR VTS_I4 VTS_I4 VTS_I4), r.strClientIP,
                      r.nClientPort, r.nReason, r.nBytes);
            break;
    }
}

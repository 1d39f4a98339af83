/*
 * Follows the devices' connections through four events: connected, disconnected, refused and frame
 * dropped. For each, Handle adds to its own counts, passes the event on to the site status and has
 * Say print a line to the error stream. Any other event gets false and leaves no trace here.
 * OpenConnections and Summary work from the same counts, so they cover what this object has
 * handled.
 */
#include <host/ConnectionLog.h>

#include <host/TimeText.h>

const char kEventDeviceConnected[] = "OnDeviceConnected";
const char kEventDeviceDisconnected[] = "OnDeviceDisconnected";
const char kEventDeviceRefused[] = "OnDeviceRefused";
const char kEventFrameDropped[] = "OnFrameDropped";

namespace {

// Reasons a site should look at: the device misbehaves or the host turned it away. A device that closes,
// resets or goes quiet is part of a normal day.
bool IsWarningReason(int64_t reason) {
    // A reason not listed here is no warning, so with bQuiet its disconnect line is left out.
    return reason == 4 || reason == 5 || reason == 7;  // not reading, buffer limit, evicted
}

std::string Plural(uint64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

bool CConnectionLog::Handle(const HostEvent& event, std::chrono::system_clock::time_point now) {
    const std::string& name = event.strName;
    const std::string address = event.TextOf("astrClientIP");
    const int64_t port = event.IntegerOf("anClientPort");
    if (name == kEventDeviceConnected) {
        ++m_counts.nConnected;
        m_status.Connected(event.nListenPort, address, port, now);
        Say(false, event, "connected", now);
    } else if (name == kEventDeviceDisconnected) {
        const int64_t reason = event.IntegerOf("anReason");
        ++m_counts.disconnects[reason];
        m_status.Disconnected(event.nListenPort, address, port, reason);
        Say(IsWarningReason(reason), event, "disconnected: " + DisconnectReasonText(reason), now);
    } else if (name == kEventDeviceRefused) {
        ++m_counts.nRefused;
        m_status.Refused(event.nListenPort, address, port);
        Say(true, event, "refused: every connection is in use", now);
    } else if (name == kEventFrameDropped) {
        const int64_t reason = event.IntegerOf("anReason"), bytes = event.IntegerOf("anBytes");
        ++m_counts.nDrops;
        // A negative size counts as 0, because the cast to an unsigned type would turn -1 into a
        // huge total. The status is given the number as it came.
        m_counts.nDroppedBytes += bytes > 0 ? uint64_t(bytes) : 0;
        m_status.FrameDropped(event.nListenPort, address, port, reason, bytes);
        Say(true, event,
            "dropped " + Plural(uint64_t(bytes > 0 ? bytes : 0), "byte") + ": " + DropReasonText(reason),
            now);
    } else {
        return false;
    }
    // Reached only by the four events above, since every other one has already returned false.
    if (m_options.bAllEvents)
        m_writer.Post(event, JsonLineExtras());
    return true;
}

void CConnectionLog::Say(bool warning, const HostEvent& event, const std::string& what,
                         std::chrono::system_clock::time_point now) {
    // Quiet suppresses the line alone: Handle has updated the counts and the status before it
    // calls this.
    if (m_options.bQuiet && !warning)
        return;
    std::fprintf(m_pErrors, "%s lumaro-host: port %lld: %s:%lld %s\n", FormatUtcTime(now).c_str(),
                 static_cast<long long>(event.nListenPort), event.TextOf("astrClientIP").c_str(),
                 static_cast<long long>(event.IntegerOf("anClientPort")), what.c_str());
}

// Accepted less closed, summed over all reasons: 5 accepted, 3 closed for one reason and 1 for
// another leave 1 open. The comparison keeps the unsigned difference from wrapping when more
// closes than connects were seen.
uint64_t CConnectionLog::OpenConnections() const {
    uint64_t closed = 0;
    for (auto& [reason, count] : m_counts.disconnects) closed += count;
    return m_counts.nConnected > closed ? m_counts.nConnected - closed : 0;
}

// One line without a line end, or an empty text when nothing was counted. Reasons are listed in
// the order of the map, each as its count and its words.
std::string CConnectionLog::Summary() const {
    uint64_t closed = 0;
    std::string reasons;
    for (auto& [reason, count] : m_counts.disconnects) {
        closed += count;
        reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + DisconnectReasonText(reason);
    }
    if (!m_counts.nConnected && !m_counts.nRefused && !closed && !m_counts.nDrops)
        return std::string();
    std::string text = "lumaro-host: connections: " + std::to_string(m_counts.nConnected) + " accepted, " +
                       std::to_string(m_counts.nRefused) + " refused, " + std::to_string(closed) + " closed";
    if (!reasons.empty())
        text += " (" + reasons + ")";
    return text + ", " + Plural(m_counts.nDrops, "drop") + " of " + Plural(m_counts.nDroppedBytes, "byte");
}

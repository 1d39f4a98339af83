/*
 * Keeps the live counters of the host and turns them into device JSON, metrics text and an HTML
 * status page. The event methods, from Connected to LogReceived, change the one shared m_state
 * under m_mutex; the readers take a copy of it and format that without the lock. Counts are kept
 * per listen port and only grow, while device entries come and go, keyed by listen port, address
 * and port. Connected has to come before a device's logs for them to land in an entry that carries
 * a connection time.
 */
#include <host/SiteStatus.h>

#include <host/TimeText.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// One reason number with two spellings: pszText reads as prose, pszLabel is the form used as a
// metric label value.
struct ReasonName {
    int64_t nReason;
    const char* pszText;
    const char* pszLabel;
};

// The values of the control's LumaroDisconnectReason and LumaroDropReason.
const ReasonName kDisconnectReasons[] = {
    {1, "closed by the device", "closed_by_device"},
    {2, "reset", "reset"},
    {3, "idle timeout", "idle_timeout"},
    {4, "the device did not read", "not_reading"},
    {5, "over its buffer limit", "buffer_limit"},
    {6, "network closed by the host", "network_closed"},
    {7, "its slot went to a new device", "evicted"},
};
// Kept apart from the disconnect table because the numbers overlap: 1 is "closed by the device"
// there and "junk" here.
const ReasonName kDropReasons[] = {
    {1, "junk", "junk"},
    {2, "a header announcing too much", "frame_too_large"},
    {3, "a malformed entry", "malformed_entry"},
    {4, "a malformed body", "malformed_body"},
};

// Searches the table in order and falls back to the bare number, so a reason the table lacks still
// shows: 9 gives "reason_9" as a label and "reason 9" as text.
template <size_t N>
std::string ReasonOf(const ReasonName (&table)[N], int64_t reason, bool label) {
    for (const ReasonName& name : table)
        if (name.nReason == reason)
            return label ? name.pszLabel : name.pszText;
    return (label ? "reason_" : "reason ") + std::to_string(reason);
}

// Indexed by the SiteLogKind value, so the order must follow that enum. A new kind needs its entry
// here, or its slot stays null and MetricsText would append a null pointer.
const char* const kKindLabels[SITE_LOG_KINDS] = {"general", "text", "text_and_image", "door_open"};

// Works character by character on the input, so the '&' of an entity it has just written is not
// escaped again. A single quote passes unchanged, so the result belongs in element text or a
// double-quoted attribute.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Puts the "s" at the very end, so the noun must come last in what: 0 gives "0 drops", 1 gives "1
// drop".
std::string Plural(uint64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Nine significant digits hide binary rounding, so 0.1 prints as "0.1" and 1.0 as "1"; the bucket
// bounds keep short, steady names that way.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

std::string DisconnectReasonText(int64_t reason) {
    return ReasonOf(kDisconnectReasons, reason, false);
}
// The labels hold no quote or backslash, even in the numbered fallback, so MetricsText can put
// them between quotes unescaped.
std::string DisconnectReasonLabel(int64_t reason) {
    return ReasonOf(kDisconnectReasons, reason, true);
}
std::string DropReasonText(int64_t reason) {
    return ReasonOf(kDropReasons, reason, false);
}
std::string DropReasonLabel(int64_t reason) {
    return ReasonOf(kDropReasons, reason, true);
}

// Upper bounds in seconds. They must ascend, since LogReceived stops at the first bound that is
// not exceeded. The bucket vector takes its size from this list, with one slot more for anything
// above the last bound.
const std::vector<double>& CSiteStatus::LatencyBounds() {
    static const std::vector<double> bounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                               0.05,   0.1,   0.25,   0.5,   1.0,  2.5};
    return bounds;
}

void CSiteStatus::Connected(int64_t listenPort, const std::string& address, int64_t port, Time now) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Indexing creates the port's counters on its first event; from then on the port appears in
    // the metrics.
    ++m_state.ports[listenPort].nConnections;
    SiteDevice& device = m_state.devices[DeviceKey(listenPort, address, port)];
    // Starts the entry afresh, so a reconnect from the same address and port does not inherit the
    // log count or serial number of an earlier connection.
    device = SiteDevice();
    device.nListenPort = listenPort;
    device.strAddress = address;
    device.nPort = port;
    device.strConnectedSinceUtc = FormatUtcTime(now);
}

void CSiteStatus::Disconnected(int64_t listenPort, const std::string& address, int64_t port, int64_t reason) {
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_state.ports[listenPort].disconnects[reason];
    // Only the device entry goes; the port's counters stay, as totals must not fall. Erasing a key
    // that is not there does nothing.
    m_state.devices.erase(DeviceKey(listenPort, address, port));
}

void CSiteStatus::Refused(int64_t listenPort, const std::string&, int64_t) {
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_state.ports[listenPort].nRefused;
}

void CSiteStatus::FrameDropped(int64_t listenPort, const std::string&, int64_t, int64_t reason,
                               int64_t bytes) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // The pair holds the number of reports first and the sum of their bytes second.
    auto& drop = m_state.ports[listenPort].drops[reason];
    ++drop.first;
    // A negative size adds nothing; cast to uint64_t it would become a huge number and spoil the
    // total.
    drop.second += bytes > 0 ? uint64_t(bytes) : 0;
}

void CSiteStatus::LogReceived(int64_t listenPort, SiteLogKind kind, const std::string& address, int64_t port,
                              const std::string& serialNo, bool bDuplicate, double seconds, Time now) {
    std::lock_guard<std::mutex> hold(m_mutex);
    PortCounts& counts = m_state.ports[listenPort];
    ++counts.logs[kind];
    if (bDuplicate)
        ++counts.nDuplicates;

    // The buckets are laid out at the first log: 12 bounds give 13 slots. Until then the vector is
    // empty, which MetricsText allows for.
    if (m_state.latency.empty())
        m_state.latency.assign(LatencyBounds().size() + 1, 0);
    // Each log goes into one bucket only; MetricsText adds them up. For example 0.003 passes
    // 0.0005, 0.001 and 0.0025 and stops at index 3, bound 0.005. A value equal to a bound stays
    // in that bucket, as "le" demands, and 4 seconds ends at index 12, the slot past the last
    // bound.
    size_t bucket = 0;
    while (bucket < LatencyBounds().size() && seconds > LatencyBounds()[bucket]) ++bucket;
    ++m_state.latency[bucket];
    m_state.dLatencySum += seconds;
    ++m_state.nLatencyCount;

    // The device: its own connection when the event names its port; else the newest connection from the
    // address (texts as FormatUtcTime writes them sort by time).
    SiteDevice* device = nullptr;
    if (port != 0) {
        auto found = m_state.devices.find(DeviceKey(listenPort, address, port));
        device = found == m_state.devices.end() ? nullptr : &found->second;
    } else {
        // An entry without a connection time has an empty text, which sorts before any time, so a
        // real connection wins over it.
        for (auto& [key, candidate] : m_state.devices)
            if (std::get<0>(key) == listenPort && std::get<1>(key) == address &&
                (!device || candidate.strConnectedSinceUtc > device->strConnectedSinceUtc))
                device = &candidate;
    }
    // A log can name a device that has no entry, for instance after its disconnect. The new entry
    // leaves strConnectedSinceUtc empty, and that marks it as not an open connection.
    if (!device) {
        device = &m_state.devices[DeviceKey(listenPort, address, port)];
        device->nListenPort = listenPort;
        device->strAddress = address;
        device->nPort = port;
    }
    ++device->nLogs;
    device->strLastLogUtc = FormatUtcTime(now);
    // A log without a serial number keeps the one learned from an earlier log.
    if (!serialNo.empty())
        device->strSerialNo = serialNo;
}

// Returns the whole state by value, so a reader's figures belong to one moment and the event
// methods wait for the copy alone, not for the formatting.
CSiteStatus::Snapshot CSiteStatus::Copy() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_state;
}

std::vector<SiteDevice> CSiteStatus::Devices() const {
    Snapshot state = Copy();
    std::vector<SiteDevice> devices;
    for (auto& [key, device] : state.devices) devices.push_back(device);
    return devices;
}

std::string CSiteStatus::DevicesJson() const {
    // Made an array explicitly, so that no devices gives [] and not null. The ordered type keeps
    // the keys in the order they are set below.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // An empty text means the value is not known, which JSON shows as null.
    auto textOrNull = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    for (const SiteDevice& device : Devices()) {
        nlohmann::ordered_json entry;
        entry["address"] = device.strAddress;
        entry["port"] = device.nPort;
        entry["listen_port"] = device.nListenPort;
        entry["serial_no"] = textOrNull(device.strSerialNo);
        entry["connected_since"] = textOrNull(device.strConnectedSinceUtc);
        entry["logs"] = device.nLogs;
        entry["last_log"] = textOrNull(device.strLastLogUtc);
        list.push_back(entry);
    }
    // Compact output with UTF-8 left as it is. The replace handler swaps invalid bytes in a text
    // for U+FFFD; the default handler would throw.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes the Prometheus text format. The samples of one metric must stand together under their
// HELP and TYPE lines, hence a separate loop over the ports for each family instead of one loop
// for all.
std::string CSiteStatus::MetricsText() const {
    Snapshot state = Copy();
    std::string text;
    auto family = [&](const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    auto sample = [&](const std::string& name, const std::string& labels, uint64_t value) {
        text += name + "{" + labels + "} " + std::to_string(value) + "\n";
    };
    auto port = [](int64_t listenPort) { return "port=\"" + std::to_string(listenPort) + "\""; };

    family("lumaro_logs_total", "counter", "Logs received, by kind.");
    for (auto& [listenPort, counts] : state.ports)
        for (int kind = 0; kind < SITE_LOG_KINDS; ++kind)
            sample("lumaro_logs_total", port(listenPort) + ",kind=\"" + kKindLabels[kind] + "\"",
                   counts.logs[kind]);
    family("lumaro_duplicates_total", "counter", "Logs the database held already (resends).");
    for (auto& [listenPort, counts] : state.ports)
        sample("lumaro_duplicates_total", port(listenPort), counts.nDuplicates);
    family("lumaro_connections_total", "counter", "Device connections accepted.");
    for (auto& [listenPort, counts] : state.ports)
        sample("lumaro_connections_total", port(listenPort), counts.nConnections);
    family("lumaro_connections", "gauge", "Device connections open now.");
    for (auto& [listenPort, counts] : state.ports) {
        uint64_t open = 0;
        // Counts entries with a connection time, leaving out those LogReceived made for a log
        // without a connection.
        for (auto& [key, device] : state.devices)
            open += std::get<0>(key) == listenPort && !device.strConnectedSinceUtc.empty() ? 1 : 0;
        sample("lumaro_connections", port(listenPort), open);
    }
    family("lumaro_disconnections_total", "counter", "Device connections that went, by reason.");
    for (auto& [listenPort, counts] : state.ports)
        for (auto& [reason, count] : counts.disconnects)
            sample("lumaro_disconnections_total",
                   port(listenPort) + ",reason=\"" + DisconnectReasonLabel(reason) + "\"", count);
    family("lumaro_refusals_total", "counter", "Devices turned away: every connection was in use.");
    for (auto& [listenPort, counts] : state.ports)
        sample("lumaro_refusals_total", port(listenPort), counts.nRefused);
    family("lumaro_drops_total", "counter", "Reports of bytes that went without a log, by reason.");
    for (auto& [listenPort, counts] : state.ports)
        for (auto& [reason, drop] : counts.drops)
            sample("lumaro_drops_total", port(listenPort) + ",reason=\"" + DropReasonLabel(reason) + "\"",
                   drop.first);
    family("lumaro_dropped_bytes_total", "counter", "Bytes that went without a log, by reason.");
    for (auto& [listenPort, counts] : state.ports)
        for (auto& [reason, drop] : counts.drops)
            sample("lumaro_dropped_bytes_total",
                   port(listenPort) + ",reason=\"" + DropReasonLabel(reason) + "\"", drop.second);

    family("lumaro_commit_seconds", "histogram",
           "Time from a log's event to its commit (and its line written or queued).");
    // Prometheus buckets are cumulative: stored counts 2, 0, 1 are written as 2, 2, 3.
    uint64_t cumulative = 0;
    // Runs one past the last bound for "+Inf", which equals the count line below because
    // LogReceived raises both under one lock.
    for (size_t i = 0; i <= LatencyBounds().size(); ++i) {
        cumulative += i < state.latency.size() ? state.latency[i] : 0;
        const std::string bound =
            i < LatencyBounds().size() ? Number(LatencyBounds()[i]) : std::string("+Inf");
        text += "lumaro_commit_seconds_bucket{le=\"" + bound + "\"} " + std::to_string(cumulative) + "\n";
    }
    text += "lumaro_commit_seconds_sum " + Number(state.dLatencySum) + "\n";
    text += "lumaro_commit_seconds_count " + std::to_string(state.nLatencyCount) + "\n";
    return text;
}

std::string CSiteStatus::StatusPage(int refreshSeconds) const {
    Snapshot state = Copy();
    uint64_t logs[SITE_LOG_KINDS] = {}, duplicates = 0, refused = 0, drops = 0;
    // The page shows totals over the listen ports; the split by port is left to the metrics.
    for (auto& [listenPort, counts] : state.ports) {
        for (int kind = 0; kind < SITE_LOG_KINDS; ++kind) logs[kind] += counts.logs[kind];
        duplicates += counts.nDuplicates;
        refused += counts.nRefused;
        for (auto& [reason, drop] : counts.drops) drops += drop.first;
    }
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"" +
        std::to_string(refreshSeconds) +
        "\"><title>Lumaro host</title><style>"
        "body{font-family:sans-serif;margin:2em;color:#222}"
        "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:4px 10px;text-align:left}"
        "th{background:#eee}.n{text-align:right}</style></head><body>\n"
        "<h1>Lumaro host</h1>\n<p id=\"counts\">" +
        Plural(logs[SITE_LOG_GENERAL], "general log") + ", " + Plural(logs[SITE_LOG_TEXT], "text log") +
        ", " + Plural(logs[SITE_LOG_TEXT_AND_IMAGE], "text-and-image log") + ", " +
        Plural(logs[SITE_LOG_DOOR_OPEN], "door-open log") + "; " + Plural(duplicates, "duplicate") + ", " +
        std::to_string(refused) + " refused, " + Plural(drops, "drop") +
        "</p>\n<h2>Devices connected: " + std::to_string(state.devices.size()) +
        "</h2>\n<table id=\"devices\"><tr><th>address</th><th>port</th><th>listen port</th><th>serial "
        "number</th><th>connected since (UTC)</th><th>logs</th><th>last log (UTC)</th></tr>\n";
    // Texts go through EscapeHtml so that a '<' in one cannot break the table; the numbers need no
    // escaping.
    for (auto& [key, device] : state.devices)
        page += "<tr><td>" + EscapeHtml(device.strAddress) + "</td><td class=\"n\">" +
                std::to_string(device.nPort) + "</td><td class=\"n\">" + std::to_string(device.nListenPort) +
                "</td><td>" + EscapeHtml(device.strSerialNo) + "</td><td>" +
                EscapeHtml(device.strConnectedSinceUtc) + "</td><td class=\"n\">" +
                std::to_string(device.nLogs) + "</td><td>" + EscapeHtml(device.strLastLogUtc) +
                "</td></tr>\n";
    page +=
        "</table>\n<p><a href=\"/devices\">/devices</a> &middot; <a href=\"/metrics\">/metrics</a></p>\n"
        "</body></html>\n";
    return page;
}

#include <host/ConnectionLog.h>
#include <host/SiteStatus.h>
#include <host/StatusHttpServer.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

namespace {

using Clock = std::chrono::system_clock;

Clock::time_point At(int second) {
    return Clock::time_point(std::chrono::seconds(1767000000 + second));
}

// The Prometheus text format as a scraper reads it: each family's HELP and TYPE before its samples, which
// stand together; names and labels of the allowed characters, label values quoted and escaped, numeric
// values; a histogram's buckets cumulative up to +Inf, which equals its count; a newline at the end.
void ExpectPrometheusText(const std::string& text) {
    static const std::regex comment(R"(# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
    static const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*\})? )"
        R"(([-+]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?|[-+]?Inf|NaN))");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line, family, type;
    std::set<std::string> families;
    double lastBucket = -1, infBucket = -1;
    for (int n = 1; std::getline(lines, line); ++n) {
        SCOPED_TRACE("line " + std::to_string(n) + ": " + line);
        std::smatch m;
        if (std::regex_match(line, m, comment)) {
            if (m[1] == "HELP") {
                EXPECT_TRUE(families.insert(m[2]).second) << "a family given twice";
                family = m[2];
                type.clear();
                lastBucket = infBucket = -1;
            } else {
                EXPECT_EQ(m[2].str(), family) << "TYPE of another family than its HELP";
                EXPECT_TRUE(
                    std::regex_match(m[3].str(), std::regex("counter|gauge|histogram|summary|untyped")));
                type = m[3];
            }
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, sample)) << "not a sample";
        ASSERT_FALSE(type.empty()) << "a sample before its family's TYPE";
        const std::string name = m[1];
        const double value = std::stod(m[7].str());
        if (type == "histogram") {
            EXPECT_TRUE(name == family + "_bucket" || name == family + "_sum" || name == family + "_count");
            if (name == family + "_bucket") {
                EXPECT_GE(value, lastBucket) << "buckets are cumulative";
                lastBucket = value;
                if (line.find("le=\"+Inf\"") != std::string::npos)
                    infBucket = value;
            }
            if (name == family + "_count") {
                EXPECT_EQ(value, infBucket) << "the +Inf bucket is the count";
            }
        } else {
            EXPECT_EQ(name, family) << "a sample outside its family";
        }
    }
}

TEST(SiteStatus, ADeviceIsListedFromItsConnectionToItsDisconnection) {
    CSiteStatus status;
    status.Connected(7005, "10.0.0.5", 40001, At(0));
    status.Connected(7005, "10.0.0.5", 40002, At(5));  // the same address again, newer
    status.Connected(7006, "10.0.0.9", 40001, At(6));
    // A general log names the address only: it counts for the newest connection from it on its port.
    status.LogReceived(7005, SITE_LOG_GENERAL, "10.0.0.5", 0, "LMR-1", false, 0.002, At(7));
    status.LogReceived(7005, SITE_LOG_TEXT, "10.0.0.5", 40001, "", false, 0.001, At(8));
    nlohmann::json devices = nlohmann::json::parse(status.DevicesJson());
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], nlohmann::json::parse(R"({"address":"10.0.0.5","port":40001,"listen_port":7005,
        "serial_no":null,"connected_since":"2025-12-29T09:20:00.000Z","logs":1,"last_log":"2025-12-29T09:20:08.000Z"})"));
    EXPECT_EQ(devices[1]["port"], 40002);
    EXPECT_EQ(devices[1]["serial_no"], "LMR-1");
    EXPECT_EQ(devices[1]["logs"], 1);
    EXPECT_EQ(devices[2]["listen_port"], 7006);
    EXPECT_EQ(devices[2]["logs"], 0);

    status.Disconnected(7005, "10.0.0.5", 40002, 1);
    devices = nlohmann::json::parse(status.DevicesJson());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["port"], 40001);
    // A log from an address with no reported connection still shows who sent it.
    status.LogReceived(7005, SITE_LOG_GENERAL, "10.0.0.77", 0, "LMR-2", false, 0.001, At(9));
    EXPECT_EQ(status.Devices().size(), 3u);
}

TEST(SiteStatus, MetricsAreThePrometheusTextFormat) {
    CSiteStatus status;
    status.Connected(7005, "10.0.0.5", 40001, At(0));
    status.LogReceived(7005, SITE_LOG_GENERAL, "10.0.0.5", 0, "LMR-1", false, 0.0007, At(1));
    status.LogReceived(7005, SITE_LOG_GENERAL, "10.0.0.5", 0, "LMR-1", true, 0.02, At(2));
    status.LogReceived(7005, SITE_LOG_DOOR_OPEN, "10.0.0.5", 40001, "", false, 5.0, At(3));
    status.Refused(7005, "10.0.0.6", 40100);
    status.FrameDropped(7005, "10.0.0.5", 40001, 1, 300);
    status.FrameDropped(7005, "10.0.0.5", 40001, 1, 12);
    status.Disconnected(7005, "10.0.0.5", 40001, 3);
    const std::string metrics = status.MetricsText();
    for (const char* sample : {
             "# TYPE lumaro_logs_total counter\n",
             "lumaro_logs_total{port=\"7005\",kind=\"general\"} 2\n",
             "lumaro_logs_total{port=\"7005\",kind=\"door_open\"} 1\n",
             "lumaro_duplicates_total{port=\"7005\"} 1\n",
             "lumaro_connections_total{port=\"7005\"} 1\n",
             "lumaro_connections{port=\"7005\"} 0\n",
             "lumaro_disconnections_total{port=\"7005\",reason=\"idle_timeout\"} 1\n",
             "lumaro_refusals_total{port=\"7005\"} 1\n",
             "lumaro_drops_total{port=\"7005\",reason=\"junk\"} 2\n",
             "lumaro_dropped_bytes_total{port=\"7005\",reason=\"junk\"} 312\n",
             "# TYPE lumaro_commit_seconds histogram\n",
             "lumaro_commit_seconds_bucket{le=\"0.0005\"} 0\n",
             "lumaro_commit_seconds_bucket{le=\"0.001\"} 1\n",
             "lumaro_commit_seconds_bucket{le=\"0.025\"} 2\n",
             "lumaro_commit_seconds_bucket{le=\"2.5\"} 2\n",
             "lumaro_commit_seconds_bucket{le=\"+Inf\"} 3\n",
             "lumaro_commit_seconds_count 3\n",
         })
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
    ExpectPrometheusText(metrics);
}

TEST(SiteStatus, ThePageEscapesWhatDevicesSentAndRefreshesItself) {
    CSiteStatus status;
    status.LogReceived(7005, SITE_LOG_GENERAL, "10.0.0.5", 0, "<b>&\"", false, 0.001, At(1));
    const std::string page = status.StatusPage(5);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
    EXPECT_NE(page.find("<td>&lt;b&gt;&amp;&quot;</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("1 general log, 0 text logs"), std::string::npos);
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
}

TEST(HttpAddress, AddressAndPortOrAMistake) {
    std::string address;
    int port = -1;
    EXPECT_EQ(ParseHttpAddress("127.0.0.1:8080", address, port), "");
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(ParseHttpAddress("0.0.0.0:0", address, port), "");
    for (const char* wrong : {"8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:80",
                              "1.2.3:80", "1.2.3.4.5:80", "256.0.0.1:80", "1.2.3.4:8o"})
        EXPECT_NE(ParseHttpAddress(wrong, address, port), "") << wrong;
}

TEST(ConnectionLog, EachEventIsALineCountedAndQuietKeepsTheWarnings) {
    for (bool quiet : {false, true}) {
        HostOptions options;
        options.bQuiet = quiet;
        options.bAllEvents = true;
        std::FILE* output = std::tmpfile();
        std::FILE* errors = std::tmpfile();
        CJsonLineWriter writer(output);
        CSiteStatus status;
        CConnectionLog log(options, writer, status, errors);
        auto event = [](const char* name, std::vector<EventArg> more = {}) {
            HostEvent e;
            e.strName = name;
            e.nListenPort = 7005;
            e.args = {MakeTextArg("astrClientIP", "10.0.0.5"), MakeIntegerArg("anClientPort", 40001)};
            e.args.insert(e.args.end(), more.begin(), more.end());
            return e;
        };
        EXPECT_TRUE(log.Handle(event(kEventDeviceConnected), At(0)));
        EXPECT_TRUE(log.Handle(
            event(kEventFrameDropped, {MakeIntegerArg("anReason", 1), MakeIntegerArg("anBytes", 40)}),
            At(1)));
        EXPECT_TRUE(log.Handle(event(kEventDeviceRefused), At(2)));
        EXPECT_TRUE(log.Handle(event(kEventDeviceDisconnected, {MakeIntegerArg("anReason", 1)}), At(3)));
        EXPECT_TRUE(log.Handle(event(kEventDeviceDisconnected, {MakeIntegerArg("anReason", 4)}), At(4)));
        EXPECT_FALSE(log.Handle(event("OnReceiveGLogText"), At(5)));

        std::string said;
        char buffer[512];
        std::rewind(errors);
        while (std::fgets(buffer, sizeof buffer, errors)) said += buffer;
        const std::string connected =
            "2025-12-29T09:20:00.000Z lumaro-host: port 7005: 10.0.0.5:40001 connected\n";
        const std::string warnings =
            "2025-12-29T09:20:01.000Z lumaro-host: port 7005: 10.0.0.5:40001 dropped 40 bytes: junk\n"
            "2025-12-29T09:20:02.000Z lumaro-host: port 7005: 10.0.0.5:40001 refused: every connection is in "
            "use\n";
        const std::string closed =
            "2025-12-29T09:20:03.000Z lumaro-host: port 7005: 10.0.0.5:40001 disconnected: closed by the "
            "device\n";
        const std::string notReading =
            "2025-12-29T09:20:04.000Z lumaro-host: port 7005: 10.0.0.5:40001 disconnected: the device did "
            "not read\n";
        EXPECT_EQ(said, quiet ? warnings + notReading : connected + warnings + closed + notReading);
        EXPECT_EQ(
            log.Summary(),
            "lumaro-host: connections: 1 accepted, 1 refused, 2 closed (1 closed by the device, 1 the device "
            "did not read), 1 drop of 40 bytes");
        int lines = 0;
        std::rewind(output);
        while (std::fgets(buffer, sizeof buffer, output)) ++lines;
        EXPECT_EQ(lines, 5);  // --all-events: one JSON line each
        std::fclose(output);
        std::fclose(errors);
    }
}

}  // namespace

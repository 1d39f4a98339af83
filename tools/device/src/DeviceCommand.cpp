/*
 * Turns a command line into one of four runs against a host: binary log frames, one JSON text
 * message, one text with an optional image, or a load of many devices. RunDeviceCommand lets the
 * parser fill the option structs, starts Windows Sockets, checks the host address and hands over
 * to the chosen run. The three single-device runs check their options and settle what to send
 * before they connect, read the greeting, and only then exchange frames; the load run leaves
 * connecting to RunLoad. Results go to out, errors and progress to err, and each run's return
 * value is the exit code.
 */
#include <device/DeviceCommand.h>

#include <device/DeviceSession.h>
#include <device/LoadRun.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// At most 62 devices are served at once; more may be started to see the rest refused.
constexpr int kMaxLoadDevices = 1000;
constexpr int kMaxDeviceNumber = 65535;  // a device ID is 16 bits

struct CommonOptions {
    std::string strHost = "127.0.0.1";
    int nPort = 7005;
    double dTimeout = 30;
    bool bQuiet = false;
    // The parser admits 0.1 to 3600 seconds, so the result lies between 100 and 3,600,000 and fits
    // 32 bits.
    uint32_t TimeoutMs() const { return uint32_t(dTimeout * 1000); }
};

// Type, mode, device ID and port are kept as int and narrowed in RunGLog, after the parser has
// checked their ranges. A port of 70000 is therefore refused instead of silently becoming 4464.
struct GLogOptions {
    int nRecords = 1;
    int nType = 1;
    int nMode = 1;
    int nFrames = 1;
    std::vector<uint32_t> enroll;
    int nDeviceID = 1;
    std::string strAddress = "10.0.0.8";
    int nDevicePort = 5005;
    std::string strSerial = "LMR-SIM-0001";
    std::string strDate;
    uint32_t nVerify = 1;
    uint32_t nInOut = 0;
};

// A count of 0 makes RunText choose the number itself.
struct TextOptions {
    std::vector<std::string> entries;
    int nEntries = 0;
    int nLogCount = 0;
};

struct ImageOptions {
    std::string strText;
    // Tells an empty --text, which is sent as it is, from no --text at all, which gets a generated
    // entry.
    bool bHasText = false;
    std::string strImage;
    bool bDoor = false;
};

LogTime LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (const std::tm* t = std::localtime(&now))
        local = *t;
    LogTime time;
    // The C library counts years from 1900 and months from 0, so March 2015 arrives as 115 and 2.
    time.nYear = local.tm_year + 1900;
    time.nMonth = local.tm_mon + 1;
    time.nDay = local.tm_mday;
    time.nHour = local.tm_hour;
    time.nMinute = local.tm_min;
    // tm_sec may reach 60 in a leap second; it is held at 59 here.
    time.nSecond = std::min(local.tm_sec, 59);
    return time;
}

// Gives "1 frame" but "0 frames" and "2 frames". It only appends an s, so a word like "entry"
// needs its own handling, as in RunText.
std::string Count(int64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Returns the exit code so that a caller can report and leave in one statement; Failed does the
// same for errors that are not the command line's.
int Usage(std::FILE* err, const std::string& message) {
    std::fprintf(err, "lumaro-device: %s\n", message.c_str());
    return DEVICE_EXIT_USAGE;
}

int Failed(std::FILE* err, const std::string& message) {
    std::fprintf(err, "lumaro-device: %s\n", message.c_str());
    return DEVICE_EXIT_FAILED;
}

// Connects and reads the greeting; on failure says why.
int Open(const CommonOptions& common, CDeviceSocket& socket, CDeviceSession& session, std::FILE* err) {
    int error = socket.Connect(common.strHost, uint16_t(common.nPort));
    if (error)
        return Failed(err, "cannot connect to " + common.strHost + ":" + std::to_string(common.nPort) + ": " +
                               DescribeSocketError(error));
    // The host speaks first. Unless its greeting is taken off the connection here, those 17 bytes
    // would be read as the start of the first frame's answer. The session refers to the same
    // socket object, so it can be created before the socket is connected.
    if (session.ReadGreeting())
        return Failed(err, session.Message());
    return DEVICE_EXIT_OK;
}

void PrintAnswer(std::FILE* out, const FrameAnswer& answer) {
    for (const ReplyFrame& reply : answer.replies)
        std::fprintf(out, "reply %s: %s\n", reply.strMagic.c_str(), reply.strText.c_str());
    std::fprintf(out, "block: %s\n", HexBytes(answer.block.data(), answer.block.size()).c_str());
}

// Sends the frames one after the other on a single connection, each only after the answer to the
// one before has been checked. The first bad answer ends the run.
int RunGLog(const CommonOptions& common, const GLogOptions& options, std::FILE* out, std::FILE* err) {
    DeviceGLog base;
    base.nType = uint8_t(options.nType);
    base.nVerifyMode = options.nVerify;
    base.nInOutMode = options.nInOut;
    base.nDeviceID = uint16_t(options.nDeviceID);
    base.nDevicePort = uint16_t(options.nDevicePort);
    base.strSerialNo = options.strSerial;
    ULONG address = inet_addr(options.strAddress.c_str());
    if (address == INADDR_NONE && options.strAddress != "255.255.255.255")
        return Usage(err, "--address: not an IPv4 address: " + options.strAddress);
    base.nDeviceAddress = ntohl(address);
    base.time = LocalNow();
    if (!options.strDate.empty() && !ParseLogTime(options.strDate, base.time))
        return Usage(err, "--date: not a date and time of the years 1900 to 4095: " + options.strDate);
    // One check of the base log is made before connecting. The loop below changes only enrolment
    // number and time, so type, modes and serial number are the same in the logs that are sent.
    std::string problem = CheckDeviceGLog(base);
    if (!problem.empty())
        return Usage(err, problem);

    CDeviceSocket socket;
    CDeviceSession session(socket, common.TimeoutMs());
    if (int result = Open(common, socket, session, err))
        return result;
    // The vector is reused from frame to frame. This works because the loop rewrites the two
    // varying fields of each record before the frame is built.
    std::vector<DeviceGLog> logs(size_t(options.nRecords), base);
    for (int f = 0; f < options.nFrames; ++f) {
        for (int r = 0; r < options.nRecords; ++r) {
            // The log's index over the whole run: with 3 records per frame, the second frame
            // starts at 3. It needs 64 bits, since 10,000,000 frames of 10,000 records make
            // 100,000,000,000 logs.
            const int64_t k = int64_t(f) * options.nRecords + r;
            DeviceGLog& log = logs[size_t(r)];
            // A given list is used in turn across frame borders: with 5,9 and 3 records per frame,
            // the first frame gets 5, 9, 5 and the second 9, 5, 9.
            log.nEnrollNumber =
                options.enroll.empty() ? uint32_t(k + 1) : options.enroll[size_t(k) % options.enroll.size()];
            // Given a date, every log has it; else each log is a second after the one before.
            log.time = options.strDate.empty() ? AddSeconds(base.time, k) : base.time;
        }
        const std::vector<uint8_t> frame = BuildGLogFrame(logs, uint16_t(options.nMode));
        // The reply depends on the last record's device ID; all records share the base's, so that
        // one will do.
        const std::array<uint8_t, 16> expected = ExpectedGLogReply(uint16_t(options.nMode), base.nDeviceID);
        FrameAnswer answer;
        if (session.ExchangeGLogFrame(frame, expected, answer))
            return Failed(err, "frame " + std::to_string(f + 1) + ": " + session.Message());
        if (!common.bQuiet)
            std::fprintf(out, "frame %d: %s, answer %s\n", f + 1, Count(options.nRecords, "record").c_str(),
                         HexBytes(answer.block.data(), answer.block.size()).c_str());
    }
    // Reached only when no frame failed, so the totals can be computed from the options. This line
    // is printed even with --quiet.
    std::fprintf(out, "%s in %s, every frame answered\n",
                 Count(int64_t(options.nRecords) * options.nFrames, "record").c_str(),
                 Count(options.nFrames, "frame").c_str());
    return DEVICE_EXIT_OK;
}

// Entry k has user 1001 + k and a time k seconds on: from 12:30:59, entry 2 is user 1003 at
// 12:31:01.
std::string GeneratedEntry(int k, const LogTime& time) {
    return "{\"user_id\":\"" + std::to_string(1001 + k) +
           "\",\"verify_mode\":\"1\",\"io_mode\":\"0\",\"log_time\":\"" + FormatLogTime(AddSeconds(time, k)) +
           "\",\"device_sn\":\"LMR-SIM-0001\"}";
}

int RunText(const CommonOptions& common, const TextOptions& options, std::FILE* out, std::FILE* err) {
    std::vector<std::string> entries = options.entries;
    const LogTime now = LocalNow();
    // Generated entries are added behind the given ones: two --entry and --entries 3 make five.
    // Without either option one is generated, so the message is not empty; with --entry alone,
    // none is.
    int generated = options.nEntries ? options.nEntries : (entries.empty() ? 1 : 0);
    for (int k = 0; k < generated; ++k) entries.push_back(GeneratedEntry(k, now));
    // By default the count follows the entries but stays within 1 to 8, so 5 entries give 5 and 20
    // give 8. A nonzero --log-count is sent as given, even when it disagrees with the entries.
    int logCount = options.nLogCount ? options.nLogCount : std::clamp(int(entries.size()), 1, 8);
    const std::vector<uint8_t> frame = BuildRtLogV1Frame(entries, logCount);

    CDeviceSocket socket;
    CDeviceSession session(socket, common.TimeoutMs());
    if (int result = Open(common, socket, session, err))
        return result;
    FrameAnswer answer;
    // Fails on a network error and also when the closing 16-byte block is not all zeros.
    if (session.ExchangeRtLogFrame(frame, answer))
        return Failed(err, session.Message());
    std::fprintf(out, "sent RTLOG001: %zu %s, %zu bytes\n", entries.size(),
                 entries.size() == 1 ? "entry" : "entries", frame.size());
    PrintAnswer(out, answer);
    return DEVICE_EXIT_OK;
}

int RunImage(const CommonOptions& common, const ImageOptions& options, std::FILE* out, std::FILE* err) {
    std::string text = options.bHasText ? options.strText : GeneratedEntry(0, LocalNow());
    // The text goes with its terminating zero; its length field counts at most 32,768 bytes.
    if (text.size() > 32767)
        return Usage(err, "--text: at most 32,767 bytes");
    // Stays empty without --image, which makes the closing report say 0 bytes.
    std::vector<uint8_t> image;
    if (!options.strImage.empty()) {
        std::ifstream in(options.strImage, std::ios::binary);
        if (!in)
            return Usage(err, "--image: cannot read " + options.strImage);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The upper limit is 10 * 1024 * 1024 bytes. The file is read whole before its size is
        // checked, and an empty file is refused rather than sent as a text without image.
        if (image.empty() || image.size() > 10485760)
            return Usage(err, "--image: an image holds 1 to 10,485,760 bytes: " + options.strImage);
    }
    // The null pointer, not an empty vector, is what tells the builder that there is no image.
    const std::vector<uint8_t> frame =
        BuildTextImageFrame(options.bDoor, text, options.strImage.empty() ? nullptr : &image);

    CDeviceSocket socket;
    CDeviceSession session(socket, common.TimeoutMs());
    if (int result = Open(common, socket, session, err))
        return result;
    FrameAnswer answer;
    if (session.ExchangeRtLogFrame(frame, answer))
        return Failed(err, session.Message());
    // The text size shown leaves out the terminating zero that goes with it on the wire.
    std::fprintf(out, "sent %s: text %zu bytes, image %zu bytes\n", options.bDoor ? "RTLOG003" : "RTLOG002",
                 text.size(), image.size());
    PrintAnswer(out, answer);
    return DEVICE_EXIT_OK;
}

// Takes the settings by value and completes this copy with the common options and the start time
// before the run. The figures are printed even when devices failed.
int RunLoadCommand(const CommonOptions& common, LoadSettings settings, const std::string& date,
                   std::FILE* out, std::FILE* err) {
    settings.strHost = common.strHost;
    settings.nPort = uint16_t(common.nPort);
    settings.nTimeoutMs = common.TimeoutMs();
    settings.start = LocalNow();
    // Device numbers serve as 16-bit device IDs, so the last one must fit: first device 65535 is
    // accepted with one device, but with two the last would be 65536.
    if (settings.nFirstDevice + settings.nDevices - 1 > kMaxDeviceNumber)
        return Usage(err, "--first-device: the last of " + std::to_string(settings.nDevices) +
                              " devices would have the number " +
                              std::to_string(settings.nFirstDevice + settings.nDevices - 1) +
                              ", past the largest device ID, " + std::to_string(kMaxDeviceNumber));
    if (!date.empty() && !ParseLogTime(date, settings.start))
        return Usage(err, "--date: not a date and time of the years 1900 to 4095: " + date);
    LoadFigures figures;
    // The progress bar goes to err, which keeps out for the figures alone.
    int result = RunLoad(settings, figures, common.bQuiet ? nullptr : err);
    // Up to 1000 devices may each leave a line, so only the first ten are shown.
    for (size_t i = 0; i < figures.failures.size() && i < 10; ++i)
        std::fprintf(err, "lumaro-device: %s\n", figures.failures[i].c_str());
    std::fprintf(out, "devices: %d greeted, %d refused, %d failed\n", figures.nConnected, figures.nRefused,
                 figures.nFailed);
    // The planned total is multiplied in 64 bits: 1000 devices with 10,000,000 frames each make
    // 10,000,000,000, too many for an int.
    std::fprintf(out, "frames: %llu answered of %llu\n",
                 static_cast<unsigned long long>(figures.nFramesAnswered),
                 static_cast<unsigned long long>(settings.nDevices) * uint64_t(settings.nFrames));
    // When no time was measured the rate is given as 0 instead of dividing by zero.
    std::fprintf(out, "records: %llu in %.3f s, %.0f records/s\n",
                 static_cast<unsigned long long>(figures.nRecords), figures.dSeconds,
                 figures.dSeconds > 0 ? double(figures.nRecords) / figures.dSeconds : 0.0);
    std::fprintf(out, "latency: median %.3f ms, p99 %.3f ms\n", Percentile(figures.latenciesMs, 50),
                 Percentile(figures.latenciesMs, 99));
    if (figures.nRefused)
        std::fprintf(err,
                     "lumaro-device: %d of %d devices refused by the host (it serves at most 62 at once)\n",
                     figures.nRefused, settings.nDevices);
    return result == 0 ? DEVICE_EXIT_OK : DEVICE_EXIT_FAILED;
}

}  // namespace

// Declares the options, parses, then dispatches. The options are bound by reference to local
// variables, which must therefore outlive the parse.
int RunDeviceCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    try {
        CLI::App app("lumaro-device: plays one or many terminals against a Lumaro host.", "lumaro-device");
        // Exactly one subcommand must be given, which is why the last return needs no test for
        // load.
        app.require_subcommand(1);
        CommonOptions common;
        app.add_option("--host", common.strHost, "the host's IPv4 address")->capture_default_str();
        app.add_option("--port", common.nPort, "the host's port")
            ->check(CLI::Range(1, 65535))
            ->capture_default_str();
        app.add_option("--timeout", common.dTimeout, "seconds to wait for each answer")
            ->check(CLI::Range(0.1, 3600.0))
            ->capture_default_str();
        app.add_flag("--quiet", common.bQuiet, "no line per frame, no progress bar");

        GLogOptions glog;
        CLI::App* glogCommand = app.add_subcommand("glog", "send binary general-log frames");
        // Lets the common options stand behind the subcommand's name too, as in "glog --port
        // 7006"; the other subcommands do the same.
        glogCommand->fallthrough();
        glogCommand->add_option("--records", glog.nRecords, "records per frame")
            ->check(CLI::Range(1, 10000))
            ->capture_default_str();
        glogCommand->add_option("--type", glog.nType, "record layout")
            ->check(CLI::IsMember({1, 4, 6}))
            ->capture_default_str();
        glogCommand->add_option("--mode", glog.nMode, "mode field: 1 or 2 asks for an acknowledgement")
            ->check(CLI::Range(1, 65535))
            ->capture_default_str();
        glogCommand->add_option("--frames", glog.nFrames, "frames to send")
            ->check(CLI::Range(1, 10000000))
            ->capture_default_str();
        // The delimiter allows "--enroll 5,9" as one argument.
        glogCommand->add_option("--enroll", glog.enroll, "enrol numbers, used in turn (default 1, 2, 3, ...)")
            ->delimiter(',');
        glogCommand->add_option("--device-id", glog.nDeviceID, "device ID")
            ->check(CLI::Range(0, 65535))
            ->capture_default_str();
        glogCommand->add_option("--address", glog.strAddress, "the device address inside the records")
            ->capture_default_str();
        glogCommand->add_option("--device-port", glog.nDevicePort, "the device port inside the records")
            ->check(CLI::Range(0, 65535))
            ->capture_default_str();
        glogCommand->add_option("--serial", glog.strSerial, "serial number")->capture_default_str();
        glogCommand->add_option("--date", glog.strDate,
                                "the logs' time, 2015-03-01T12:30:42 (default: now, a second apart)");
        glogCommand->add_option("--verify", glog.nVerify, "verify mode")->capture_default_str();
        glogCommand->add_option("--inout", glog.nInOut, "in/out mode")->capture_default_str();

        TextOptions text;
        CLI::App* textCommand = app.add_subcommand("text", "send an RTLOG001 JSON text-log message");
        textCommand->fallthrough();
        textCommand->add_option("--entry", text.entries, "a log entry, a JSON object (repeatable)");
        textCommand->add_option("--entries", text.nEntries, "generated entries to add")
            ->check(CLI::Range(1, 255));
        textCommand
            ->add_option("--log-count", text.nLogCount, "the message's log_count (default: entries, 1 to 8)")
            ->check(CLI::Range(-1000, 1000));

        ImageOptions image;
        CLI::App* imageCommand = app.add_subcommand("image", "send an RTLOG002 text (RTLOG003 with --door)");
        imageCommand->fallthrough();
        CLI::Option* textOption = imageCommand->add_option("--text", image.strText, "the log text");
        imageCommand->add_option("--image", image.strImage, "an image file to send with it");
        imageCommand->add_flag("--door", image.bDoor, "a door-opening log (RTLOG003)");

        LoadSettings load;
        CLI::App* loadCommand = app.add_subcommand("load", "run many devices at once and measure");
        loadCommand->fallthrough();
        loadCommand->add_option("--devices", load.nDevices, "devices at once (the host serves 62)")
            ->check(CLI::Range(1, kMaxLoadDevices))
            ->capture_default_str();
        // Loads run at once against one host need devices of their own.
        loadCommand
            ->add_option("--first-device", load.nFirstDevice, "the first device's number (ID and serial)")
            ->check(CLI::Range(1, kMaxDeviceNumber))
            ->capture_default_str();
        loadCommand->add_option("--frames", load.nFrames, "frames per device")
            ->check(CLI::Range(1, 10000000))
            ->capture_default_str();
        loadCommand->add_option("--records", load.nRecords, "records per frame")
            ->check(CLI::Range(1, 10000))
            ->capture_default_str();
        // Read as int so that the checks see the whole number; they are narrowed to the one-byte
        // and two-byte settings after the parse.
        int loadType = 1, loadMode = 1;
        loadCommand->add_option("--type", loadType, "record layout")->check(CLI::IsMember({1, 4, 6}));
        loadCommand->add_option("--mode", loadMode, "mode field")->check(CLI::Range(1, 65535));
        // Loads run at once against one database need logs of their own: a first time each.
        std::string loadDate;
        loadCommand->add_option("--date", loadDate,
                                "the first log's time, 2015-03-01T12:30:42 (default: now); each further log "
                                "of a device a second later");

        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            // CLI11 also reports --help by an exception, with code 0, so it comes through here and
            // counts as success. Its other codes become the single usage code. The string streams
            // carry its text over to the two FILE handles.
            std::ostringstream o, e2;
            int code = app.exit(e, o, e2);
            std::fputs(o.str().c_str(), out);
            std::fputs(e2.str().c_str(), err);
            return code == 0 ? DEVICE_EXIT_OK : DEVICE_EXIT_USAGE;
        }
        // Can only be known after the parse, when the option has counted its uses.
        image.bHasText = textOption->count() > 0;
        load.nType = uint8_t(loadType);
        load.nMode = uint16_t(loadMode);

        // Lives until this function returns, so Windows Sockets outlasts the connections made by
        // the runs below.
        CSocketsStartup sockets;
        if (sockets.Result())
            return Failed(err, "cannot start Windows Sockets: " + std::to_string(sockets.Result()));
        // Only dotted addresses are accepted: host names are not looked up, and a bad one counts
        // as a usage error before any run starts.
        if (inet_addr(common.strHost.c_str()) == INADDR_NONE && common.strHost != "255.255.255.255")
            return Usage(err, "--host: not an IPv4 address: " + common.strHost);
        if (glogCommand->parsed())
            return RunGLog(common, glog, out, err);
        if (textCommand->parsed())
            return RunText(common, text, out, err);
        if (imageCommand->parsed())
            return RunImage(common, image, out, err);
        return RunLoadCommand(common, load, loadDate, out, err);
    } catch (const std::exception& e) {
        // Standard exceptions from a run, such as a failed allocation for a large frame, end as a
        // message and exit code 1.
        return Failed(err, e.what());
    }
}

/*
 * Turns the command line into HostOptions, or into a text to print and an exit code. CLI11 parses
 * the line and runs the validators on single values. ParseHostOptions then settles what is left:
 * the ports, the replies and whether a code page was given. Options that are not given keep the
 * values the caller's HostOptions came with. After HOST_OPTIONS_EXIT the options may be partly
 * filled.
 */
#include <host/HostOptions.h>

#include <host/StatusHttpServer.h>

#include <CLI/CLI.hpp>

#include <cctype>
#include <sstream>

namespace {

// The validators have no description of their own: help names each option's value by its type name alone.

// A reply must carry at least one byte: the reply methods refuse an empty text.
const CLI::Validator kNonEmpty(
    [](std::string& text) {
        return text.empty() ? std::string("the reply text must not be empty") : std::string();
    },
    "", "non-empty");

// An empty path would not mean what was given: SQLite takes it for a temporary database, and the images and
// the module would silently be left as if the option were not there.
const CLI::Validator kNonEmptyPath(
    [](std::string& path) {
        return path.empty() ? std::string("the path must not be empty") : std::string();
    },
    "", "non-empty path");

// "7005" or "7005-7012", each port 1 to 65534, appended to ports. Empty, or what is wrong.
std::string ParsePortText(const std::string& text, std::vector<int>& ports) {
    // At most five digits and nothing else, so std::stoi can neither throw nor overflow, and signs
    // and spaces are refused. "65535" passes the digit check and fails the range.
    auto number = [](const std::string& digits, int& value) {
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoi(digits);
        return value >= 1 && value <= 65534;
    };
    // Without a dash, substr takes the whole text as the first number. "7005-" and "-7005" each
    // leave an empty half, which number refuses.
    const size_t dash = text.find('-');
    int first = 0, last = 0;
    if (!number(text.substr(0, dash), first) ||
        (dash != std::string::npos && !number(text.substr(dash + 1), last)))
        return "--port: " + text + " is not a port (1 to 65534) or a range of them (7005-7012)";
    if (dash == std::string::npos)
        last = first;
    if (last < first)
        return "--port: the range " + text + " ends before it begins";
    // Checked before anything is appended. 7005-7012 adds 7012 - 7005 + 1 = 8 ports to those of
    // earlier --port options.
    if (ports.size() + size_t(last - first) + 1 > kMaxHostPorts)
        return "--port: more than " + std::to_string(kMaxHostPorts) + " ports";
    for (int port = first; port <= last; ++port) {
        // ports also holds what earlier options gave, so 7005-7012 followed by 7010 is refused.
        // The ports appended before the clash stay in the list.
        for (int earlier : ports)
            if (earlier == port)
                return "--port: port " + std::to_string(port) + " is given twice";
        ports.push_back(port);
    }
    return std::string();
}

// The snapshot is always a PNG: a file named otherwise would hold something other than its name says.
const CLI::Validator kPngFileName(
    [](std::string& path) {
        // A path of fewer than four characters gives an empty ending and is refused. The ending is
        // compared in lower case, so "A.PNG" passes.
        std::string end = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
        for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
        return end == ".png" ? std::string() : std::string("only PNG files are written: name it FILE.png");
    },
    "", "png");

// Parses only to find a mistake: the address and port are dropped, and the option keeps the text
// as it was given.
const CLI::Validator kHttpAddress(
    [](std::string& text) {
        std::string address;
        int port = 0;
        return ParseHttpAddress(text, address, port);
    },
    "", "address");

}  // namespace

HostOptionsResult ParseHostOptions(int argc, const char* const* argv, HostOptions& options,
                                   std::string& output, int& exitCode) {
    output.clear();
    exitCode = 0;
    CLI::App app(
        "lumaro-host: embeds the Lumaro control, collects the logs of the devices that connect, writes "
        "one JSON line per log and stores it.",
        "lumaro-host");
    // CLI11 fills these by reference during the parse. They are copied into options afterwards,
    // and only when given.
    std::string replyV1, replyV2, replyV3;
    std::vector<std::string> portTexts;
    // An option bound to a vector would otherwise go on taking the words after it; here each
    // --port takes one value.
    app.add_option("--port", portTexts,
                   "TCP port to listen on, or a range (7005-7012); again for more ports, each with a control "
                   "of its own (default 7005)")
        ->allow_extra_args(false)
        ->type_name("N[-M]");
    CLI::Option* db =
        app.add_option("--db", options.strDbPath, "SQLite database file, or postgresql://... of a server")
            ->type_name("PATH")
            ->check(kNonEmptyPath)
            ->capture_default_str();
    // The exclusion counts only options that were given, so the default path of --db does not
    // clash with --no-db. The options below that concern the database exclude --no-db in the same
    // way, which makes "--no-db --sync full" a usage mistake.
    CLI::Option* noDb = app.add_flag("--no-db", options.bNoDb, "store nothing")->excludes(db);
    app.add_option("--sync", options.strSync,
                   "full: each log on disk before it is acknowledged; normal: in the operating system")
        ->check(CLI::IsMember({"full", "normal"}))
        ->capture_default_str()
        ->excludes(noDb);
    app.add_option("--keep-days", options.nKeepDays, "delete logs received more than N days ago")
        ->check(CLI::Range(1, 1000000))
        ->excludes(noDb);
    CLI::Option* images =
        app.add_option("--images", options.strImagesDir, "write each image to a file in this folder")
            ->type_name("DIR")
            ->check(kNonEmptyPath);
    // Needs --images as well as a database, so given alone it is a mistake.
    app.add_flag("--images-in-db", options.bImagesInDb, "with --images, keep the images in the database too")
        ->needs(images)
        ->excludes(noDb);
    CLI::Option* v1 = app.add_option("--reply-v1", replyV1, "answer every OnReceiveGLogText with this text")
                          ->check(kNonEmpty);
    CLI::Option* v2 =
        app.add_option("--reply-v2", replyV2, "answer every OnReceiveGLogTextAndImage with this text")
            ->check(kNonEmpty);
    CLI::Option* v3 =
        app.add_option("--reply-v3", replyV3, "answer every OnReceiveGLogTextOnDoorOpen with this text")
            ->check(kNonEmpty);
    app.add_flag("--all-events", options.bAllEvents, "write every event as it is raised");
    app.add_flag("--quiet", options.bQuiet,
                 "of the devices' connections, say only what needs looking at (refusals, drops, devices "
                 "that do not read)");
    app.add_option("--http", options.strHttp,
                   "serve /devices, /metrics and a status page on this address (127.0.0.1:8080)")
        ->type_name("ADDR:PORT")
        ->check(kHttpAddress);
    app.add_option("--codepage", options.strCodePage, "the ANSI code page of the devices' texts")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--module", options.strModule, "the module file (default: the one beside lumaro-host)")
        ->type_name("PATH")
        ->check(kNonEmptyPath);
    app.add_flag("--version", options.bVersion, "print the module's version and exit");
    app.add_flag("--about", options.bAbout, "show the control's About box and exit");
    app.add_option("--snapshot", options.strSnapshot, "draw the control into this PNG file and exit")
        ->type_name("FILE.png")
        ->check(kPngFileName);
    try {
        // Also throws for --help, which CLI11 reports as a ParseError with exit code 0.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // exit writes the help to the first stream and mistakes to the second, and gives the code
        // that tells the two apart.
        int code = app.exit(e, out, err);
        // --help and its like print what they print; a mistake is said as every other message of the
        // host is, after its name.
        output = code == 0 ? out.str() : "lumaro-host: " + err.str();
        // Mistakes on the command line end with 2, as usage errors do.
        exitCode = code == 0 ? 0 : 2;
        return HOST_OPTIONS_EXIT;
    } catch (const std::exception& e) {
        // An exception that is no parse error ends with 1, which keeps it distinct from the 2 of a
        // usage mistake.
        output = std::string("lumaro-host: ") + e.what() + "\n";
        exitCode = 1;
        return HOST_OPTIONS_EXIT;
    }
    // The option has a default, so its value alone cannot tell whether the user chose it.
    options.bCodePageGiven = app.count("--codepage") > 0;
    if (!portTexts.empty()) {
        // Ports that are given replace the default list. Without the clear they would be added to
        // it, and naming a default port would count as giving it twice.
        options.ports.clear();
        for (const std::string& text : portTexts) {
            std::string mistake = ParsePortText(text, options.ports);
            if (!mistake.empty()) {
                output = "lumaro-host: " + mistake + "\n";
                exitCode = 2;
                return HOST_OPTIONS_EXIT;
            }
        }
    }
    // An option tests true once it was given. Otherwise the reply in options stays untouched,
    // instead of being overwritten with an empty text.
    if (*v1)
        options.strReplyV1 = replyV1;
    if (*v2)
        options.strReplyV2 = replyV2;
    if (*v3)
        options.strReplyV3 = replyV3;
    return HOST_OPTIONS_RUN;
}

#include <host/HostOptions.h>

#include <CLI/CLI.hpp>

#include <sstream>

namespace {

// A reply must carry at least one byte: the reply methods refuse an empty text.
const CLI::Validator kNonEmpty(
    [](std::string& text) {
        return text.empty() ? std::string("the reply text must not be empty") : std::string();
    },
    "TEXT", "non-empty");

}  // namespace

HostOptionsResult ParseHostOptions(int argc, const char* const* argv, HostOptions& options,
                                   std::string& output, int& exitCode) {
    output.clear();
    exitCode = 0;
    CLI::App app(
        "lumaro-host: embeds the Lumaro control, collects the logs of the devices that connect, writes "
        "one JSON line per log and stores it.",
        "lumaro-host");
    std::string replyV1, replyV2, replyV3;
    app.add_option("--port", options.nPort, "TCP port to listen on")
        ->check(CLI::Range(1, 65534))
        ->capture_default_str();
    CLI::Option* db =
        app.add_option("--db", options.strDbPath, "SQLite database file, or postgresql://... of a server")
            ->capture_default_str();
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
        app.add_option("--images", options.strImagesDir, "write each image to a file in this folder");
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
    app.add_option("--codepage", options.strCodePage, "the ANSI code page of the devices' texts")
        ->capture_default_str();
    app.add_option("--module", options.strModule, "the module file (default: the one beside lumaro-host)");
    app.add_flag("--version", options.bVersion, "print the module's version and exit");
    app.add_flag("--about", options.bAbout, "show the control's About box and exit");
    app.add_option("--snapshot", options.strSnapshot, "draw the control into this PNG file and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        int code = app.exit(e, out, err);
        output = code == 0 ? out.str() : err.str();
        // Mistakes on the command line end with 2, as usage errors do.
        exitCode = code == 0 ? 0 : 2;
        return HOST_OPTIONS_EXIT;
    } catch (const std::exception& e) {
        output = std::string("lumaro-host: ") + e.what() + "\n";
        exitCode = 1;
        return HOST_OPTIONS_EXIT;
    }
    if (*v1)
        options.strReplyV1 = replyV1;
    if (*v2)
        options.strReplyV2 = replyV2;
    if (*v3)
        options.strReplyV3 = replyV3;
    return HOST_OPTIONS_RUN;
}

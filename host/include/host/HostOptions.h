// The command line of lumaro-host.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The most ports one host listens on: each has a control, a worker thread and room for 62 devices.
constexpr size_t kMaxHostPorts = 256;

struct HostOptions {
    std::vector<int> ports{7005};             // one control for each, in the order given
    std::string strDbPath = "lumaro.sqlite";  // in the working directory, or postgresql://...
    bool bNoDb = false;
    std::string strSync = "full";           // "full" or "normal"
    int nKeepDays = 0;                      // 0: logs are kept for ever
    std::string strImagesDir;               // empty: images stay hexadecimal text in the lines
    bool bImagesInDb = false;               // with --images, the rows keep the images' bytes as well
    std::optional<std::string> strReplyV1;  // answer every OnReceiveGLogText with SendRtLogResponseV1
    std::optional<std::string> strReplyV2;  // every OnReceiveGLogTextAndImage with SendResponse
    std::optional<std::string> strReplyV3;  // every OnReceiveGLogTextOnDoorOpen with SendRtLogResponseV3
    bool bAllEvents = false;
    bool bQuiet = false;  // of the connection events, only the warnings on standard error
    std::string strHttp;  // ADDR:PORT of the status server; empty: none
    std::string strCodePage = "UTF-8";
    bool bCodePageGiven = false;  // --codepage on the command line, not its default
    bool bVersion = false;
    bool bAbout = false;
    std::string strSnapshot;  // FILE.png
    std::string strModule;    // empty: the module beside the executable
};

enum HostOptionsResult {
    HOST_OPTIONS_RUN,   // go on with the options
    HOST_OPTIONS_EXIT,  // stop with exitCode; output goes to standard output (0) or standard error
};

// Parses argv. For --help, and for a mistake, the text to print is in output.
HostOptionsResult ParseHostOptions(int argc, const char* const* argv, HostOptions& options,
                                   std::string& output, int& exitCode);

// The command line of lumaro-host.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The most ports one host listens on: each has a control, a worker thread and room for 62 devices.
constexpr size_t kMaxHostPorts = 256;

struct HostOptions {
    std::vector<int> ports{7005};             // one control for each, in the order given
    std::string strDbPath = "lumaro.sqlite";  // in the working directory
    bool bNoDb = false;
    std::string strImagesDir;               // empty: images stay hexadecimal text in the lines
    std::optional<std::string> strReplyV1;  // answer every OnReceiveGLogText with SendRtLogResponseV1
    std::optional<std::string> strReplyV2;  // every OnReceiveGLogTextAndImage with SendResponse
    std::optional<std::string> strReplyV3;  // every OnReceiveGLogTextOnDoorOpen with SendRtLogResponseV3
    bool bAllEvents = false;
    std::string strCodePage = "UTF-8";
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

// The command line of lumaro-device.
#pragma once

#include <cstdio>

// Exit codes.
enum DeviceExitCode {
    DEVICE_EXIT_OK = 0,      // every frame was answered as the protocol says
    DEVICE_EXIT_FAILED = 1,  // a connection, a greeting or an answer failed
    DEVICE_EXIT_USAGE = 2,   // the command line is wrong
};

// Runs lumaro-device with its arguments; what it reports goes to out, progress and errors to err.
int RunDeviceCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

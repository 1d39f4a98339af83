// Many simulated devices at once against one host, for load and its figures.
#pragma once

#include <device/DeviceFrames.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct LoadSettings {
    std::string strHost = "127.0.0.1";
    uint16_t nPort = 7005;
    int nDevices = 1;
    int nFirstDevice = 1;  // the first device's number: its device ID and its serial number's digits
    int nFrames = 1;
    int nRecords = 1;  // per frame
    uint8_t nType = 1;
    uint16_t nMode = 1;
    uint32_t nTimeoutMs = 30000;
    LogTime start;  // the first log's time; every further log of a device is a second later
};

struct LoadFigures {
    int nConnected = 0;  // greeted by the host
    int nRefused = 0;    // connected, but closed by the host without a greeting
    int nFailed = 0;     // could not connect, or (greeted) a frame went unanswered or was answered wrongly
    uint64_t nFramesAnswered = 0;
    uint64_t nRecords = 0;              // records of the answered frames
    double dSeconds = 0;                // from the first frame sent to the last answer
    std::vector<double> latenciesMs;    // per answered frame: from sending it to its whole answer
    std::vector<std::string> failures;  // what went wrong, one line per device
};

// The nth percentile (0 to 100) of the values by nearest rank; 0 when there are none.
double Percentile(std::vector<double> values, double nth);

// Runs the devices, each on a thread of its own: connect and read the greeting, wait until every device
// has, then send the frames one after the other, each after the answer to the one before. A progress bar
// goes to progress (null: none). 0 when every device was greeted and every frame answered as the protocol
// says, else 1.
int RunLoad(const LoadSettings& settings, LoadFigures& figures, std::FILE* progress);

// Log r (from 0) of frame f (from 0) of device d (from 0): device ID nFirstDevice + d, a serial number of
// its own, enrol numbers counting from 1 and a second apart, so that no two logs of a run are alike (nor
// two of runs at once whose devices' numbers do not overlap).
DeviceGLog LoadDeviceLog(const LoadSettings& settings, int d, int f, int r);

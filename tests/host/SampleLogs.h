// A general log as the stores' tests keep it: one device, one person, one valid date.
#pragma once

#include <host/LogStore.h>

#include <cstdint>

inline GLogEntry SampleGLog(int64_t enroll = 1001) {
    GLogEntry log;
    log.strReceivedUtc = "2015-03-01T11:30:43.000Z";
    log.strRootIP = "192.168.1.20";
    log.strDeviceIP = "10.0.0.8";
    log.nDevicePort = 5005;
    log.nDeviceID = 3;
    log.nEnrollNumber = enroll;
    log.nVerifyMode = 1;
    log.nInOutMode = 0;
    log.strLogDate = "2015-03-01T12:30:42";
    log.dtLogDate = 42064.0 + 45042.0 / 86400.0;
    log.strSerialNo = "LMR-0001";
    return log;
}

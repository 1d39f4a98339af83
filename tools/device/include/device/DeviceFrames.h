// The device side of the protocol: the frames a terminal sends and the replies it expects, in the
// device's own terms; the bytes come from the shared frame encoder (frames/FrameEncoder.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A log's moment as the device's clock gives it.
struct LogTime {
    int nYear = 2015;
    int nMonth = 3;
    int nDay = 1;
    int nHour = 12;
    int nMinute = 30;
    int nSecond = 42;
};

// "2015-03-01T12:30:42" or "2015-03-01 12:30:42"; false when the text is no valid moment of the years
// 1900 to 4095 (what the record's twelve year bits hold).
bool ParseLogTime(const std::string& text, LogTime& time);
std::string FormatLogTime(const LogTime& time);
LogTime AddSeconds(const LogTime& time, int64_t seconds);

// One general log as a terminal would record it.
struct DeviceGLog {
    uint8_t nType = 1;  // record layout: 1, 4 or 6
    uint32_t nEnrollNumber = 1;
    uint32_t nVerifyMode = 1;  // types 1 and 4: 0 to 63; type 6: any (mapped to its verify code)
    uint32_t nInOutMode = 0;   // type 1: 0 to 3; type 4: 0 to 31; type 6: any
    LogTime time;
    uint16_t nDeviceID = 1;
    uint16_t nDevicePort = 5005;
    uint32_t nDeviceAddress = 0x0A000008;  // as a number whose most significant byte is the first octet
    std::string strSerialNo;               // at most 32 bytes (types 1 and 4) or 24 (type 6)
};

// Why the log does not fit its layout, or empty.
std::string CheckDeviceGLog(const DeviceGLog& log);

// A binary frame: 33 99, six zero bytes, body length, mode field, checksum of the header's first 14 bytes,
// then one record per log.
std::vector<uint8_t> BuildGLogFrame(const std::vector<DeviceGLog>& logs, uint16_t nMode);

// What the control answers a binary frame with: for mode 1 or 2 the acknowledgement carrying the low byte
// of the last record's device ID, for any other mode 16 zero bytes.
std::array<uint8_t, 16> ExpectedGLogReply(uint16_t nMode, uint16_t nLastDeviceID);

// The 17 bytes every new connection receives first.
std::array<uint8_t, 17> ExpectedGreeting();

// An RTLOG001 frame whose JSON body carries the entries as they are given.
std::vector<uint8_t> BuildRtLogV1Frame(const std::vector<std::string>& entries, int nLogCount);

// An RTLOG002 frame (RTLOG003 for a door opening): the text with its terminating zero, then the image
// when there is one.
std::vector<uint8_t> BuildTextImageFrame(bool bDoorOpen, const std::string& text,
                                         const std::vector<uint8_t>* image);

// A reply frame of the control, as the device reads it.
struct ReplyFrame {
    std::string strMagic;  // "RTLOG001", "RTLOG002" or "RTLOG003"
    std::vector<uint8_t> body;
    std::string strText;  // the text the host answered with, without its terminating zero
};

// Reads the reply text out of a body of the frame's kind; false when the body breaks its layout.
bool DecodeReplyText(ReplyFrame& reply);

// "55 AA 00 A9"
std::string HexBytes(const uint8_t* bytes, size_t count);

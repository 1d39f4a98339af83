// The frames of the device protocol, byte for byte as a terminal writes them, and the replies the control
// answers with: the one encoder of the wire format. All integers are little-endian whatever the machine.
// Every function is pure and builds whatever it is given, so that tests can also make frames that break
// the rules; none checks a field against what the control accepts.
#pragma once

#include <protocol/FrameFormat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using FrameBytes = std::vector<uint8_t>;

void PutLE16(uint8_t* p, uint32_t v);
void PutLE32(uint8_t* p, uint32_t v);
// A little-endian integer read back, as the device simulator reads the length of a reply.
uint32_t GetLE32(const uint8_t* p);
FrameBytes LE16(uint16_t v);
FrameBytes LE32(uint32_t v);

// One general-log record as the wire holds its fields. Types 1 and 4 pack the verify mode into 6 bits and
// the in/out mode into 2 (type 1) or 5 (type 4); type 6 carries a 32-bit verify code and a 32-bit in/out
// field, given as the value its four bytes hold. The date fields are packed into 12, 4, 5, 5 and 6 bits.
struct GLogRecordFields {
    uint8_t nType = 1;  // 1, 4 or 6; any other value is written in the layout of type 1
    uint32_t nVerify = 1;
    uint32_t nInOut = 0;
    uint32_t nEnrollNumber = 1;
    unsigned nYear = 2015, nMonth = 3, nDay = 1, nHour = 12, nMinute = 30, nSecond = 42;
    uint16_t nDeviceID = 1;
    uint16_t nDevicePort = 5005;
    uint32_t nDeviceAddress = 0x0A000008;  // a number whose most significant byte is the first octet
    std::string strSerialNo;               // cut to the field: 32 bytes (types 1 and 4) or 24 (type 6)
};

// The 52 bytes of the record.
std::array<uint8_t, GLOG_RECORD_SIZE> GLogRecordBytes(const GLogRecordFields& fields);

// A binary frame: 33 99, six bytes the control does not read, the body's length, the mode field, the
// checksum of the first 14 bytes (which the control does not verify), then the body. Without unreadFill the
// unread bytes are zeros and the checksum is right, as a terminal writes them; with it, that byte fills
// all eight of them, the checksum's two included.
FrameBytes GLogFrame(uint16_t nMode, const FrameBytes& body,
                     std::optional<uint8_t> unreadFill = std::nullopt);
// The 16-byte header of a binary frame announcing any body length, for frames that are cut short or lie
// about their body; its checksum is right for the length it announces.
FrameBytes GLogHeader(uint16_t nMode, uint32_t nBodyLength, std::optional<uint8_t> unreadFill = std::nullopt);
// The binary frame, as a terminal writes it, whose body is the records.
FrameBytes GLogFrameOfRecords(uint16_t nMode, const std::vector<GLogRecordFields>& records);

// The control's answers to a binary frame: the 17-byte greeting of every new connection, and the 16-byte
// acknowledgement 55 AA <device ID> 40, ten zeros, the checksum of the first 14 bytes.
FrameBytes GLogGreeting();
FrameBytes GLogAcknowledgement(uint8_t nDeviceID);

// An RTLOG frame: the magic as given (8 bytes for a real one), the length field, the body. RtLogHeader
// announces any length, for frames that are cut short or lie about their body.
FrameBytes RtLogHeader(std::string_view magic, uint32_t nBodyLength);
FrameBytes RtLogFrame(std::string_view magic, const FrameBytes& body);

// The body of an RTLOG002 or RTLOG003 message: the text's length and the text, exactly as given (a
// terminal's text ends with a zero, which the caller includes), then, unless the image is empty, the
// image's length and the image.
FrameBytes TextImageBody(const FrameBytes& text, const FrameBytes& image = {});
FrameBytes TextImageBody(std::string_view text, const FrameBytes& image = {});

// The JSON body of an RTLOG001 message:
// {"log_count":N,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[...]} with the entries as they are given.
std::string RtLogV1Body(const std::vector<std::string>& entries, int nLogCount);

// The control's reply frame of the magic's kind to a text log: the text and its terminating zero, for
// RTLOG002 and RTLOG003 as the text of a text-and-image body without image.
FrameBytes RtLogReplyFrame(std::string_view magic, std::string_view text);

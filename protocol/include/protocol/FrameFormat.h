// Wire constants of the device protocol. All integers on the wire are little-endian.
#pragma once

#include <cstdint>

// Binary general-log frame: 0x33 0x99, six bytes, body length (4), mode field (2), two bytes, body.
constexpr uint8_t GLOG_SYNC_FIRST = 0x33;
constexpr uint8_t GLOG_SYNC_SECOND = 0x99;
constexpr uint32_t GLOG_HEADER_SIZE = 16;
constexpr uint32_t GLOG_LENGTH_OFFSET = 8;
constexpr uint32_t GLOG_MODE_OFFSET = 12;
constexpr uint32_t GLOG_RECORD_SIZE = 52;
// The greeting (17 bytes) and the acknowledgement (16 bytes) the control sends: 0x55 0xAA, the device ID
// (0 in the greeting), the kind.
constexpr uint8_t GLOG_REPLY_FIRST = 0x55;
constexpr uint8_t GLOG_REPLY_SECOND = 0xAA;
constexpr uint32_t GLOG_GREETING_SIZE = 17;
constexpr uint32_t GLOG_REPLY_SIZE = 16;
constexpr uint8_t GLOG_KIND_GREETING = 0xA9;
constexpr uint8_t GLOG_KIND_ACK = 0x40;

// A type 6 record carries a verify code where the other layouts carry the verify mode; each code stands for
// one mode, and any other code is passed on as it is.
struct GLogVerifyCode {
    uint32_t nCode;
    uint32_t nMode;
};
constexpr GLogVerifyCode GLOG_VERIFY_CODES[] = {
    {0x10000000, 1},  {0x20000000, 2},  {0x30000000, 3},  {0x12000000, 4},  {0x13000000, 5},
    {0x21000000, 6},  {0x31000000, 7},  {0x32000000, 9},  {0x40000000, 20}, {0x43000000, 21},
    {0x42000000, 22}, {0x34000000, 23}, {0x24000000, 24},
};

// RTLOG frame: an 8-byte magic, body length (4), body.
constexpr uint32_t RTLOG_MAGIC_SIZE = 8;
constexpr uint32_t RTLOG_HEADER_SIZE = 12;
constexpr char RTLOG_MAGIC_V1[] = "RTLOG001";  // JSON text logs
constexpr char RTLOG_MAGIC_V2[] = "RTLOG002";  // text and image
constexpr char RTLOG_MAGIC_V3[] = "RTLOG003";  // text and image of a door opening
// Bounds of a text-and-image body.
constexpr uint32_t RTLOG_MAX_TEXT_SIZE = 32768;
constexpr uint32_t RTLOG_MAX_IMAGE_SIZE = 10485760;

// No frame of any kind is longer than this, header included: a header that announces more is not taken for
// a frame. It is above the largest message the decoders accept (10,518,548 bytes with its header).
constexpr uint32_t MAX_FRAME_SIZE = 16u * 1024 * 1024;

// The sum of the bytes modulo 65536; 0 for a null pointer.
uint16_t FrameChecksum(const void* pBytes, uint32_t nCount);

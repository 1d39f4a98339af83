/*
 * Builds binary and RTLOG frames from the inside out: fields become records or a text body, and a
 * header announcing the body's size goes in front. The record and header builders start from
 * filled buffers and overwrite known offsets, so bytes they do not set keep the fill. Integers
 * pass through PutLE16 and PutLE32, which shift bytes out and so do not depend on the machine's
 * byte order. Checksums are written last because they cover the bytes before them.
 */
#include <frames/FrameEncoder.h>

#include <algorithm>
#include <cstring>

namespace {

// The masks keep an oversized field from spilling into its neighbour. 2015-03 packs to 0x7DF | 3
// << 12 = 0x37DF, and day 1 at 12:30 to 1 | 12 << 5 | 30 << 10 = 0x7981. The second is stored
// elsewhere in the record.
void PutDateWords(uint8_t* p, const GLogRecordFields& f) {
    PutLE16(p, (f.nYear & 0xFFF) | (f.nMonth & 0xF) << 12);
    PutLE16(p + 2, (f.nDay & 0x1F) | (f.nHour & 0x1F) << 5 | (f.nMinute & 0x3F) << 10);
}

// Device ID, port, address and serial number, which close every layout.
void PutOrigin(uint8_t* p, const GLogRecordFields& f, size_t serialSize) {
    PutLE16(p, f.nDeviceID);
    PutLE16(p + 2, f.nDevicePort);
    PutLE32(p + 4, f.nDeviceAddress);
    // A shorter serial number leaves the record's zeros behind it; one that fills the field has no
    // terminating zero.
    std::memcpy(p + 8, f.strSerialNo.data(), std::min(f.strSerialNo.size(), serialSize));
}

FrameBytes TextImageBodyOf(const uint8_t* text, size_t textSize, const FrameBytes& image) {
    // Built into one reserved block: growing the 4-byte count in place trips GCC 12's bounds warning
    // (mingw-w64).
    FrameBytes body;
    // A 3-byte text with a 5-byte image takes 4 + 3 + 4 + 5 = 16 bytes. Without an image its
    // length field is left out too, rather than written as 0.
    body.reserve(4 + textSize + (image.empty() ? 0 : 4 + image.size()));
    const FrameBytes count = LE32(uint32_t(textSize));
    body.insert(body.end(), count.begin(), count.end());
    body.insert(body.end(), text, text + textSize);
    if (!image.empty()) {
        const FrameBytes length = LE32(uint32_t(image.size()));
        body.insert(body.end(), length.begin(), length.end());
        body.insert(body.end(), image.begin(), image.end());
    }
    return body;
}

}  // namespace

// Bits above the low 16 are dropped.
void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t* p) {
    // Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

FrameBytes LE16(uint16_t v) {
    FrameBytes bytes(2);
    PutLE16(bytes.data(), v);
    return bytes;
}

FrameBytes LE32(uint32_t v) {
    FrameBytes bytes(4);
    PutLE32(bytes.data(), v);
    return bytes;
}

std::array<uint8_t, GLOG_RECORD_SIZE> GLogRecordBytes(const GLogRecordFields& f) {
    std::array<uint8_t, GLOG_RECORD_SIZE> r{};
    uint8_t* p = r.data();
    // Type 6 has room for full 32-bit verify and in/out values, so neither is masked. Its header
    // is 8 bytes longer than the other layout's, and the serial number 8 bytes shorter: 20 + 8 +
    // 24 = 52, against 12 + 8 + 32.
    if (f.nType == 6) {
        p[0] = 6;
        p[2] = uint8_t(f.nSecond);
        PutLE32(p + 4, f.nVerify);
        PutLE32(p + 8, f.nInOut);
        PutLE32(p + 12, f.nEnrollNumber);
        PutDateWords(p + 16, f);
        PutOrigin(p + 20, f, 24);
        return r;
    }
    // Type 4 packs type, modes and second into one word; type 1 keeps them in bytes of their own, which is
    // the same word as long as the in/out mode fits its two bits.
    const uint32_t inOutMask = f.nType == 4 ? 0x1F : 0x03;
    // Type 4, verify 1, in/out 5 and second 42 give 0x2A014104, written as 04 41 01 2A. For type 1
    // the same in/out value is cut to 1.
    PutLE32(p, f.nType | (f.nVerify & 0x3F) << 8 | (f.nInOut & inOutMask) << 14 | (f.nSecond & 0xFF) << 24);
    PutLE32(p + 4, f.nEnrollNumber);
    PutDateWords(p + 8, f);
    PutOrigin(p + 12, f, 32);
    return r;
}

FrameBytes GLogHeader(uint16_t nMode, uint32_t nBodyLength, std::optional<uint8_t> unreadFill) {
    FrameBytes header(GLOG_HEADER_SIZE, unreadFill.value_or(0));
    header[0] = GLOG_SYNC_FIRST;
    header[1] = GLOG_SYNC_SECOND;
    PutLE32(&header[GLOG_LENGTH_OFFSET], nBodyLength);
    PutLE16(&header[GLOG_MODE_OFFSET], nMode);
    // The checksum covers the length and mode, so it follows them. A fill of 0 still counts as
    // given and leaves the checksum bytes zero.
    if (!unreadFill)
        PutLE16(&header[14], FrameChecksum(header.data(), 14));
    return header;
}

FrameBytes GLogFrame(uint16_t nMode, const FrameBytes& body, std::optional<uint8_t> unreadFill) {
    FrameBytes frame = GLogHeader(nMode, uint32_t(body.size()), unreadFill);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// No records give a bare header with body length 0; three give a body of 156 bytes.
FrameBytes GLogFrameOfRecords(uint16_t nMode, const std::vector<GLogRecordFields>& records) {
    FrameBytes body;
    body.reserve(records.size() * GLOG_RECORD_SIZE);
    for (const GLogRecordFields& fields : records) {
        const std::array<uint8_t, GLOG_RECORD_SIZE> record = GLogRecordBytes(fields);
        body.insert(body.end(), record.begin(), record.end());
    }
    return GLogFrame(nMode, body);
}

FrameBytes GLogGreeting() {
    FrameBytes greeting(GLOG_GREETING_SIZE, 0);
    greeting[0] = GLOG_REPLY_FIRST;
    greeting[1] = GLOG_REPLY_SECOND;
    greeting[3] = GLOG_KIND_GREETING;
    // The checksum sits at bytes 14 and 15, as in the acknowledgement, and the greeting's extra
    // last byte stays zero.
    PutLE16(&greeting[14], FrameChecksum(greeting.data(), 14));
    return greeting;
}

// The reply has one byte for the ID, so a wider number passed here keeps its low byte: 300 becomes
// 44.
FrameBytes GLogAcknowledgement(uint8_t nDeviceID) {
    FrameBytes ack(GLOG_REPLY_SIZE, 0);
    ack[0] = GLOG_REPLY_FIRST;
    ack[1] = GLOG_REPLY_SECOND;
    ack[2] = nDeviceID;
    ack[3] = GLOG_KIND_ACK;
    PutLE16(&ack[14], FrameChecksum(ack.data(), 14));
    return ack;
}

// The length field directly follows the magic, whatever its size; an 8-byte magic gives a 12-byte
// header.
FrameBytes RtLogHeader(std::string_view magic, uint32_t nBodyLength) {
    FrameBytes header(magic.begin(), magic.end());
    const FrameBytes length = LE32(nBodyLength);
    header.insert(header.end(), length.begin(), length.end());
    return header;
}

FrameBytes RtLogFrame(std::string_view magic, const FrameBytes& body) {
    FrameBytes frame = RtLogHeader(magic, uint32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

FrameBytes TextImageBody(const FrameBytes& text, const FrameBytes& image) {
    return TextImageBodyOf(text.data(), text.size(), image);
}

FrameBytes TextImageBody(std::string_view text, const FrameBytes& image) {
    return TextImageBodyOf(reinterpret_cast<const uint8_t*>(text.data()), text.size(), image);
}

// Entries are joined unescaped, so each must already be valid JSON. nLogCount is written as given,
// even if it differs from the number of entries.
std::string RtLogV1Body(const std::vector<std::string>& entries, int nLogCount) {
    std::string body = "{\"log_count\":" + std::to_string(nLogCount) +
                       ",\"log_data_type_code\":\"QZ_LOG_JX_003\",\"log_datas\":[";
    for (size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
    return body + "]}";
}

FrameBytes RtLogReplyFrame(std::string_view magic, std::string_view text) {
    FrameBytes zeroEnded(text.begin(), text.end());
    // The zero is part of the announced length. The text "ok" makes a body of 3 bytes for
    // RTLOG001, and of 7 otherwise, because a 4-byte count precedes it.
    zeroEnded.push_back(0);
    if (magic == RTLOG_MAGIC_V1)
        return RtLogFrame(magic, zeroEnded);
    return RtLogFrame(magic, TextImageBody(zeroEnded));
}

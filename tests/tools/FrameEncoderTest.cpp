// The shared frame encoder against bytes written out by hand from the wire format, so that the encoder and
// the control's decoders cannot agree on a mistake unseen.
#include <frames/FrameEncoder.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Each int is cut to its low eight bits, so the values must lie in 0 to 255.
FrameBytes Of(std::initializer_list<int> bytes) {
    FrameBytes out;
    for (int b : bytes) out.push_back(uint8_t(b));
    return out;
}

// resize pads a short text with zeros and cuts a long one: "SN01" in a field of 32 becomes 4
// letters and 28 zeros.
FrameBytes Serial(const std::string& text, size_t field) {
    FrameBytes out(text.begin(), text.end());
    out.resize(field, 0);
    return out;
}

FrameBytes Text(std::string_view text) {
    return FrameBytes(text.begin(), text.end());
}

FrameBytes Join(std::initializer_list<FrameBytes> parts) {
    FrameBytes out;
    for (const FrameBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 2015-03-01 12:30:42, enrolment 57, device 0x0107 at port 5005, 192.168.1.11.
GLogRecordFields Example(uint8_t type) {
    // Time and port keep the defaults of GLogRecordFields, and the expected date and port bytes
    // rely on them.
    GLogRecordFields f;
    f.nType = type;
    f.nEnrollNumber = 57;
    f.nDeviceID = 0x0107;
    f.nDeviceAddress = 0xC0A8010B;
    f.strSerialNo = "SN01";
    return f;
}

TEST(FrameEncoder, RecordsOfEachLayout) {
    GLogRecordFields one = Example(1), four = Example(4), six = Example(6);
    // Type 1 packs 3 << 6 | 5 = 0xC5. Type 4 puts the low two bits of 23 there, again 0xC5, and
    // the rest, 23 >> 2 = 5, in the next byte. Type 6 gives each value four bytes.
    one.nVerify = 5, one.nInOut = 3;
    four.nVerify = 5, four.nInOut = 23;
    six.nVerify = 0x21000000, six.nInOut = 0x01000000;
    // Read as 0x798137DF, from the lowest bit up: 12 bits of year (0x7DF = 2015), 4 of month (3),
    // 5 of day (1), 5 of hour (12), 6 of minute (30). The second, 42, has a byte of its own.
    const FrameBytes date = Of({0xDF, 0x37, 0x81, 0x79});
    // Device ID, port (0x138D = 5005) and address, least significant byte first, so the address
    // reads backwards.
    const FrameBytes origin = Of({0x07, 0x01, 0x8D, 0x13, 0x0B, 0x01, 0xA8, 0xC0});
    const struct {
        const char* name;
        GLogRecordFields fields;
        FrameBytes expected;
    } cases[] = {
        {"type 1", one, Join({Of({1, 0xC5, 0, 42, 57, 0, 0, 0}), date, origin, Serial("SN01", 32)})},
        {"type 4", four, Join({Of({4, 0xC5, 0x05, 42, 57, 0, 0, 0}), date, origin, Serial("SN01", 32)})},
        {"type 6", six,
         Join({Of({6, 0, 42, 0, 0, 0, 0, 0x21, 0, 0, 0, 1, 57, 0, 0, 0}), date, origin, Serial("SN01", 24)})},
    };
    for (const auto& c : cases) {
        const auto record = GLogRecordBytes(c.fields);
        EXPECT_EQ(FrameBytes(record.begin(), record.end()), c.expected) << c.name;
    }
    GLogRecordFields longSerial = Example(6);
    longSerial.strSerialNo = std::string(30, 'x');
    const auto record = GLogRecordBytes(longSerial);
    // Thirty characters fill the 24-byte field to its end, leaving no terminating zero.
    EXPECT_EQ(FrameBytes(record.end() - 24, record.end()), FrameBytes(24, 'x')) << "cut to its field";
}

TEST(FrameEncoder, FramesAndReplies) {
    const FrameBytes frame = GLogFrame(1, FrameBytes(52, 0));
    // Checksums are sums of the first 14 bytes, low byte first: 0x33 + 0x99 + 52 + 1 = 0x0101, and
    // 0x55 + 0xAA + 7 + 0x40 = 0x0146. A given filler takes the checksum's place too.
    const struct {
        const char* name;
        FrameBytes got;
        FrameBytes expected;
    } cases[] = {
        {"binary header as a terminal writes it", FrameBytes(frame.begin(), frame.begin() + 16),
         Of({0x33, 0x99, 0, 0, 0, 0, 0, 0, 52, 0, 0, 0, 1, 0, 0x01, 0x01})},
        {"binary header with its unread bytes filled", GLogFrame(2, {}, 0xEE),
         Of({0x33, 0x99, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 2, 0, 0xEE, 0xEE})},
        {"a binary header that announces more", GLogHeader(1, 0x01020304),
         Of({0x33, 0x99, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0xD7, 0})},
        {"greeting", GLogGreeting(), Of({0x55, 0xAA, 0, 0xA9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x01, 0})},
        {"acknowledgement", GLogAcknowledgement(7),
         Of({0x55, 0xAA, 7, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x46, 0x01})},
        {"text and image", RtLogFrame(RTLOG_MAGIC_V2, TextImageBody("ab", Of({9}))),
         Join({Text("RTLOG002"), Of({11, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 9})})},
        {"text without image", TextImageBody("ab"), Of({2, 0, 0, 0, 'a', 'b'})},
        {"a header that announces more", RtLogHeader(RTLOG_MAGIC_V1, 0x01020304),
         Join({Text("RTLOG001"), Of({4, 3, 2, 1})})},
        {"reply to a text log", RtLogReplyFrame(RTLOG_MAGIC_V1, "ok"),
         Join({Text("RTLOG001"), Of({3, 0, 0, 0, 'o', 'k', 0})})},
        {"reply to a door opening", RtLogReplyFrame(RTLOG_MAGIC_V3, "ok"),
         Join({Text("RTLOG003"), Of({7, 0, 0, 0, 3, 0, 0, 0, 'o', 'k', 0})})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    // Four different bytes reveal a wrong order, and a top byte above 0x7F reveals a sign
    // extension.
    const FrameBytes length = Of({4, 3, 2, 0x81});
    EXPECT_EQ(GetLE32(length.data()), 0x81020304u) << "read back in the wire's order";
    // The count of 3 beside two entries shows that it is written as given, not counted.
    EXPECT_EQ(RtLogV1Body({"{\"a\":1}", "{}"}, 3),
              "{\"log_count\":3,\"log_data_type_code\":\"QZ_LOG_JX_003\",\"log_datas\":[{\"a\":1},{}]}");
}

}  // namespace

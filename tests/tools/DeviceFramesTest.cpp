/*
 * Checks that the device side and the control side agree on the wire format. Most tests build a
 * frame with the device's code, run it through the control's ProcessNextFrame, and compare the
 * delivered records and the reply bytes with what the device sent and expects. One test goes the
 * other way and lets the device's code read reply frames that the control built. The remaining
 * ones pin layout limits, fixed byte sequences and the log time arithmetic.
 */
#include <device/DeviceFrames.h>
#include <frames/FrameEncoder.h>

#include <gtest/gtest.h>
#include <net/RecvBuffer.h>
#include <protocol/FieldConversions.h>
#include <protocol/QZRealtimeLogComm.h>

namespace {

// Collects what the control's own recognisers make of the device's frames.
class CCollector : public INotifyQZRealtimeLogComm {
  public:
    void OnGLogData(GLogRecord record) override { glogs.push_back(record); }
    void OnGLogText(TextLogRecord record) override { texts.push_back(record); }
    void OnGLogTextAndImage(TextImageLogRecord record) override { images.push_back(record); }
    void OnGLogTextOnDoorOpen(TextImageLogRecord record) override { doors.push_back(record); }
    std::vector<GLogRecord> glogs;
    std::vector<TextLogRecord> texts;
    // Kept apart so that a door message delivered through the plain image callback, or the
    // reverse, leaves the expected list empty.
    std::vector<TextImageLogRecord> images, doors;
};

struct Decoded {
    CCollector collector;
    int handled = 0;
    std::vector<uint8_t> reply;
    uint32_t left = 0;
};

// 127.0.0.1 as the socket layer stores it.
constexpr uint32_t kLoopback = 0x0100007F;

// Returns void and fills a parameter because the fatal ASSERT macros can only be used in a void
// function. If one of them fails here, handled keeps its initial 0, so a caller that asserts
// handled == 1 stops too.
void Decode(const std::vector<uint8_t>& frame, Decoded& decoded) {
    CRecvBuffer buffer;
    ASSERT_TRUE(buffer.Init(64));
    ASSERT_TRUE(buffer.Append(frame.data(), uint32_t(frame.size())));
    CQZRealtimeLogComm protocol(&decoded.collector);
    CFrameBuffer reply;
    decoded.handled = protocol.ProcessNextFrame(kLoopback, 40000, &buffer, reply);
    // Copied out because the reply buffer dies with this function.
    decoded.reply.assign(reply.Data(), reply.Data() + reply.Size());
    decoded.left = buffer.Size();
}

struct GLogCase {
    const char* name;
    DeviceGLog log;
    uint32_t nVerifyMode;  // as the control delivers it
    uint32_t nInOutMode;
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const GLogCase& c, std::ostream* os) {
    *os << c.name;
}

DeviceGLog MakeLog(uint8_t type, uint32_t verify, uint32_t inout, std::string serial) {
    DeviceGLog log;
    log.nType = type;
    // The top bit is set, so the value survives only if all 32 bits are carried; the test casts
    // the record's field back to unsigned to compare.
    log.nEnrollNumber = 0x80000001u;
    log.nVerifyMode = verify;
    log.nInOutMode = inout;
    log.time = LogTime{2015, 3, 1, 12, 30, 42};
    // The two bytes differ, so a swapped byte order would show.
    log.nDeviceID = 0x0107;
    log.nDevicePort = 5005;
    // The first octet is in the highest byte here, the opposite of kLoopback, whose lowest byte
    // 0x7F is the first octet.
    log.nDeviceAddress = 0xC0A8010A;  // 192.168.1.10
    log.strSerialNo = std::move(serial);
    return log;
}

class GLogRoundTripTest : public testing::TestWithParam<GLogCase> {};

TEST_P(GLogRoundTripTest, ControlDecodesWhatTheDeviceSent) {
    const GLogCase& c = GetParam();
    // An empty string means that the log fits its layout. Checked first, so that a bad case is not
    // mistaken for a decoding error.
    ASSERT_EQ(CheckDeviceGLog(c.log), "");
    Decoded decoded;
    // The same log goes in twice and the second record is examined, which also proves that the
    // decoder steps over the first one by the right size.
    Decode(BuildGLogFrame({c.log, c.log}, 1), decoded);
    ASSERT_EQ(decoded.handled, 1);
    EXPECT_EQ(decoded.left, 0u);
    ASSERT_EQ(decoded.collector.glogs.size(), 2u);
    const GLogRecord& record = decoded.collector.glogs[1];
    EXPECT_EQ(record.strRootIP, "127.0.0.1");
    EXPECT_EQ(record.strDeviceIP, "192.168.1.10");
    EXPECT_EQ(record.nDevicePort, 5005);
    EXPECT_EQ(record.nDeviceID, 0x0107);
    EXPECT_EQ(uint32_t(record.nSEnrollNumber), 0x80000001u);
    EXPECT_EQ(uint32_t(record.nVerifyMode), c.nVerifyMode);
    EXPECT_EQ(uint32_t(record.nInOutMode), c.nInOutMode);
    // Days since 1899-12-30 with the time as a fraction: 2015-03-01 is day 42064, and 12:30:42 is
    // 12 * 3600 + 30 * 60 + 42 = 45042 seconds.
    EXPECT_DOUBLE_EQ(record.dtLogDate, 42064.0 + 45042.0 / 86400.0);
    EXPECT_EQ(record.strSerialNo, c.log.strSerialNo);
    // The acknowledgement the device expects is the one the control built.
    std::array<uint8_t, 16> expected = ExpectedGLogReply(1, 0x0107);
    EXPECT_EQ(decoded.reply, std::vector<uint8_t>(expected.begin(), expected.end()));
}

// Several cases sit on a limit: verify mode 63 and a 32-character serial for type 1, a
// 24-character serial for type 6. Type 6 also takes in-out values wider than a byte. The names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GLogRoundTripTest,
    testing::Values(GLogCase{"type1", MakeLog(1, 5, 3, "LMR-0001"), 5, 3},
                    GLogCase{"type1_full_serial", MakeLog(1, 63, 0, std::string(32, 'S')), 63, 0},
                    GLogCase{"type4", MakeLog(4, 5, 23, "LMR-0004"), 5, 23},
                    GLogCase{"type6_mapped_verify", MakeLog(6, 6, 1, "LMR-0006"), 6, 1},
                    GLogCase{"type6_unmapped_verify", MakeLog(6, 8, 256, "LMR-0006"), 8, 256},
                    GLogCase{"type6_wide_inout", MakeLog(6, 24, 0x01020304, std::string(24, 'x')), 24,
                             0x01020304}),
    [](const testing::TestParamInfo<GLogCase>& info) { return info.param.name; });

TEST(DeviceFrames, RejectsLogsThatDoNotFitTheirLayout) {
    // Each rejected log breaks a single rule: an unsupported type, a verify or in-out mode too
    // large for its type, or a serial one character too long. The last log shows that type 6
    // accepts any 32-bit mode.
    EXPECT_NE(CheckDeviceGLog(MakeLog(2, 1, 0, "")), "");
    EXPECT_NE(CheckDeviceGLog(MakeLog(1, 64, 0, "")), "");
    EXPECT_NE(CheckDeviceGLog(MakeLog(1, 1, 4, "")), "");
    EXPECT_NE(CheckDeviceGLog(MakeLog(4, 1, 32, "")), "");
    EXPECT_NE(CheckDeviceGLog(MakeLog(1, 1, 0, std::string(33, 's'))), "");
    EXPECT_NE(CheckDeviceGLog(MakeLog(6, 1, 0, std::string(25, 's'))), "");
    EXPECT_EQ(CheckDeviceGLog(MakeLog(6, 0xFFFFFFFF, 0xFFFFFFFF, std::string(24, 's'))), "");
}

TEST(DeviceFrames, ModesOtherThanOneAndTwoExpectZeroBytes) {
    Decoded decoded;
    Decode(BuildGLogFrame({MakeLog(1, 1, 0, "")}, 3), decoded);
    ASSERT_EQ(decoded.handled, 1);
    std::array<uint8_t, 16> expected = ExpectedGLogReply(3, 0x0107);
    EXPECT_EQ(expected, (std::array<uint8_t, 16>{}));
    // Compared with literal zeros as well, so that the two sides cannot agree on a wrong answer.
    EXPECT_EQ(decoded.reply, std::vector<uint8_t>(16, 0));
    // In mode 2 the third byte is the low byte of the device ID: 0x0107 gives 07.
    EXPECT_EQ(ExpectedGLogReply(2, 0x0107)[2], 0x07);
}

TEST(DeviceFrames, GreetingIsTheFixedSeventeenBytes) {
    std::array<uint8_t, 17> greeting = ExpectedGreeting();
    // The bytes A8 01 are the little-endian sum of those before them: 0x55 + 0xAA + 0xA9 = 0x1A8.
    EXPECT_EQ(HexBytes(greeting.data(), greeting.size()),
              "55 AA 00 A9 00 00 00 00 00 00 00 00 00 00 A8 01 00");
}

TEST(DeviceFrames, TextMessageYieldsOneLogPerEntry) {
    const std::vector<std::string> entries = {"{\"user_id\":\"1\",\"name\":\"Zo\xC3\xAB\"}",
                                              "{\"user_id\":\"2\"}"};
    // The entries go into the array verbatim. The control must hand each one back byte for byte,
    // including the two-byte UTF-8 letter.
    EXPECT_EQ(RtLogV1Body(entries, 2),
              "{\"log_count\":2,\"log_data_type_code\":\"QZ_LOG_JX_003\",\"log_datas\":[" + entries[0] + "," +
                  entries[1] + "]}");
    Decoded decoded;
    Decode(BuildRtLogV1Frame(entries, 2), decoded);
    ASSERT_EQ(decoded.handled, 1);
    ASSERT_EQ(decoded.collector.texts.size(), 2u);
    EXPECT_EQ(decoded.collector.texts[0].strLogText, entries[0]);
    EXPECT_EQ(decoded.collector.texts[1].strLogText, entries[1]);
    EXPECT_EQ(decoded.collector.texts[0].nClientPort, 40000);
    EXPECT_EQ(decoded.reply, std::vector<uint8_t>(16, 0));
}

TEST(DeviceFrames, TextAndImageMessagesOfBothKinds) {
    const std::vector<uint8_t> image = {0xFF, 0xD8, 0xFF, 0x00, 0x0F, 0xA0};
    for (bool door : {false, true}) {
        Decoded withImage, withoutImage;
        Decode(BuildTextImageFrame(door, "door \"1\"", &image), withImage);
        // A null image leaves the image out. The empty text is still delivered although the
        // decoder drops a body with T = 0, so the frame has to carry at least one text byte.
        Decode(BuildTextImageFrame(door, "", nullptr), withoutImage);
        const auto& got = door ? withImage.collector.doors : withImage.collector.images;
        ASSERT_EQ(got.size(), 1u) << door;
        EXPECT_EQ(got[0].strLogText, "door \"1\"");
        EXPECT_EQ(got[0].strLogImage, "FFD8FF000FA0");
        const auto& empty = door ? withoutImage.collector.doors : withoutImage.collector.images;
        ASSERT_EQ(empty.size(), 1u) << door;
        EXPECT_EQ(empty[0].strLogText, "");
        EXPECT_EQ(empty[0].strLogImage, "");
    }
}

TEST(DeviceFrames, ReadsTheControlsReplyFrames) {
    CQZRealtimeLogComm protocol;
    // A member function pointer lets one loop body check all three builders, which differ only in
    // the magic they write.
    struct Builder {
        int (CQZRealtimeLogComm::*make)(const char*, CFrameBuffer&);
        const char* magic;
    };
    for (Builder b : {Builder{&CQZRealtimeLogComm::MakeRtLogResponseV1, "RTLOG001"},
                      Builder{&CQZRealtimeLogComm::MakeRtLogResponseV2, "RTLOG002"},
                      Builder{&CQZRealtimeLogComm::MakeRtLogResponseV3, "RTLOG003"}}) {
        CFrameBuffer frame;
        ASSERT_EQ((protocol.*b.make)("OK \xE4\xB8\xAD", frame), 1);
        ReplyFrame reply;
        reply.strMagic = std::string(reinterpret_cast<const char*>(frame.Data()), 8);
        EXPECT_EQ(reply.strMagic, b.magic);
        // The body starts at byte 12, after the 8 magic bytes and a 4-byte length.
        reply.body.assign(frame.Data() + 12, frame.Data() + frame.Size());
        ASSERT_TRUE(DecodeReplyText(reply)) << b.magic;
        EXPECT_EQ(reply.strText, "OK \xE4\xB8\xAD");
        reply.body.pop_back();  // without its terminating zero, or its length no longer matching
        EXPECT_FALSE(DecodeReplyText(reply)) << b.magic;
    }
}

TEST(LogTime, ParsesAndCountsSeconds) {
    LogTime t;
    ASSERT_TRUE(ParseLogTime("2016-02-29T23:59:59", t));
    EXPECT_EQ(FormatLogTime(t), "2016-02-29T23:59:59");
    EXPECT_EQ(FormatLogTime(AddSeconds(t, 1)), "2016-03-01T00:00:00");
    // 366 days after 29 February 2016 is 1 March 2017, because 2017 has no 29 February.
    EXPECT_EQ(FormatLogTime(AddSeconds(t, 86400 * 366)), "2017-03-01T23:59:59");
    ASSERT_TRUE(ParseLogTime("2015-03-01 12:30:42", t));
    EXPECT_EQ(FormatLogTime(t), "2015-03-01T12:30:42");
    // One fault each: no leap year, hour 24, no time of day, a year below and one above the
    // accepted range, a trailing character, a wrong separator, and nothing at all.
    for (const char* bad : {"2015-02-29T00:00:00", "2015-03-01T24:00:00", "2015-03-01", "1899-12-31T00:00:00",
                            "4096-01-01T00:00:00", "2015-03-01T12:30:42Z", "2015-03-01X12:30:42", ""})
        EXPECT_FALSE(ParseLogTime(bad, t)) << bad;
}

}  // namespace

#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"

namespace {

class TextImageMessageTest : public ::testing::Test {
  protected:
    // The length is passed apart from the bytes so that a test can announce a size the body does
    // not have, such as 0.
    void DecodeV2(const Bytes& body, uint32_t length) {
        comm.DecodeRtLogMessageV2(body.data(), length, PEER_TEXT, PEER_PORT);
    }
    void DecodeV2(const Bytes& body) { DecodeV2(body, uint32_t(body.size())); }

    RecordingNotify notify;
    // Declared after notify, whose address it takes, so the notifier is constructed before it and
    // destroyed after it.
    CQZRealtimeLogComm comm{&notify};
};

TEST_F(TextImageMessageTest, TextAndImageReachTheRecord) {
    DecodeV2(TextImageBody(Text("abc"), {0x00, 0x0F, 0xA0}));
    ASSERT_EQ(notify.images.size(), 1u);
    EXPECT_EQ(notify.images[0].strClientIP, PEER_TEXT);
    EXPECT_EQ(notify.images[0].nClientPort, PEER_PORT);
    EXPECT_EQ(notify.images[0].strLogText, "abc");
    // Two upper-case hex digits per byte with leading zeros kept: 00 0F A0 becomes 000FA0.
    EXPECT_EQ(notify.images[0].strLogImage, "000FA0");
    EXPECT_TRUE(notify.doorOpens.empty());
}

TEST_F(TextImageMessageTest, TheTextEndsAtItsFirstZeroOrAfterTBytes) {
    struct Case {
        Bytes text;
        std::string expected;
    } cases[] = {
        {{0x41, 0x42, 0x00, 0x43}, "AB"},
        {{0x61, 0x62, 0x63, 0x00}, "abc"},  // T counting the terminating zero
        {{0x00, 0x41}, ""},                 // empty, and still delivered
        {{0x61, 0x62, 0x63, 0x64}, "abcd"},
    };
    for (const auto& c : cases) {
        notify.images.clear();
        DecodeV2(TextImageBody(c.text));
        ASSERT_EQ(notify.images.size(), 1u);
        EXPECT_EQ(notify.images[0].strLogText, c.expected);
        EXPECT_EQ(notify.images[0].strLogImage, "");
    }
}

TEST_F(TextImageMessageTest, TheBodyRulesDecideWhatIsDelivered) {
    // B is the whole body's length. With T = 4 a body without an image has B = 8. B = 9 to 11
    // leaves one to three bytes, too few for the image length; B = 12 holds that length, but an
    // announced image may not be empty. One bad field drops the whole message, including its valid
    // text.
    const Bytes text = Text("hi!!");  // T = 4
    struct Case {
        const char* what;
        Bytes body;
        bool delivered;
    } cases[] = {
        {"B = T + 4: no image", TextImageBody(text), true},
        {"B = T + 5", TextImageBody(text) + Bytes{1}, false},
        {"B = T + 6", TextImageBody(text) + Bytes{1, 0}, false},
        {"B = T + 7", TextImageBody(text) + Bytes{1, 0, 0}, false},
        {"B = T + 8 with I = 0", TextImageBody(text) + LE32(0), false},
        {"I larger than the body", TextImageBody(text) + LE32(3) + Bytes{1, 2}, false},
        {"bytes after the image are ignored", TextImageBody(text, {7, 8}) + Bytes(5, 0xEE), true},
        {"T = 0", LE32(0) + text, false},
        {"T larger than the body", LE32(5) + text, false},
        {"T = 32,769", LE32(32769) + Bytes(32769, 0x41), false},
        {"I = 10,485,761", TextImageBody(text) + LE32(10485761), false},
        {"B below 4", {4, 0, 0}, false},
    };
    for (const auto& c : cases) {
        notify.images.clear();
        DecodeV2(c.body);
        EXPECT_EQ(notify.images.size(), c.delivered ? 1u : 0u) << c.what;
    }
    notify.images.clear();
    DecodeV2(TextImageBody(text), 0);  // B = 0
    // A null body is refused even though the length claims 8 bytes.
    comm.DecodeRtLogMessageV2(nullptr, 8, PEER_TEXT, PEER_PORT);
    EXPECT_TRUE(notify.images.empty());
}

TEST_F(TextImageMessageTest, TheLargestTextAndImageAreAccepted) {
    const Bytes text(32768, 0x41);
    DecodeV2(TextImageBody(text));
    ASSERT_EQ(notify.images.size(), 1u);
    EXPECT_EQ(notify.images[0].strLogText.size(), 32768u);

    Bytes image(10485760);
    // The factor 7 is odd, so any 256 consecutive bytes all differ. The first four are 0, 7, 14
    // and 21, or 00070E15 in hex.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    DecodeV2(TextImageBody(text, image));
    ASSERT_EQ(notify.images.size(), 2u);
    const std::string& hex = notify.images[1].strLogImage;
    ASSERT_EQ(hex.size(), 20971520u);
    EXPECT_EQ(hex.substr(0, 8), "00070E15");
    // 10485760 is a multiple of 256, so the last byte equals -7 mod 256 = 249 = F9.
    EXPECT_EQ(hex.substr(hex.size() - 2), "F9");  // (10485759 * 7) mod 256
}

TEST_F(TextImageMessageTest, RtLog003RaisesTheDoorOpenNotificationWithTheSameValues) {
    const Bytes body = TextImageBody(Text("door"), {0xDE, 0xAD});
    comm.DecodeRtLogMessageV3(body.data(), uint32_t(body.size()), PEER_TEXT, PEER_PORT);
    DecodeV2(body);
    // One letter per notification in order of arrival: the V3 body raised the door-open one, then
    // the same bytes as V2 raised the image one.
    EXPECT_EQ(notify.calls, "DI");
    ASSERT_EQ(notify.doorOpens.size(), 1u);
    ASSERT_EQ(notify.images.size(), 1u);
    EXPECT_EQ(notify.doorOpens[0].strClientIP, notify.images[0].strClientIP);
    EXPECT_EQ(notify.doorOpens[0].nClientPort, notify.images[0].nClientPort);
    EXPECT_EQ(notify.doorOpens[0].strLogText, "door");
    EXPECT_EQ(notify.doorOpens[0].strLogImage, "DEAD");
    EXPECT_EQ(notify.images[0].strLogImage, "DEAD");
}

TEST(TextImageMessage, WithoutNotifierNothingIsDelivered) {
    CQZRealtimeLogComm comm;
    const Bytes body = TextImageBody(Text("x"));
    comm.DecodeRtLogMessageV2(body.data(), uint32_t(body.size()), PEER_TEXT, PEER_PORT);  // must not crash
    CRecvBuffer buffer;
    Load(buffer, RtLogFrame(RTLOG_MAGIC_V3, body));
    // Without a notifier the frame must still leave the buffer, or it would stand in front of
    // every later frame.
    EXPECT_EQ(comm.ProcessRtLogFrameV3(PeerAddress(), PEER_PORT, &buffer), 1);  // still consumed
    EXPECT_EQ(buffer.Size(), 0u);
}

}  // namespace

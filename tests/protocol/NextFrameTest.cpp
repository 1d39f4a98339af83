#include <net/NetMemory.h>
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include <random>

#include "ProtocolTestSupport.h"

namespace {

const Bytes ZERO_REPLY(16, 0);
const Bytes JSON_BODY = Text(R"({"log_count":1,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[{"a":1}]})");

Bytes GLog(uint16_t mode = 1, uint16_t deviceID = 5) {
    RecordFields f;
    f.nDeviceID = deviceID;
    return GLogFrame(mode, Record(f));
}
Bytes V1() {
    return RtLogFrame(RTLOG_MAGIC_V1, JSON_BODY);
}
Bytes V2(const std::string& text = "two", const Bytes& image = {}) {
    return RtLogFrame(RTLOG_MAGIC_V2, TextImageBody(Text(text), image));
}
Bytes V3() {
    return RtLogFrame(RTLOG_MAGIC_V3, TextImageBody(Text("three")));
}

class NextFrameTest : public ::testing::Test {
  protected:
    int Next() { return comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply); }
    // Handles every whole frame, as the receive loop does after a read; returns how many.
    int Drain() {
        int handled = 0;
        while (Next() == 1) {
            ++handled;
            replies.push_back(Reply());
        }
        return handled;
    }
    void Append(const Bytes& bytes) { buffer.Append(bytes.data(), uint32_t(bytes.size())); }
    Bytes Reply() const { return Bytes(reply.Data(), reply.Data() + reply.Size()); }

    RecordingNotify notify;
    CQZRealtimeLogComm comm{&notify};
    CRecvBuffer buffer;
    CFrameBuffer reply;
    std::vector<Bytes> replies;
};

TEST_F(NextFrameTest, EachHandledFrameLeavesTheSixteenBytesToSend) {
    Append(GLog(1, 0x0107) + GLog(3) + GLog(2, 3) + V1() + V2() + V3());
    ASSERT_EQ(Drain(), 6);
    EXPECT_EQ(notify.calls, "GGGTID");
    const Bytes ack7 = {0x55, 0xAA, 0x07, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x46, 0x01};
    const Bytes ack3 = {0x55, 0xAA, 0x03, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42, 0x01};
    EXPECT_EQ(replies, (std::vector<Bytes>{ack7, ZERO_REPLY, ack3, ZERO_REPLY, ZERO_REPLY, ZERO_REPLY}));
    EXPECT_EQ(buffer.Size(), 0u);
    // With no whole frame nothing is to be sent.
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_EQ(reply.Data(), nullptr);
    EXPECT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, nullptr, reply), 0);
}

// Frames are handled in the order in which they stand. The recognisers tried one after the other
// over the whole buffer would let RTLOG001's take the second frame and drop the RTLOG002 frame as prefix.
TEST_F(NextFrameTest, AnRtLog002FrameBeforeAnRtLog001FrameIsHandledFirst) {
    Append(V2("first") + V1());
    ASSERT_EQ(Next(), 1);
    EXPECT_EQ(notify.calls, "I");
    EXPECT_EQ(Contents(buffer), V1());
    ASSERT_EQ(Next(), 1);
    EXPECT_EQ(notify.calls, "IT");
    ASSERT_EQ(notify.images.size(), 1u);
    EXPECT_EQ(notify.images[0].strLogText, "first");
}

TEST_F(NextFrameTest, EveryOrderOfKindsIsKeptWithJunkBetween) {
    const std::pair<Bytes, char> frames[] = {{GLog(), 'G'}, {V1(), 'T'}, {V2(), 'I'}, {V3(), 'D'}};
    int order[] = {0, 1, 2, 3};
    do {
        notify.calls.clear();
        buffer.Free();
        std::string expected;
        for (int k : order) {
            Append(Text("zz\x33") + frames[k].first);
            expected += frames[k].second;
        }
        ASSERT_EQ(Drain(), 4);
        EXPECT_EQ(notify.calls, expected);
        EXPECT_EQ(buffer.Size(), 0u);
    } while (std::next_permutation(std::begin(order), std::end(order)));
}

// An RTLOG frame owns what it announces. A photo still arriving may hold a whole binary frame and
// a whole RTLOG001 frame; neither is taken while the RTLOG002 frame is incomplete.
TEST_F(NextFrameTest, FramesInsideAnIncompleteRtLogFrameAreNotTaken) {
    const Bytes image = Bytes(100, 0x11) + GLog() + V1() + Bytes(100, 0x22);
    const Bytes frame = V2("photo", image);
    const size_t split = frame.size() - 50;  // everything but the end of the image
    Append(Bytes(frame.begin(), frame.begin() + split));
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(Contents(buffer), Bytes(frame.begin(), frame.begin() + split));
    EXPECT_TRUE(notify.calls.empty());

    Append(Bytes(frame.begin() + split, frame.end()));
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "I");
    EXPECT_EQ(notify.images[0].strLogImage, BytesToHexText(image.data(), uint32_t(image.size())));
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST_F(NextFrameTest, ABinaryHeaderOwnsNothing) {
    // An incomplete binary header before a whole RTLOG frame goes with that frame's prefix.
    Append(Bytes{0x33, 0x99, 1, 2, 3, 4, 5} + V1());
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "T");
    EXPECT_EQ(buffer.Size(), 0u);

    // So does a binary header whose announced body has not all arrived.
    const Bytes longBinary = GLogFrame(1, Bytes(1000, 0));
    Append(Bytes(longBinary.begin(), longBinary.begin() + 40) + V3());
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "TD");
    EXPECT_EQ(buffer.Size(), 0u);

    // An RTLOG frame whose header is in owns its bytes even after such a binary header.
    const Bytes photo = V2("p", GLog());
    Append(Bytes{0x33, 0x99, 0, 0} + Bytes(photo.begin(), photo.end() - 1));
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(notify.calls, "TD");
    Append(Bytes{photo.back()});
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "TDI");
}

TEST_F(NextFrameTest, AWholeFrameThatBeginsFirstIsHandledWhateverItHolds) {
    // A binary frame whose record bytes look like an RTLOG header.
    Bytes rec = Record(RecordFields{});
    std::memcpy(rec.data() + 20, "RTLOG002\x04\x00\x00\x00", 12);
    Append(GLogFrame(1, rec));
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "G");
    EXPECT_EQ(notify.glogs[0].strSerialNo, "RTLOG002\x04");
}

// Bytes that can begin no frame do not accumulate.
TEST_F(NextFrameTest, BytesThatCanBeginNoFrameAreDropped) {
    Append(Bytes(1000, 0x41));
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(Contents(buffer), Bytes(7, 0x41));  // all but the last 7, which may begin a magic

    buffer.Free();
    const Bytes v1 = V1();
    Append(Bytes(1000, 0x41) + Bytes(v1.begin(), v1.begin() + 6));  // "RTLOG0"
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(Contents(buffer), Text("ARTLOG0"));
    Append(Bytes(v1.begin() + 6, v1.end()));
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "T");

    // Before a frame that is still arriving, everything goes; the frame stays whole.
    const Bytes v2 = V2();
    const Bytes glog = GLog();
    for (const Bytes& partial :
         {Bytes(v2.begin(), v2.begin() + 10), Bytes(v2.begin(), v2.end() - 1),
          Bytes(glog.begin(), glog.begin() + 12), Bytes(glog.begin(), glog.end() - 3)}) {
        buffer.Free();
        Append(Bytes(500, 0x42) + partial);
        EXPECT_EQ(Next(), 0);
        const Bytes kept = Contents(buffer);
        ASSERT_GE(kept.size(), partial.size());
        EXPECT_EQ(Bytes(kept.end() - partial.size(), kept.end()), partial);
        EXPECT_LE(kept.size(), std::max<size_t>(partial.size(), 7));
    }
}

TEST_F(NextFrameTest, AHeaderAnnouncingMoreThanTheLargestFrameIsJunk) {
    struct Case {
        Bytes header;
        bool frame;
    } cases[] = {
        {RtLogHeader(RTLOG_MAGIC_V1, MAX_FRAME_SIZE - 12), true},
        {RtLogHeader(RTLOG_MAGIC_V2, MAX_FRAME_SIZE - 11), false},
        {RtLogHeader(RTLOG_MAGIC_V3, 0xFFFFFFFF), false},
        {GLogHeader(1, MAX_FRAME_SIZE - 16), true},
        {GLogHeader(1, MAX_FRAME_SIZE - 15), false},
    };
    for (const auto& c : cases) {
        buffer.Free();
        Append(c.header + Bytes(1000, 0x41));
        EXPECT_EQ(Next(), 0);
        EXPECT_EQ(buffer.Size(), c.frame ? c.header.size() + 1000 : 7u);
    }
    // A frame after such a header is reached.
    buffer.Free();
    Append(RtLogHeader(RTLOG_MAGIC_V2, 0x7FFFFFFF) + Text("xx") + V1());
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "T");
}

TEST_F(NextFrameTest, AFrameOfTheLargestSizeIsKeptUntilWholeAndThenHandled) {
    const Bytes header = GLogHeader(1, MAX_FRAME_SIZE - 16);
    Append(header);
    Bytes body(MAX_FRAME_SIZE - 16 - 1, 0);
    Append(body);
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(buffer.Size(), MAX_FRAME_SIZE - 1);
    Append(Bytes{0});
    ASSERT_EQ(Next(), 1);  // records of type 0 deliver nothing; the frame is consumed and acknowledged
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_TRUE(notify.calls.empty());
    EXPECT_EQ(Reply()[3], 0x40);
}

// A whole binary frame with mode 0 or no whole record no longer blocks the frames behind it.
TEST_F(NextFrameTest, ABinaryFrameWithModeZeroOrNoRecordIsConsumedAndIgnored) {
    Append(GLog(0) + GLogFrame(1, Bytes(51, 1)) + GLog(1, 9));
    ASSERT_EQ(Drain(), 3);
    EXPECT_EQ(replies[0], ZERO_REPLY);
    EXPECT_EQ(replies[1], ZERO_REPLY);
    EXPECT_EQ(replies[2][2], 9);
    EXPECT_EQ(notify.calls, "G");
}

// Fed one byte at a time after junk, every frame is handled exactly when its last byte arrives and no byte
// of it is dropped before.
TEST_F(NextFrameTest, EveryKindFedByteByByteIsHandledOnItsLastByte) {
    const std::pair<Bytes, char> frames[] = {
        {GLog(), 'G'}, {V1(), 'T'}, {V2("x", {0x33, 0x99, 0x52}), 'I'}, {V3(), 'D'}, {GLog(3), 'G'}};
    for (const auto& [frame, letter] : frames) {
        buffer.Free();
        notify.calls.clear();
        const Bytes input = Text("RTLOG00\x33 junk \x99") + frame;
        for (size_t k = 0; k < input.size(); ++k) {
            Append(Bytes{input[k]});
            const int result = Next();
            ASSERT_EQ(result, k + 1 == input.size() ? 1 : 0) << letter << " " << k;
        }
        EXPECT_EQ(notify.calls, std::string(1, letter));
        EXPECT_EQ(buffer.Size(), 0u);
    }
}

// However a stream of frames and junk is cut, the same logs arrive in the same order and the buffer stays
// below the largest frame after every call that finds nothing whole.
TEST_F(NextFrameTest, AnyChunkingGivesTheSameLogs) {
    std::mt19937 random(1234);
    Bytes stream;
    std::string expected;
    for (int i = 0; i < 60; ++i) {
        Bytes junk(random() % 20);
        for (auto& b : junk) b = uint8_t("AR3\x99x"[random() % 5]);
        switch (random() % 4) {
            case 0:
                stream = stream + junk + GLog();
                expected += 'G';
                break;
            case 1:
                stream = stream + junk + V1();
                expected += 'T';
                break;
            case 2: {
                Bytes image(1 + random() % 300);
                for (size_t k = 0; k < image.size(); ++k) image[k] = k % 2 ? 0x99 : 0x33;
                stream = stream + junk + V2("i", image);
            }
                expected += 'I';
                break;
            default:
                stream = stream + junk + V3();
                expected += 'D';
                break;
        }
    }
    for (int round = 0; round < 20; ++round) {
        buffer.Free();
        notify.calls.clear();
        size_t at = 0;
        while (at < stream.size()) {
            const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % (round < 10 ? 7 : 400));
            Append(Bytes(stream.begin() + at, stream.begin() + at + n));
            at += n;
            Drain();
            ASSERT_LT(buffer.Size(), MAX_FRAME_SIZE);
        }
        EXPECT_EQ(notify.calls, expected) << round;
    }
}

// A photo of known size gets its whole block once its header is at the front, instead of a block that
// doubles (and is copied) as the pieces arrive. Nothing else reserves: two junk sync bytes could
// otherwise make every connection hold 16 MiB.
TEST_F(NextFrameTest, AnRtLogHeaderAtTheFrontReservesItsFrameABinaryHeaderNothing) {
    constexpr uint32_t BODY = 1u << 20;
    constexpr uint32_t INITIAL = 4096;
    const Bytes binaryHeader = GLogHeader(1, BODY);
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t capacity;
    } cases[] = {
        {"RTLOG001", RtLogHeader(RTLOG_MAGIC_V1, BODY) + Bytes(100, 1), RTLOG_HEADER_SIZE + BODY},
        {"RTLOG002", RtLogHeader(RTLOG_MAGIC_V2, BODY) + Bytes(100, 1), RTLOG_HEADER_SIZE + BODY},
        {"RTLOG003", RtLogHeader(RTLOG_MAGIC_V3, BODY), RTLOG_HEADER_SIZE + BODY},
        {"after junk that is dropped", Text("xyzR") + RtLogHeader(RTLOG_MAGIC_V2, BODY),
         RTLOG_HEADER_SIZE + BODY},
        {"binary header", binaryHeader + Bytes(100, 1), INITIAL},
        {"RTLOG header behind a binary header", Bytes{0x33, 0x99, 0} + RtLogHeader(RTLOG_MAGIC_V2, BODY),
         INITIAL},
        {"RTLOG header without its length", Text("RTLOG002") + Bytes{0, 0, 0x10}, INITIAL},
        {"RTLOG header past the largest frame", RtLogHeader(RTLOG_MAGIC_V2, MAX_FRAME_SIZE), INITIAL},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(buffer.Init(INITIAL));
        Append(c.bytes);
        EXPECT_EQ(Next(), 0) << c.what;
        EXPECT_EQ(buffer.Capacity(), c.capacity) << c.what;
    }

    // The reserved block takes the whole frame: no further block, and the photo arrives intact.
    const Bytes image(BODY - 13, 0x5A);  // after the text length, "photo" and the image length
    const Bytes frame = V2("photo", image);
    ASSERT_EQ(frame.size(), RTLOG_HEADER_SIZE + BODY);
    ASSERT_TRUE(buffer.Init(INITIAL));
    Append(Bytes(frame.begin(), frame.begin() + 100));
    EXPECT_EQ(Next(), 0);
    const uint8_t* block = buffer.Data();
    for (size_t at = 100; at < frame.size(); at += 65536) {
        ASSERT_EQ(Next(), 0);
        Append(Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 65536)));
        EXPECT_EQ(buffer.Data(), block);
    }
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "I");
    EXPECT_EQ(notify.images[0].strLogImage, BytesToHexText(image.data(), uint32_t(image.size())));
}

// The block is only an aid: when it cannot be had the bytes stay as they were and grow as they arrive.
TEST_F(NextFrameTest, AReserveThatCannotBeHadChangesNothing) {
    const Bytes frame = V2("photo", Bytes(200000, 0x5A));
    const Bytes head(frame.begin(), frame.begin() + 1000);
    ASSERT_TRUE(buffer.Init(4096));
    Append(head);
    NetTestFailAllocationsFrom(frame.size());
    EXPECT_EQ(Next(), 0);
    NetTestFailAllocationsFrom(0);
    EXPECT_EQ(buffer.Capacity(), 4096u);
    EXPECT_EQ(Contents(buffer), head);

    Append(Bytes(frame.begin() + 1000, frame.end()));
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(notify.calls, "I");
}

}  // namespace

/*
 * Drives the three RTLOG recognisers directly, without the ordering that ProcessNextFrame adds,
 * then the builders of RTLOG replies and the CFrameBuffer block they fill. Several tests run one
 * body over a table of magics and recognisers: bytes are loaded into a receive buffer, the
 * recogniser is called, and its result, the recorded deliveries and the bytes left over are
 * compared. A result of 1 means one frame was consumed; 0 means the buffer stays as it stood.
 */
#include <protocol/FrameBuffer.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include <cctype>

#include "ProtocolTestSupport.h"

namespace {

typedef int (CQZRealtimeLogComm::*RtLogRecogniser)(uint32_t, uint16_t, CRecvBuffer*);

struct Kind {
    const char* magic;
    RtLogRecogniser recognise;
};
// The order matters: tests pick KINDS[0], KINDS[1] and KINDS[2] as RTLOG001, 002 and 003, and the
// first test expects the door opening to come last.
const Kind KINDS[] = {
    {RTLOG_MAGIC_V1, &CQZRealtimeLogComm::ProcessRtLogFrameV1},
    {RTLOG_MAGIC_V2, &CQZRealtimeLogComm::ProcessRtLogFrameV2},
    {RTLOG_MAGIC_V3, &CQZRealtimeLogComm::ProcessRtLogFrameV3},
};

const Bytes JSON_BODY = Text(R"({"log_count":1,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[{"a":1}]})");
// 14 bytes: a 4-byte text length, "abc", a 4-byte image length and three image bytes.
const Bytes TEXT_BODY = TextImageBody(Text("abc"), {0x00, 0xAB, 0x10});

Bytes BodyFor(const char* magic) {
    // This compares addresses, not characters, so pass the pointer held in KINDS; the same text
    // stored elsewhere may get the wrong body.
    return magic == RTLOG_MAGIC_V1 ? JSON_BODY : TEXT_BODY;
}

class RtLogFrameTest : public ::testing::Test {
  protected:
    // Load empties the buffer first, so nothing left by an earlier call can affect this one.
    // Afterwards the buffer holds what the recogniser did not consume.
    int Recognise(const Kind& kind, const Bytes& bytes) {
        Load(buffer, bytes);
        return (comm.*kind.recognise)(PeerAddress(), PEER_PORT, &buffer);
    }
    // Each delivery adds one letter to calls; dropped bytes are recorded apart and do not count
    // here.
    size_t Deliveries() const { return notify.calls.size(); }

    // Must stay before comm, which is given its address: members are built in this order and
    // destroyed in reverse, so the notifier outlives its user.
    RecordingNotify notify;
    CQZRealtimeLogComm comm{&notify};
    CRecvBuffer buffer;
};

TEST_F(RtLogFrameTest, AWholeFrameIsDecodedAndConsumedWithTheJunkBeforeIt) {
    for (const auto& kind : KINDS) {
        SCOPED_TRACE(kind.magic);
        notify.calls.clear();
        const Bytes tail = {0x52, 0x54};  // "RT": stays for the next read
        // The junk ends in seven bytes of a magic directly before the real one, so the search has
        // to recover from "RTLOG00R" and still find the frame.
        ASSERT_EQ(
            Recognise(kind, Text("junk\x33\x99RTLOG00") + RtLogFrame(kind.magic, BodyFor(kind.magic)) + tail),
            1);
        EXPECT_EQ(Deliveries(), 1u);
        EXPECT_EQ(Contents(buffer), tail);
    }
    EXPECT_EQ(notify.calls, "D");  // the last kind: RTLOG003 is a door opening
    // Only calls is cleared on each turn, not the record lists; there is one entry because just
    // one of the three kinds reports door openings.
    ASSERT_EQ(notify.doorOpens.size(), 1u);
    EXPECT_EQ(notify.doorOpens[0].strClientIP, PEER_TEXT);
    EXPECT_EQ(notify.doorOpens[0].nClientPort, PEER_PORT);
}

TEST_F(RtLogFrameTest, ShortMissingOrIncompleteFramesLeaveTheBufferUntouched) {
    for (const auto& kind : KINDS) {
        SCOPED_TRACE(kind.magic);
        const Bytes frame = RtLogFrame(kind.magic, BodyFor(kind.magic));
        std::string lower = kind.magic;
        for (auto& ch : lower) ch = char(std::tolower(ch));
        // With the 12-byte header added in 32 bits, 0xFFFFFFF4 would give an end of 0 and
        // 0xFFFFFFFF an end of 11, both within the bytes received, and the frame would wrongly
        // seem whole.
        const Bytes cases[] = {
            {},
            Text("RTLOG00"),
            Text(kind.magic) + Bytes{4, 0, 0},      // the length field has not arrived
            Bytes(frame.begin(), frame.end() - 1),  // the body has not arrived
            Text(lower) + Bytes{0, 0, 0, 0},        // the magic is case-sensitive
            Text("no magic at all in these bytes"),
            RtLogHeader(kind.magic, 0xFFFFFFF4) + Bytes(5, 0x41),  // the end is not computed modulo 2^32
            RtLogHeader(kind.magic, 0xFFFFFFFF),
        };
        for (const auto& c : cases) {
            EXPECT_EQ(Recognise(kind, c), 0) << c.size();
            EXPECT_EQ(Contents(buffer), c);
        }
        EXPECT_EQ((comm.*kind.recognise)(PeerAddress(), PEER_PORT, nullptr), 0);
    }
    EXPECT_EQ(Deliveries(), 0u);
}

TEST_F(RtLogFrameTest, AnEmptyBodyIsHandledAndDeliversNothing) {
    for (const auto& kind : KINDS) {
        // The result 1 says that a frame was consumed, not that a record was delivered.
        ASSERT_EQ(Recognise(kind, RtLogHeader(kind.magic, 0)), 1) << kind.magic;
        EXPECT_EQ(buffer.Size(), 0u);
    }
    EXPECT_EQ(Deliveries(), 0u);
}

TEST_F(RtLogFrameTest, EachRecogniserLooksForItsOwnMagicOnly) {
    const Bytes v1 = RtLogFrame(RTLOG_MAGIC_V1, JSON_BODY);
    EXPECT_EQ(Recognise(KINDS[1], v1), 0);
    EXPECT_EQ(Recognise(KINDS[2], v1), 0);
    // The same bytes succeed here, so the two zeros above come from the magic and not from a
    // malformed frame.
    EXPECT_EQ(Recognise(KINDS[0], v1), 1);
}

TEST_F(RtLogFrameTest, OfTwoFramesOfOneKindOneCallHandlesTheFirst) {
    const Bytes a = RtLogFrame(RTLOG_MAGIC_V2, TextImageBody(Text("first")));
    const Bytes b = RtLogFrame(RTLOG_MAGIC_V2, TextImageBody(Text("second")));
    ASSERT_EQ(Recognise(KINDS[1], a + b), 1);
    ASSERT_EQ(notify.images.size(), 1u);
    EXPECT_EQ(notify.images[0].strLogText, "first");
    // The second frame stays byte for byte, so a caller has to call again until the result is 0.
    EXPECT_EQ(Contents(buffer), b);
}

TEST_F(RtLogFrameTest, OnceItsMagicIsFoundALaterCopyIsNotTried) {
    // The header announces 1000 bytes and far fewer follow, so the whole frame behind it lies
    // within the body still awaited.
    const Bytes incomplete = RtLogHeader(RTLOG_MAGIC_V2, 1000) + Bytes(10, 0x41);
    const Bytes input = incomplete + RtLogFrame(RTLOG_MAGIC_V2, TextImageBody(Text("x")));
    EXPECT_EQ(Recognise(KINDS[1], input), 0);
    EXPECT_EQ(Contents(buffer), input);
}

// The recognisers keep their own search: tried alone, RTLOG001's takes the frame after an RTLOG002 frame and
// drops that frame with its prefix. ProcessNextFrame is what keeps the order (NextFrameTest).
TEST_F(RtLogFrameTest, TheRtLog001RecogniserAloneDropsAnEarlierRtLog002FrameAsPrefix) {
    const Bytes input = RtLogFrame(RTLOG_MAGIC_V2, TEXT_BODY) + RtLogFrame(RTLOG_MAGIC_V1, JSON_BODY);
    ASSERT_EQ(Recognise(KINDS[0], input), 1);
    // No "I" appears: the text and image of the earlier frame are lost, not merely delayed.
    EXPECT_EQ(notify.calls, "T");
    EXPECT_EQ(buffer.Size(), 0u);
}

// Every truncation of a frame is "incomplete" and fed one byte at a time the frame is handled exactly when
// its last byte arrives.
TEST_F(RtLogFrameTest, EveryTruncationWaitsAndTheLastByteCompletesTheFrame) {
    for (const auto& kind : KINDS) {
        SCOPED_TRACE(kind.magic);
        // The prefix holds an R that starts no magic and a '3', which is 0x33, the first sync byte
        // of a binary frame.
        const Bytes frame = Text("xR3") + RtLogFrame(kind.magic, BodyFor(kind.magic));
        notify.calls.clear();
        for (size_t k = 0; k < frame.size(); ++k) {
            const Bytes prefix(frame.begin(), frame.begin() + k);
            ASSERT_EQ(Recognise(kind, prefix), 0) << k;
            ASSERT_EQ(Contents(buffer), prefix);
        }
        EXPECT_EQ(Deliveries(), 0u);

        // Here one buffer lives through all the calls, as on a connection, whereas the loop above
        // reloads it for each length.
        CRecvBuffer growing;
        for (size_t k = 0; k < frame.size(); ++k) {
            growing.Append(&frame[k], 1);
            const int result = (comm.*kind.recognise)(PeerAddress(), PEER_PORT, &growing);
            ASSERT_EQ(result, k + 1 == frame.size() ? 1 : 0) << k;
        }
        EXPECT_EQ(Deliveries(), 1u);
        EXPECT_EQ(growing.Size(), 0u);
    }
}

TEST(MakeRtLogResponse, BuildsTheReplyFramesOfTheExample) {
    // Building replies needs no notifier.
    CQZRealtimeLogComm comm;
    CFrameBuffer frame;
    // The length counts the closing zero byte: "abc" gives 4, and 16 bytes with the header. The
    // other two kinds put a 4-byte text length before the text, so their body is 8 bytes and the
    // frame 20.
    ASSERT_EQ(comm.MakeRtLogResponseV1("abc", frame), 1);
    EXPECT_EQ(Bytes(frame.Data(), frame.Data() + frame.Size()),
              (Bytes{0x52, 0x54, 0x4C, 0x4F, 0x47, 0x30, 0x30, 0x31, 0x04, 0, 0, 0, 0x61, 0x62, 0x63, 0x00}));
    frame.Free();
    ASSERT_EQ(comm.MakeRtLogResponseV2("abc", frame), 1);
    EXPECT_EQ(Bytes(frame.Data(), frame.Data() + frame.Size()),
              (Bytes{0x52, 0x54, 0x4C, 0x4F, 0x47, 0x30, 0x30, 0x32, 0x08, 0,
                     0,    0,    0x04, 0,    0,    0,    0x61, 0x62, 0x63, 0x00}));
    frame.Free();
    ASSERT_EQ(comm.MakeRtLogResponseV3("abc", frame), 1);
    EXPECT_EQ(Bytes(frame.Data(), frame.Data() + frame.Size()),
              (Bytes{0x52, 0x54, 0x4C, 0x4F, 0x47, 0x30, 0x30, 0x33, 0x08, 0,
                     0,    0,    0x04, 0,    0,    0,    0x61, 0x62, 0x63, 0x00}));
}

TEST(MakeRtLogResponse, ANullOrEmptyTextBuildsNothing) {
    CQZRealtimeLogComm comm;
    CFrameBuffer frame;
    EXPECT_EQ(comm.MakeRtLogResponseV1(nullptr, frame), 0);
    EXPECT_EQ(comm.MakeRtLogResponseV1("", frame), 0);
    EXPECT_EQ(comm.MakeRtLogResponseV2(nullptr, frame), 0);
    EXPECT_EQ(comm.MakeRtLogResponseV2("", frame), 0);
    EXPECT_EQ(comm.MakeRtLogResponseV3(nullptr, frame), 0);
    EXPECT_EQ(comm.MakeRtLogResponseV3("", frame), 0);
    // The frame was empty at the start and no refused call has given it a block.
    EXPECT_EQ(frame.Data(), nullptr);
    EXPECT_EQ(frame.Size(), 0u);
}

TEST(MakeRtLogResponse, TheReplyOfOneKindIsAFrameItsOwnRecogniserReads) {
    // An 8-bit text goes out as it stands, and a text-and-image reply is a body without image.
    RecordingNotify notify;
    CQZRealtimeLogComm comm(&notify);
    CFrameBuffer frame;
    ASSERT_EQ(comm.MakeRtLogResponseV2("ok \xB1\xA1", frame), 1);
    CRecvBuffer buffer;
    buffer.Append(frame.Data(), frame.Size());
    ASSERT_EQ(comm.ProcessRtLogFrameV2(PeerAddress(), PEER_PORT, &buffer), 1);
    ASSERT_EQ(notify.images.size(), 1u);
    // The reply carries a closing zero byte, but the text read back does not include it.
    EXPECT_EQ(notify.images[0].strLogText, "ok \xB1\xA1");
    EXPECT_EQ(notify.images[0].strLogImage, "");
}

TEST(CFrameBuffer, AllocateReplacesTheBlockWithZerosAndFreeEmptiesIt) {
    CFrameBuffer frame;
    EXPECT_EQ(frame.Data(), nullptr);
    EXPECT_EQ(frame.Size(), 0u);
    uint8_t* block = frame.Allocate(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(frame.Data(), block);
    EXPECT_EQ(frame.Size(), 8u);
    // Filled with a non-zero pattern so that old contents carried into the next block would be
    // seen among its zeros.
    std::memset(block, 0xAA, 8);
    block = frame.Allocate(32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + 32), Bytes(32, 0));
    // A size of 0 returns null and also gives up the 32-byte block held until then.
    EXPECT_EQ(frame.Allocate(0), nullptr);
    EXPECT_EQ(frame.Size(), 0u);
    // Gives Free a block to release, since the call with 0 left none.
    frame.Allocate(4);
    frame.Free();
    EXPECT_EQ(frame.Data(), nullptr);
    EXPECT_EQ(frame.Size(), 0u);
    frame.Free();  // twice is harmless
}

}  // namespace

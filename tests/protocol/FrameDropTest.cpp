// What the protocol reports of the bytes it drops: the reason and how many, for each way a device's bytes
// can go without a log.
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"

namespace {

Bytes Junk(size_t n) {
    return Bytes(n, 0x00);
}

// Wraps the entries in a JSON message. The count is written as 1 even when a case passes two
// entries, and another type code makes a message that is refused as a whole.
Bytes Json(const std::string& entries, const char* typeCode = "QZ_LOG_JX_003") {
    return Text(R"({"log_count":1,"log_data_type_code":")" + std::string(typeCode) + R"(","log_datas":[)" +
                entries + "]}");
}

// The part of a drop report that differs between cases. The equality lets whole lists be compared,
// order included, and PrintTo makes a mismatch readable.
struct Drop {
    FrameDropReason reason;
    uint32_t bytes;
    bool operator==(const Drop& other) const { return reason == other.reason && bytes == other.bytes; }
};

void PrintTo(const Drop& d, std::ostream* os) {
    *os << "{" << int(d.reason) << ", " << d.bytes << "}";
}

// The binary sizes follow from a 16-byte header and 52-byte records. A refused frame counts whole,
// 16 + 52 = 68. An unknown record takes the rest of its frame with it, 2 * 52 = 104, while the
// record before it is still delivered. The oversize header and 20 junk bytes lose 16 + 20 - 7 =
// 29, as the last 7 bytes are kept.
TEST(FrameDrop, EachWayOfLosingBytesIsReportedWithItsReasonAndSize) {
    RecordFields unknown;
    unknown.nType = 9;
    const Bytes oversizeHeader = GLogHeader(1, MAX_FRAME_SIZE);
    // Announces 100 image bytes but carries only 10.
    const Bytes badImage = TextImageBody(Text("door")) + LE32(100) + Bytes(10, 1);
    // 300 letters plus 8 characters of JSON around them. Only this entry is dropped; the one after
    // it in the same message is still delivered.
    const std::string longEntry = R"({"t":")" + std::string(300, 'x') + R"("})";
    // Added to the body sizes below, because a refused RTLOG frame is counted with its header.
    const uint32_t json = RTLOG_HEADER_SIZE;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string calls;
        std::vector<Drop> drops;
    } cases[] = {
        {"whole frames drop nothing",
         GLogFrame(1, Record({})) + RtLogFrame(RTLOG_MAGIC_V1, Json(R"({"a":1})")) +
             RtLogFrame(RTLOG_MAGIC_V2, TextImageBody(Text("t"), Bytes{1, 2})) +
             RtLogFrame(RTLOG_MAGIC_V3, TextImageBody(Text("t"))),
         "GTID",
         {}},
        // All but the last 7 bytes, which could still begin a magic.
        {"junk alone", Junk(100), "", {{FrameDropReason::Junk, 93}}},
        {"junk before a frame", Junk(10) + GLogFrame(1, Record({})), "G", {{FrameDropReason::Junk, 10}}},
        {"a header announcing too much",
         oversizeHeader + Junk(20),
         "",
         {{FrameDropReason::FrameTooLarge, 29}}},
        {"a binary frame with mode 0", GLogFrame(0, Record({})), "", {{FrameDropReason::MalformedBody, 68}}},
        {"a binary frame without a whole record",
         GLogFrame(1, Junk(10)),
         "",
         {{FrameDropReason::MalformedBody, 26}}},
        {"a record of an unknown layout ends the frame",
         GLogFrame(1, Record({}) + Record(unknown) + Record({})),
         "G",
         {{FrameDropReason::MalformedEntry, 104}}},
        {"a JSON message of another type",
         RtLogFrame(RTLOG_MAGIC_V1, Json(R"({"a":1})", "OTHER")),
         "",
         {{FrameDropReason::MalformedBody, json + uint32_t(Json(R"({"a":1})", "OTHER").size())}}},
        {"a JSON entry too long",
         RtLogFrame(RTLOG_MAGIC_V1, Json(longEntry + R"(,{"a":1})")),
         "T",
         {{FrameDropReason::MalformedEntry, uint32_t(longEntry.size())}}},
        {"a text of length 0",
         RtLogFrame(RTLOG_MAGIC_V2, LE32(0) + Text("x")),
         "",
         {{FrameDropReason::MalformedBody, json + 5}}},
        {"an image longer than its body",
         RtLogFrame(RTLOG_MAGIC_V3, badImage),
         "",
         {{FrameDropReason::MalformedBody, json + uint32_t(badImage.size())}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingNotify notify;
        CQZRealtimeLogComm comm(&notify);
        CRecvBuffer buffer;
        Load(buffer, c.bytes);
        CFrameBuffer reply;
        // Goes on until a call handles no frame, so that bytes dropped after the last good frame
        // are reported too.
        while (comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply) == 1) {
        }
        EXPECT_EQ(notify.calls, c.calls);
        std::vector<Drop> drops;
        for (const FrameDropRecord& d : notify.drops) {
            // The peer is the same in every case, so it is checked here and left out of the
            // tables.
            EXPECT_EQ(d.strClientIP, PEER_TEXT);
            EXPECT_EQ(d.nClientPort, PEER_PORT);
            drops.push_back({d.reason, d.nBytes});
        }
        EXPECT_EQ(drops, c.drops);
    }
}

}  // namespace

// The next-frame search goes on where it stopped, and long binary frames are delivered in slices: neither
// may change what is delivered, what is answered or what stays in the buffer.
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include <random>

#include "PlainFrameSearch.h"
#include "ProtocolTestSupport.h"

namespace {

// One call's outcome, for comparing two ways of handling the same bytes.
struct Step {
    int result;
    Bytes reply;
    Bytes left;
    bool operator==(const Step&) const = default;
};

// Feeds `stream` in the given chunks and handles frames as a receive loop does; records every call that
// handled a whole frame or found none. `forget` wipes the search's notes before every call.
struct Feeder {
    RecordingNotify notify;
    CQZRealtimeLogComm comm{&notify};
    CRecvBuffer buffer;
    CFrameBuffer reply;
    std::vector<Step> steps;
    uint32_t limit = 0;
    bool forget = false;

    void Feed(const Bytes& stream, const std::vector<size_t>& chunks) {
        size_t at = 0;
        for (size_t n : chunks) {
            n = std::min(n, stream.size() - at);
            buffer.Append(stream.data() + at, uint32_t(n));
            at += n;
            for (;;) {
                if (forget) {
                    RecvScanState& s = buffer.Scan();
                    s.scanned = 0;
                    s.firstStart = s.nearestEnd = RecvScanState::NONE;
                }
                const int r = comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, limit);
                if (r == FRAME_SLICE_DELIVERED) {
                    EXPECT_EQ(reply.Size(), 0u) << "nothing to send before the last slice";
                    EXPECT_TRUE(buffer.Scan().framesPending);
                    continue;
                }
                steps.push_back({r, Bytes(reply.Data(), reply.Data() + reply.Size()), Contents(buffer)});
                // Frames may be left when bytes enough for the smallest one are.
                EXPECT_EQ(buffer.Scan().framesPending, r == 1 && buffer.Size() >= RTLOG_HEADER_SIZE);
                if (r == 0)
                    break;
            }
        }
    }
};

Bytes Records(std::mt19937& random, size_t count, bool unknownLayout) {
    Bytes body;
    for (size_t i = 0; i < count; ++i) {
        RecordFields f;
        f.nType = random() % 2 ? 1 : 6;
        f.nEnrollNumber = uint32_t(random());
        f.nDeviceID = uint16_t(random());
        Bytes rec = Record(f);
        if (unknownLayout && i == count / 2)
            rec[0] = 9;
        body = body + rec;
    }
    return body;
}

// A stream that a device, a broken device or an attacker might send: frames of every kind and size, junk
// rich in sync bytes and magics, headers that announce more than the largest frame, frames inside others.
Bytes MixedStream(std::mt19937& random) {
    Bytes stream;
    for (int i = 0; i < 80; ++i) {
        Bytes junk(random() % 40);
        for (auto& b : junk) b = uint8_t("R3\x99TLOG0012x"[random() % 12]);
        stream = stream + junk;
        switch (random() % 7) {
            case 0:
                stream = stream + GLogFrame(uint16_t(random() % 4), Records(random, 1 + random() % 3, false));
                break;
            case 1:  // long enough to be sliced, sometimes ended early by an unknown layout
                stream = stream + GLogFrame(1, Records(random, 60 + random() % 200, random() % 3 == 0));
                break;
            case 2:
                stream =
                    stream + RtLogFrame(RTLOG_MAGIC_V1, Text(R"({"log_count":1,"log_datas":[{"a":1}]})"));
                break;
            case 3: {
                Bytes image(random() % 400);
                for (size_t k = 0; k < image.size(); ++k) image[k] = k % 2 ? 0x99 : 0x33;
                stream = stream + RtLogFrame(random() % 2 ? RTLOG_MAGIC_V2 : RTLOG_MAGIC_V3,
                                             TextImageBody(Text("i"), image));
                break;
            }
            case 4:  // a header that owns nothing, announcing a frame that later bytes may or may not make
                stream = stream + GLogHeader(1, uint32_t(random() % 3000));
                break;
            case 5:  // junk headers: sizes past the largest frame
                stream = stream + RtLogHeader(RTLOG_MAGIC_V2, MAX_FRAME_SIZE) +
                         Bytes{GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF};
                break;
            default:  // an RTLOG frame that holds a whole binary frame
                stream = stream +
                         RtLogFrame(RTLOG_MAGIC_V2, TextImageBody(GLogFrame(1, Records(random, 1, false))));
                break;
        }
    }
    return stream;
}

std::vector<size_t> Chunks(std::mt19937& random, size_t total, size_t largest) {
    std::vector<size_t> chunks;
    for (size_t at = 0; at < total;) {
        const size_t n = 1 + random() % largest;
        chunks.push_back(n);
        at += n;
    }
    return chunks;
}

void ExpectSameDeliveries(const RecordingNotify& a, const RecordingNotify& b) {
    EXPECT_EQ(a.calls, b.calls);
    ASSERT_EQ(a.glogs.size(), b.glogs.size());
    for (size_t i = 0; i < a.glogs.size(); ++i) {
        EXPECT_EQ(a.glogs[i].nSEnrollNumber, b.glogs[i].nSEnrollNumber) << i;
        EXPECT_EQ(a.glogs[i].nDeviceID, b.glogs[i].nDeviceID) << i;
    }
    ASSERT_EQ(a.images.size(), b.images.size());
    for (size_t i = 0; i < a.images.size(); ++i) EXPECT_EQ(a.images[i].strLogImage, b.images[i].strLogImage);
}

TEST(FrameSearch, NotesAndSlicesChangeNothingThatIsDeliveredAnsweredOrKept) {
    std::mt19937 random(20261223);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const Bytes stream = MixedStream(random);
        const std::vector<size_t> chunks = Chunks(random, stream.size(), round % 3 == 0 ? 5 : 2000);
        Feeder plain, resumed, sliced;
        plain.forget = true;  // every call searches the whole buffer, as if nothing were known
        sliced.limit = 64;
        plain.Feed(stream, chunks);
        resumed.Feed(stream, chunks);
        sliced.Feed(stream, chunks);
        ASSERT_GT(plain.notify.calls.size(), 40u) << "the stream delivers logs";
        EXPECT_TRUE(resumed.steps == plain.steps);
        EXPECT_TRUE(sliced.steps == plain.steps);
        ExpectSameDeliveries(resumed.notify, plain.notify);
        ExpectSameDeliveries(sliced.notify, plain.notify);
    }
}

// Bytes that begin no frame, after a header that owns nothing or everything, are looked at once: after
// every read the search's notes stand at the end of the buffer (but for a tail that may still begin a
// header), not at its front.
TEST(FrameSearch, BytesRuledOutAreNotLookedAtAgain) {
    const Bytes pairs = {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND};
    // Each header announces BODY bytes after itself.
    constexpr uint32_t BODY = 4u << 20;
    struct Case {
        const char* what;
        Bytes header;
        Bytes filler;
        bool owns;  // an RTLOG header owns what follows: the search stops at it at once
    } cases[] = {
        {"binary header, sync pairs", GLogHeader(1, BODY), pairs, false},
        {"binary header, R bytes", GLogHeader(1, BODY), Text("R"), false},
        {"binary header, magics", GLogHeader(1, BODY), Text(RTLOG_MAGIC_V1), false},
        {"RTLOG header, sync pairs", RtLogHeader(RTLOG_MAGIC_V2, BODY), pairs, true},
        {"RTLOG header, R bytes", RtLogHeader(RTLOG_MAGIC_V2, BODY), Text("R"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes chunk;
        while (chunk.size() < 65536 - c.filler.size()) chunk = chunk + c.filler;

        RecordingNotify notify;
        CQZRealtimeLogComm comm{&notify};
        CRecvBuffer buffer;
        CFrameBuffer reply;
        buffer.Append(c.header.data(), uint32_t(c.header.size()));
        uint32_t body = 0;
        while (body + chunk.size() < BODY) {
            buffer.Append(chunk.data(), uint32_t(chunk.size()));
            body += uint32_t(chunk.size());
            ASSERT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64), 0);
            ASSERT_EQ(buffer.Size(), c.header.size() + body) << "the header keeps every byte";
            const RecvScanState& notes = buffer.Scan();
            if (c.owns) {
                EXPECT_EQ(notes.scanned, 0u) << "the next search starts at the owning header";
                EXPECT_EQ(notes.nearestEnd, c.header.size() + BODY);
            } else {
                ASSERT_GE(notes.scanned + GLOG_HEADER_SIZE, buffer.Size()) << body;
            }
        }
        Bytes rest(BODY - body, 0);
        buffer.Append(rest.data(), uint32_t(rest.size()));
        int result;
        while ((result = comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64)) ==
               FRAME_SLICE_DELIVERED) {
        }
        EXPECT_EQ(result, 1) << "the frame is handled once its last byte is in";
        EXPECT_EQ(buffer.Size(), 0u);
    }
}

// Inputs made to make the search look at many offsets: runs of bytes that begin a header, headers in and out
// of bounds at every few bytes. In every chunking, each call must come to what a search that looks at every
// offset from the front says: the same frame found, or the same bytes dropped and kept.
TEST(FrameSearch, HostileInputsComeToWhatASearchOfEveryOffsetSays) {
    const auto header = [](uint32_t body) { return GLogHeader(1, body); };
    const auto repeat = [](const Bytes& filler, size_t size) {
        Bytes out;
        while (out.size() < size) out = out + filler;
        out.resize(size);
        return out;
    };
    constexpr size_t SIZE = 3000;
    const Bytes tooLargeMagic = RtLogHeader(RTLOG_MAGIC_V2, MAX_FRAME_SIZE);
    const Bytes smallMagic = RtLogHeader(RTLOG_MAGIC_V3, 5);
    const Bytes inBounds = header(40);
    struct Case {
        const char* what;
        Bytes head;
        Bytes filler;
    } cases[] = {
        {"sync pairs", {}, {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND}},
        {"sync bytes alone", {}, {GLOG_SYNC_FIRST}},
        {"R bytes", {}, Text("R")},
        {"RT pairs", {}, Text("RT")},
        {"RTLOG and a zero", {}, Text("RTLOG") + Bytes{0}},
        {"RTLOG00 and a zero", {}, Text("RTLOG00") + Bytes{0}},
        {"magics announcing too much", {}, tooLargeMagic},
        {"magics announcing 5 bytes", {}, smallMagic},
        {"a header in bounds every 3 bytes", {}, {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 0}},
        {"headers for 40 bytes, overlapping", {}, Bytes(inBounds.begin(), inBounds.begin() + 12)},
        {"headers for 40 bytes, one after the other", {}, inBounds},
        {"too large, then sync pairs", header(0xFFFFFFF0u), {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND}},
        {"too large, then headers in bounds", header(0xFFFFFFF0u), {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 0}},
        {"too large, then magics", header(0x01000000u), Text(RTLOG_MAGIC_V1)},
        {"too large, then magics announcing too much", header(0x01000000u), tooLargeMagic},
        // The first header announcing too much goes with the junk before the header for 4 KiB; the later ones
        // are still to be reported.
        {"too large, a header for 4 KiB, magics announcing too much, then junk",
         header(0xFFFFFFF0u) + header(4096) + tooLargeMagic + tooLargeMagic, Text("x")},
        {"header for 4 KiB, then sync pairs", header(4096), {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND}},
        {"header for all of it, then R bytes", header(SIZE - GLOG_HEADER_SIZE), Text("R")},
        {"header for all of it, then RT pairs", header(SIZE - GLOG_HEADER_SIZE), Text("RT")},
        {"header for all of it, then headers in bounds",
         header(SIZE - GLOG_HEADER_SIZE),
         {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 0}},
        {"header for the largest frame, then sync pairs",
         header(MAX_FRAME_SIZE - GLOG_HEADER_SIZE),
         {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND}},
    };
    // A frame at the end, which the bytes before may or may not leave whole.
    const Bytes last = GLogFrame(1, Record(RecordFields()));
    size_t casesWithFrames = 0;
    for (const Case& c : cases) {
        const Bytes stream = c.head + repeat(c.filler, SIZE - c.head.size()) + last;
        for (size_t chunk : {size_t(1), size_t(5), size_t(13), size_t(700), stream.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            RecordingNotify notify;
            CQZRealtimeLogComm comm{&notify};
            CRecvBuffer buffer;
            CFrameBuffer reply;
            size_t framesFound = 0;
            for (size_t at = 0; at < stream.size(); at += chunk) {
                buffer.Append(stream.data() + at, uint32_t(std::min(chunk, stream.size() - at)));
                for (;;) {
                    const PlainScan plain = PlainFrameSearch(buffer.Data(), buffer.Size());
                    const uint32_t before = buffer.Size();
                    const size_t drops = notify.drops.size();
                    const bool sliceUnderWay = buffer.Scan().frameDelivered != 0;
                    const int r = comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64);
                    if (sliceUnderWay) {
                        ASSERT_TRUE(plain.found && plain.start == 0);
                    }
                    if (r == 0) {
                        ASSERT_FALSE(plain.found) << "a whole frame at " << plain.start << " of " << before;
                        ASSERT_EQ(before - buffer.Size(), plain.keepFrom) << "of " << before;
                        ASSERT_EQ(notify.drops.size(), drops + (plain.keepFrom != 0 ? 1 : 0));
                        if (plain.keepFrom != 0) {
                            ASSERT_EQ(notify.drops[drops].reason, plain.DropReason(plain.keepFrom));
                        }
                        break;
                    }
                    ASSERT_TRUE(plain.found) << "a frame where there is none, in " << before;
                    ++framesFound;
                    if (plain.start != 0) {
                        ASSERT_GT(notify.drops.size(), drops);
                        ASSERT_EQ(notify.drops[drops].nBytes, plain.start);
                        ASSERT_EQ(notify.drops[drops].reason, plain.DropReason(plain.start));
                    }
                }
            }
            casesWithFrames += framesFound != 0 ? 1 : 0;
        }
    }
    EXPECT_GE(casesWithFrames, 40u)
        << "frames are found in most cases: the comparison is not of empty searches";
}

// A sync pair whose header is not yet all in, and an RTLOG header inside it that announces a long frame. When
// the binary header's length arrives, announcing a frame that is whole only after the RTLOG one, its sync
// pair still begins a frame: its bytes are kept until the RTLOG frame is whole, and only then go as junk.
TEST(FrameSearch, ASyncPairBeforeTheFrameCountedOnIsKeptUntilThatFrameIsWhole) {
    constexpr uint32_t BODY = 0x3900;
    // The binary header's length field is the magic's digits and the RTLOG length's low byte: 3.3 MB.
    const Bytes front = Bytes{GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 0} + RtLogHeader(RTLOG_MAGIC_V2, BODY);
    ASSERT_EQ(front.size(), GLOG_HEADER_SIZE - 1);
    const Bytes more(18, 'x');
    RecordingNotify notify;
    CQZRealtimeLogComm comm{&notify};
    CRecvBuffer buffer;
    CFrameBuffer reply;
    buffer.Append(front.data(), uint32_t(front.size()));
    ASSERT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64), 0);
    buffer.Append(more.data(), uint32_t(more.size()));
    ASSERT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64), 0);
    EXPECT_EQ(Contents(buffer), front + more) << "the sync pair at the front begins a frame";
    EXPECT_TRUE(notify.drops.empty());

    const Bytes rest(BODY - more.size(), 'x');
    buffer.Append(rest.data(), uint32_t(rest.size()));
    comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64);
    ASSERT_FALSE(notify.drops.empty());
    EXPECT_EQ(notify.drops[0].nBytes, 3u) << "the bytes before the RTLOG frame go once it is whole";
    EXPECT_EQ(notify.drops[0].reason, FrameDropReason::Junk);
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST(FrameSearch, ALongBinaryFrameGoesOutInSlicesAndIsAnsweredAfterItsLastRecord) {
    std::mt19937 random(7);
    RecordingNotify notify;
    CQZRealtimeLogComm comm{&notify};
    CRecvBuffer buffer;
    CFrameBuffer reply;
    Bytes body;
    for (uint16_t i = 0; i < 200; ++i) {
        RecordFields f;
        f.nDeviceID = uint16_t(0x100 + i);
        body = body + Record(f);
    }
    const Bytes frame = GLogFrame(1, body);
    const Bytes next = GLogFrame(2, Records(random, 1, false));
    Load(buffer, frame + next);
    const uint32_t held = buffer.Size();

    for (size_t delivered : {64u, 128u, 192u}) {
        ASSERT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64), FRAME_SLICE_DELIVERED);
        EXPECT_EQ(notify.glogs.size(), delivered);
        EXPECT_EQ(reply.Size(), 0u);
        EXPECT_EQ(buffer.Size(), held) << "the frame stays until its last record is out";
        EXPECT_TRUE(buffer.Scan().framesPending);
    }
    ASSERT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64), 1);
    EXPECT_EQ(notify.glogs.size(), 200u);
    EXPECT_EQ(notify.glogs.back().nDeviceID, 0x100 + 199);
    const Bytes ack(reply.Data(), reply.Data() + reply.Size());
    ASSERT_EQ(ack.size(), 16u);
    EXPECT_EQ(ack[2], uint8_t(0x100 + 199)) << "the last record's device ID";
    EXPECT_EQ(ack[3], GLOG_KIND_ACK);
    EXPECT_EQ(Contents(buffer), next);

    // A frame that fits a slice goes whole; then nothing is left and the buffer says so.
    EXPECT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64), 1);
    EXPECT_EQ(notify.glogs.size(), 201u);
    EXPECT_EQ(comm.ProcessNextFrame(PeerAddress(), PEER_PORT, &buffer, reply, 64), 0);
    EXPECT_FALSE(buffer.Scan().framesPending);
}

}  // namespace

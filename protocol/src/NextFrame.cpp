// The next frame of a connection's buffer, across the four kinds. The recognisers each search for their own
// kind only; this scan decides which frame stands first, so that a whole frame is never dropped as the
// prefix of a later one, and which bytes can begin no frame at all.
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "WireBytes.h"

namespace {

enum FrameKind { FRAME_NONE, FRAME_GLOG, FRAME_RTLOG_V1, FRAME_RTLOG_V2, FRAME_RTLOG_V3 };

struct FrameScan {
    FrameKind kind;        // the kind of the whole frame to handle, or FRAME_NONE
    uint32_t nStart;       // where that frame begins
    uint32_t nKeepFrom;    // with no whole frame: the bytes before this offset can begin no frame
    uint32_t nOwnerStart;  // with no whole frame: where an incomplete RTLOG frame that owns the rest begins
    uint32_t nOwnerSize;   // and its announced size, header included; 0 when there is none
    uint32_t nTooLargeAt;  // the first header that announces more than MAX_FRAME_SIZE, or n
};

// Bytes kept at the end of a buffer with no frame start: a magic that is still arriving.
constexpr uint32_t MAGIC_TAIL = RTLOG_MAGIC_SIZE - 1;

// Whether a frame can begin at i: the sync pair, or the first two bytes of a magic ("RT"); at the last byte
// its first byte alone, whose second is still to come.
bool IsFrameMark(const uint8_t* data, uint32_t i, uint32_t n) {
    if (data[i] == GLOG_SYNC_FIRST)
        return i + 1 == n || data[i + 1] == GLOG_SYNC_SECOND;
    if (data[i] == uint8_t(RTLOG_MAGIC_V1[0]))
        return i + 1 == n || data[i + 1] == uint8_t(RTLOG_MAGIC_V1[1]);
    return false;
}

// Eight bytes from p as one word, the byte at p in its lowest eight bits.
uint64_t LoadWord(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t LOWS = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

// The first seven bytes of a magic, as LoadWord reads them, and the bits that hold them.
constexpr uint64_t MAGIC_MASK = 0x00FFFFFFFFFFFFFFull;
constexpr uint64_t MAGIC_WORD = uint64_t('R') | uint64_t('T') << 8 | uint64_t('L') << 16 |
                                uint64_t('O') << 24 | uint64_t('G') << 32 | uint64_t('0') << 40 |
                                uint64_t('0') << 48;

// The high bit of each byte of `word` that equals c, and no other bit (no borrow runs between bytes).
uint64_t BytesEqual(uint64_t word, uint8_t c) {
    const uint64_t x = word ^ (ONES * c);
    return ~(((x & LOWS) + LOWS) | x) & HIGHS;
}

// The possible frame starts of a buffer, in order. Eight offsets are ruled out at a time: an offset stays
// only where the sync pair or the "RTLOG00" of a magic stands, so that runs of sync bytes, 'R's or "RT"s
// that begin nothing cost one word test per eight bytes. Once the walk has met a header announcing more
// than MAX_FRAME_SIZE, a later one is junk like any other byte: with `skipLong` an offset whose header is
// all in and whose length field's top byte is not zero (2^24 bytes or more) is passed over too. And once
// the walk counts on an incomplete frame that is whole at `binaryBar`, a binary header behind it (after
// `barFrom`, the first frame start counted on) that is whole no sooner changes nothing: sync pairs whose
// header is all in and announces such a frame are passed over as well. One before it still begins a frame
// whose bytes are kept. Near the end of the buffer, where a header may still be arriving, offsets go one by
// one.
class FrameMarks {
  public:
    FrameMarks(const uint8_t* data, uint32_t n) : data(data), n(n) {}

    // The first offset from `from` on that may begin a frame, or n.
    uint32_t Next(uint32_t from, bool skipLong, uint64_t binaryBar, uint32_t barFrom) {
        if (from >= base && from - base < 8) {
            const uint64_t left = marks & (~0ull << (8 * (from - base)));
            if (left != 0)
                return base + uint32_t(std::countr_zero(left)) / 8;
            from = base + 8;
        }
        // A word's offsets have their whole header in: 16 bytes from the last of them, 19 for its loads.
        constexpr uint32_t REACH = 7 + GLOG_HEADER_SIZE;
        while (n >= REACH && from <= n - REACH) {
            const uint64_t w0 = LoadWord(data + from);
            // The cheap test first: no byte of either kind's first, nothing to look at.
            const uint64_t a = w0 ^ (ONES * GLOG_SYNC_FIRST);
            const uint64_t b = w0 ^ (ONES * uint8_t('R'));
            if ((((a - ONES) & ~a) | ((b - ONES) & ~b)) & HIGHS) {
                const uint64_t w1 = LoadWord(data + from + 1);
                const uint64_t inBounds =
                    skipLong ? BytesEqual(LoadWord(data + from + GLOG_LENGTH_OFFSET + 3), 0) : ~0ull;
                uint64_t found =
                    BytesEqual(w0, GLOG_SYNC_FIRST) & BytesEqual(w1, GLOG_SYNC_SECOND) & inBounds;
                // "RTL" for all eight offsets, then the rest of the magic (all but its digit) at each one
                // left.
                uint64_t magic = BytesEqual(w0, 'R') & BytesEqual(w1, 'T') & inBounds;
                if (magic != 0)
                    magic &= BytesEqual(LoadWord(data + from + 2), 'L');
                for (uint64_t left = magic; left != 0; left &= left - 1) {
                    const uint32_t k = uint32_t(std::countr_zero(left)) / 8;
                    if ((LoadWord(data + from + k) & MAGIC_MASK) != MAGIC_WORD)
                        magic &= ~(0x80ull << (8 * k));
                }
                found |= magic;
                for (uint64_t pairs = found & ~magic; binaryBar != NO_BAR && pairs != 0; pairs &= pairs - 1) {
                    const uint32_t k = uint32_t(std::countr_zero(pairs)) / 8;
                    const uint64_t size = GLOG_HEADER_SIZE + ReadLE32(data + from + k + GLOG_LENGTH_OFFSET);
                    // One announcing too much is still to be counted while none has been.
                    if (from + k > barFrom && from + k + size >= binaryBar &&
                        (skipLong || size <= MAX_FRAME_SIZE))
                        found &= ~(0x80ull << (8 * k));
                }
                if (found != 0) {
                    base = from;
                    marks = found;
                    return from + uint32_t(std::countr_zero(found)) / 8;
                }
            }
            from += 8;
        }
        base = NONE;
        for (; from < n; ++from) {
            if (IsFrameMark(data, from, n))
                return from;
        }
        return n;
    }

    static constexpr uint64_t NO_BAR = UINT64_MAX;

  private:
    static constexpr uint32_t NONE = UINT32_MAX;
    const uint8_t* data;
    uint32_t n;
    uint32_t base = NONE;  // the offset of the last word whose marks were found
    uint64_t marks = 0;    // its offsets that may begin a frame, as the high bits of their bytes
};

FrameKind MagicKind(const uint8_t* p) {
    if (std::memcmp(p, RTLOG_MAGIC_V1, 7) != 0)
        return FRAME_NONE;
    switch (p[7]) {
        case '1':
            return FRAME_RTLOG_V1;
        case '2':
            return FRAME_RTLOG_V2;
        case '3':
            return FRAME_RTLOG_V3;
        default:
            return FRAME_NONE;
    }
}

// Walks the possible frame starts in order. The first whole frame wins, unless an RTLOG frame with its
// header in stands before it and announces bytes that have not all arrived: those bytes are its own.
// A header that announces more than MAX_FRAME_SIZE marks no frame start.
//
// The walk goes on from where the buffer's notes say the last one stopped: the bytes before it are ruled
// out for good, or begin a frame whose end the notes hold. Only when one of those may be whole does it
// start at the front again, and then the frame it finds is consumed with every byte it went over. So each
// byte is looked at a bounded number of times, however the bytes arrive.
FrameScan ScanFrames(const uint8_t* data, uint32_t n, RecvScanState& notes) {
    constexpr uint32_t NONE = RecvScanState::NONE;
    if (notes.nearestEnd <= n || notes.scanned > n) {
        notes.scanned = 0;
        notes.firstStart = notes.nearestEnd = notes.tooLargeAt = NONE;
    }
    uint32_t firstStart = notes.firstStart;  // of frame starts whose header is in
    uint32_t nearestEnd = notes.nearestEnd;
    uint32_t earliest = std::min(firstStart, n);  // of every possible frame start
    uint32_t resumeAt = n;  // the first start that more bytes may still decide, or where an owner stands
    uint32_t ownerStart = n;
    uint32_t ownerSize = 0;
    uint32_t tooLarge =
        std::min(notes.tooLargeAt, n);  // the first header announcing more than MAX_FRAME_SIZE
    const auto whole = [&notes, &tooLarge](FrameKind kind, uint32_t i) -> FrameScan {
        notes.scanned = 0;  // the frame goes, and with it the bytes the notes are about
        notes.firstStart = notes.nearestEnd = notes.tooLargeAt = RecvScanState::NONE;
        return {kind, i, i, 0, 0, tooLarge};
    };
    FrameMarks marks(data, n);
    // Past the first header announcing too much, and binary headers whole no sooner than the nearest frame
    // counted on, the offsets that change nothing are skipped with the bytes that begin nothing.
    const auto next = [&](uint32_t from) {
        return marks.Next(from, tooLarge < n, firstStart != NONE ? nearestEnd : FrameMarks::NO_BAR,
                          firstStart);
    };
    for (uint32_t i = next(notes.scanned); i < n; i = next(i + 1)) {
        const uint32_t available = n - i;
        if (data[i] == 'R') {
            if (available < RTLOG_MAGIC_SIZE) {
                resumeAt = std::min(resumeAt, i);
                break;  // within the kept tail
            }
            const FrameKind kind = MagicKind(data + i);
            if (kind == FRAME_NONE)
                continue;
            if (available < RTLOG_HEADER_SIZE) {  // nothing after it can be whole either
                earliest = std::min(earliest, i);
                resumeAt = std::min(resumeAt, i);
                break;
            }
            const uint64_t size = uint64_t(RTLOG_HEADER_SIZE) + ReadLE32(data + i + RTLOG_MAGIC_SIZE);
            if (size > MAX_FRAME_SIZE) {
                tooLarge = std::min(tooLarge, i);
                continue;
            }
            if (size <= available)
                return whole(kind, i);
            earliest = std::min(earliest, i);
            firstStart = std::min(firstStart, i);
            nearestEnd = std::min(nearestEnd, uint32_t(i + size));
            resumeAt = std::min(resumeAt, i);  // it owns the rest of the buffer: the next walk starts here
            ownerStart = i;
            ownerSize = uint32_t(size);
            break;
        }
        if (available < 2) {
            resumeAt = std::min(resumeAt, i);  // its second byte is still to come
            continue;
        }
        if (data[i + 1] != GLOG_SYNC_SECOND)
            continue;
        if (available < GLOG_HEADER_SIZE) {
            earliest = std::min(earliest, i);
            resumeAt = std::min(resumeAt, i);
            continue;
        }
        const uint64_t size = uint64_t(GLOG_HEADER_SIZE) + ReadLE32(data + i + GLOG_LENGTH_OFFSET);
        if (size > MAX_FRAME_SIZE) {
            tooLarge = std::min(tooLarge, i);
            continue;
        }
        if (size <= available)
            return whole(FRAME_GLOG, i);
        // Incomplete, but it owns nothing: later frames are looked at.
        earliest = std::min(earliest, i);
        firstStart = std::min(firstStart, i);
        nearestEnd = std::min(nearestEnd, uint32_t(i + size));
    }
    notes.scanned = resumeAt;
    notes.firstStart = firstStart;
    notes.nearestEnd = nearestEnd;
    notes.tooLargeAt = tooLarge < resumeAt ? tooLarge : NONE;  // one at or after it is met again
    const uint32_t tail = n > MAGIC_TAIL ? n - MAGIC_TAIL : 0;
    return {FRAME_NONE, n, std::min(earliest, tail), ownerStart, ownerSize, tooLarge};
}

// What the bytes before `end` were, when they are dropped.
FrameDropReason DroppedBytes(const FrameScan& scan, uint32_t end) {
    return scan.nTooLargeAt < end ? FrameDropReason::FrameTooLarge : FrameDropReason::Junk;
}

}  // namespace

int CQZRealtimeLogComm::ProcessNextFrame(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer,
                                         CFrameBuffer& reply, uint32_t nRecordLimit) {
    reply.Free();
    if (pRecvBuffer == nullptr)
        return 0;
    // Every handled frame is answered with at least 16 zero bytes; without them nothing is touched.
    if (reply.Allocate(GLOG_REPLY_SIZE) == nullptr)
        return 0;

    RecvScanState& notes = pRecvBuffer->Scan();
    const FrameScan scan = ScanFrames(pRecvBuffer->Data(), pRecvBuffer->Size(), notes);
    if (scan.kind == FRAME_NONE) {
        if (scan.nKeepFrom != 0)
            ReportDrop(FormatIPv4(nPeerAddress), nPeerPort, DroppedBytes(scan, scan.nKeepFrom),
                       scan.nKeepFrom);
        pRecvBuffer->Consume(scan.nKeepFrom);
        notes.framesPending = false;
        // An owning RTLOG frame at the front gets its whole size at once, not by doubling as its bytes
        // arrive. A binary header owns nothing and reserves nothing: two junk bytes could claim 16 MiB.
        // When the block cannot be had the buffer is as it was and grows with its bytes instead.
        if (scan.nOwnerSize != 0 && scan.nOwnerStart == scan.nKeepFrom)
            pRecvBuffer->Reserve(scan.nOwnerSize);
        reply.Free();
        return 0;
    }
    // With the frame at the front, its recogniser's own search finds exactly this frame.
    if (scan.nStart != 0)
        ReportDrop(FormatIPv4(nPeerAddress), nPeerPort, DroppedBytes(scan, scan.nStart), scan.nStart);
    pRecvBuffer->Consume(scan.nStart);
    int handled = 0;
    switch (scan.kind) {
        case FRAME_GLOG:
            handled = ProcessGLogFrameInSlices(nPeerAddress, nPeerPort, pRecvBuffer, reply, nRecordLimit);
            break;
        case FRAME_RTLOG_V1:
            handled = ProcessRtLogFrameV1(nPeerAddress, nPeerPort, pRecvBuffer);
            break;
        case FRAME_RTLOG_V2:
            handled = ProcessRtLogFrameV2(nPeerAddress, nPeerPort, pRecvBuffer);
            break;
        case FRAME_RTLOG_V3:
            handled = ProcessRtLogFrameV3(nPeerAddress, nPeerPort, pRecvBuffer);
            break;
        case FRAME_NONE:
            break;
    }
    if (handled == 1) {
        pRecvBuffer->CountFrame();
    } else {
        reply.Free();
    }
    // Another whole frame may follow (the smallest is an RTLOG header with no body), or this one's next
    // slice: the connection is to be served again without new bytes.
    notes.framesPending =
        handled == FRAME_SLICE_DELIVERED || (handled == 1 && pRecvBuffer->Size() >= RTLOG_HEADER_SIZE);
    return handled;
}

void CQZRealtimeLogComm::ReportDrop(const std::string& strClientIP, uint16_t nClientPort,
                                    FrameDropReason reason, uint64_t nBytes) {
    if (m_pNotify == nullptr || nBytes == 0)
        return;
    FrameDropRecord record;
    record.strClientIP = strClientIP;
    record.nClientPort = nClientPort;
    record.reason = reason;
    record.nBytes = nBytes > UINT32_MAX ? UINT32_MAX : uint32_t(nBytes);
    m_pNotify->OnFrameDropped(std::move(record));
}

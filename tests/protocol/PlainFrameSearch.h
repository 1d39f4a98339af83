// A frame search that knows nothing: it keeps no notes, skips nothing and looks at every offset of the
// buffer from the front, one by one, by the rules of which frame stands first. The next-frame operation,
// however it gets there, must come to what this one says.
#pragma once

#include <protocol/FrameFormat.h>
#include <protocol/NotifyQZRealtimeLogComm.h>

#include <cstdint>
#include <cstring>

struct PlainScan {
    bool found = false;  // a whole frame begins at `start`
    uint32_t start = 0;
    uint32_t keepFrom = 0;             // with none: the bytes before this offset begin no frame
    uint32_t tooLargeAt = UINT32_MAX;  // the first header the search met that announces too much

    // What dropping the bytes before `end` is to be reported as.
    FrameDropReason DropReason(uint32_t end) const {
        return tooLargeAt < end ? FrameDropReason::FrameTooLarge : FrameDropReason::Junk;
    }
};

inline uint64_t PlainFrameSize(const uint8_t* p, uint32_t headerSize, uint32_t lengthAt) {
    return uint64_t(headerSize) + (uint32_t(p[lengthAt]) | uint32_t(p[lengthAt + 1]) << 8 |
                                   uint32_t(p[lengthAt + 2]) << 16 | uint32_t(p[lengthAt + 3]) << 24);
}

inline PlainScan PlainFrameSearch(const uint8_t* d, uint32_t n) {
    uint32_t earliest = n;  // of the frame starts that more bytes may make whole
    uint32_t tooLarge = UINT32_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t available = n - i;
        if (d[i] == 'R' && (available == 1 || d[i + 1] == 'T')) {
            if (available < RTLOG_MAGIC_SIZE)
                break;  // a magic may be arriving: the tail is kept anyway
            if (std::memcmp(d + i, "RTLOG00", 7) != 0 || d[i + 7] < '1' || d[i + 7] > '3')
                continue;
            if (available < RTLOG_HEADER_SIZE) {
                earliest = earliest < i ? earliest : i;
                break;
            }
            const uint64_t size = PlainFrameSize(d + i, RTLOG_HEADER_SIZE, RTLOG_MAGIC_SIZE);
            if (size > MAX_FRAME_SIZE) {
                tooLarge = tooLarge < i ? tooLarge : i;
                continue;
            }
            if (size <= available)
                return {true, i, i, tooLarge};
            earliest = earliest < i ? earliest : i;
            break;  // an RTLOG frame owns the bytes after its header
        }
        if (d[i] != GLOG_SYNC_FIRST || available < 2 || d[i + 1] != GLOG_SYNC_SECOND)
            continue;
        if (available < GLOG_HEADER_SIZE) {
            earliest = earliest < i ? earliest : i;
            continue;
        }
        const uint64_t size = PlainFrameSize(d + i, GLOG_HEADER_SIZE, GLOG_LENGTH_OFFSET);
        if (size > MAX_FRAME_SIZE) {
            tooLarge = tooLarge < i ? tooLarge : i;
            continue;
        }
        if (size <= available)
            return {true, i, i, tooLarge};
        earliest = earliest < i ? earliest : i;  // a binary header owns nothing: later frames count
    }
    const uint32_t tail = n > RTLOG_MAGIC_SIZE - 1 ? n - (RTLOG_MAGIC_SIZE - 1) : 0;
    return {false, n, earliest < tail ? earliest : tail, tooLarge};
}

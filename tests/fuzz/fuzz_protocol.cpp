// Arbitrary bytes, cut into arbitrary chunks, through the next-frame operation as the receive loop uses it,
// then through every recogniser and decoder on its own. Input: byte 0 chooses the chunking, the rest is
// what a device sends.
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../protocol/PlainFrameSearch.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_protocol: %s\n", what);
        std::abort();
    }
}

bool IsUpperHex(const std::string& text) {
    if (text.size() % 2 != 0)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Checks what the contract promises of every record and counts them.
class CheckingNotify : public INotifyQZRealtimeLogComm {
  public:
    void OnGLogData(GLogRecord record) override {
        Require(record.strRootIP == peerText, "general log with another root address");
        Require(record.strSerialNo.size() <= 32, "serial number longer than its field");
        Require(record.nDevicePort >= 0 && record.nDevicePort <= 65535, "device port out of range");
        Require(record.nDeviceID >= 0 && record.nDeviceID <= 65535, "device ID out of range");
        ++count;
    }
    void OnGLogText(TextLogRecord record) override {
        const std::string& t = record.strLogText;
        Require(record.strClientIP == peerText, "text log with another address");
        Require(t.size() >= 2 && t.size() <= 255 && t.front() == '{' && t.back() == '}',
                "text log is no object");
        ++count;
    }
    void OnGLogTextAndImage(TextImageLogRecord record) override { CheckImage(record); }
    void OnGLogTextOnDoorOpen(TextImageLogRecord record) override { CheckImage(record); }
    void OnFrameDropped(FrameDropRecord record) override { drops.push_back(record); }

    std::string peerText;
    size_t count = 0;
    std::vector<FrameDropRecord> drops;

  private:
    void CheckImage(const TextImageLogRecord& record) {
        Require(record.strClientIP == peerText, "text-and-image log with another address");
        Require(record.strLogText.size() <= RTLOG_MAX_TEXT_SIZE, "text longer than allowed");
        Require(record.strLogImage.size() <= 2 * size_t(RTLOG_MAX_IMAGE_SIZE), "image longer than allowed");
        Require(IsUpperHex(record.strLogImage), "image is no upper-case hexadecimal");
        ++count;
    }
};

uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// After a call that handled nothing, the buffer holds at most the 7 bytes that may begin a magic, or it
// begins at a frame start whose announced size is within bounds and has not all arrived.
void CheckBufferAfterNoFrame(const CRecvBuffer& buffer) {
    const uint32_t n = buffer.Size();
    Require(n < MAX_FRAME_SIZE, "buffer grew past the largest frame");
    if (n <= 7)
        return;
    const uint8_t* d = buffer.Data();
    if (d[0] == GLOG_SYNC_FIRST && d[1] == GLOG_SYNC_SECOND) {
        if (n >= GLOG_HEADER_SIZE) {
            const uint64_t size = uint64_t(GLOG_HEADER_SIZE) + ReadLE32(d + GLOG_LENGTH_OFFSET);
            Require(size <= MAX_FRAME_SIZE && size > n, "kept a binary header that is junk or whole");
        }
        return;
    }
    Require(std::memcmp(d, "RTLOG00", 7) == 0 && d[7] >= '1' && d[7] <= '3',
            "kept bytes that begin no frame");
    if (n >= RTLOG_HEADER_SIZE) {
        const uint64_t size = uint64_t(RTLOG_HEADER_SIZE) + ReadLE32(d + RTLOG_MAGIC_SIZE);
        Require(size <= MAX_FRAME_SIZE && size > n, "kept an RTLOG header that is junk or whole");
    }
}

// The search's notes stay within the buffer: where it goes on, the earliest frame start it counts on and
// the size at which that frame is whole, which after a call that found no frame has not been reached.
void CheckNotes(const CRecvBuffer& buffer, bool foundNone) {
    const RecvScanState& notes = buffer.Scan();
    const uint32_t n = buffer.Size();
    Require(notes.scanned <= n, "the search goes on past the bytes held");
    Require(notes.tooLargeAt == RecvScanState::NONE || notes.tooLargeAt < notes.scanned,
            "a header announcing too much noted where the search has not been");
    if (notes.firstStart != RecvScanState::NONE) {
        Require(notes.firstStart < n, "a frame start past the bytes");
        Require(notes.nearestEnd != RecvScanState::NONE, "a frame start without its end");
        Require(uint64_t(notes.nearestEnd) <= uint64_t(notes.firstStart) + MAX_FRAME_SIZE,
                "a frame end past the largest frame");
    }
    if (foundNone) {
        Require(notes.nearestEnd == RecvScanState::NONE || notes.nearestEnd > n,
                "a whole frame left unfound");
        Require(!notes.framesPending, "frames said to be left after none was found");
    }
    Require(notes.frameDelivered == 0 || notes.frameSize <= n, "a frame under way that is not held");
}

// What one pass made of the bytes: every reply in order and how many logs were delivered.
struct PassResult {
    std::string replies;
    size_t logs = 0;
};

// recordLimit 0 handles every frame whole; otherwise long binary frames go in slices.
PassResult FeedInChunks(CQZRealtimeLogComm& comm, CheckingNotify& notify, uint32_t peer, uint8_t mode,
                        const uint8_t* data, size_t size, uint32_t recordLimit) {
    const size_t logsBefore = notify.count;
    PassResult pass;
    CRecvBuffer buffer;
    CFrameBuffer reply;
    uint32_t state = 0x9E3779B9u ^ (uint32_t(mode) << 16) ^ uint32_t(size);
    const uint32_t largest = 1u << (mode % 13);
    size_t at = 0;
    while (at < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        size_t n = 1 + state % largest;
        if (n > size - at)
            n = size - at;
        Require(buffer.Append(data + at, uint32_t(n)), "append failed");
        at += n;
        for (;;) {
            const uint32_t before = buffer.Size();
            const size_t logs = notify.count;
            const size_t drops = notify.drops.size();
            // What a search of every offset from the front comes to, which the one that goes on from its
            // notes and skips what it has ruled out must come to as well.
            const PlainScan plain = PlainFrameSearch(buffer.Data(), before);
            const int result = comm.ProcessNextFrame(peer, 4370, &buffer, reply, recordLimit);
            CheckNotes(buffer, result == 0);
            if (plain.found && plain.start != 0) {
                Require(notify.drops.size() > drops && notify.drops[drops].nBytes == plain.start,
                        "the bytes before the first frame not dropped as such");
                Require(notify.drops[drops].reason == plain.DropReason(plain.start),
                        "the bytes before the first frame dropped for another reason");
            }
            if (result == 0) {
                Require(!plain.found, "a whole frame left unfound");
                Require(before - buffer.Size() == plain.keepFrom, "other bytes dropped than begin no frame");
                Require(notify.drops.size() == drops + (plain.keepFrom != 0 ? 1 : 0), "a drop not reported");
                Require(plain.keepFrom == 0 || notify.drops[drops].reason == plain.DropReason(plain.keepFrom),
                        "bytes that begin no frame dropped for another reason");
                Require(reply.Size() == 0, "a reply with no frame handled");
                CheckBufferAfterNoFrame(buffer);
                break;
            }
            Require(plain.found, "a frame found where there is none");
            if (result == FRAME_SLICE_DELIVERED) {
                Require(recordLimit != 0, "a slice when frames go whole");
                Require(reply.Size() == 0 && buffer.Size() <= before && buffer.Size() >= GLOG_HEADER_SIZE,
                        "a slice answered, or its frame consumed");
                Require(notify.count > logs && notify.count - logs <= recordLimit,
                        "a slice of the wrong size");
                continue;
            }
            Require(result == 1, "result other than 0, 1 and a slice");
            Require(reply.Size() == GLOG_REPLY_SIZE, "handled frame without its 16-byte reply");
            Require(buffer.Size() < before, "handled frame consumed nothing");
            pass.replies.append(reinterpret_cast<const char*>(reply.Data()), reply.Size());
        }
    }
    pass.logs = notify.count - logsBefore;
    return pass;
}

typedef int (CQZRealtimeLogComm::*RtLogRecogniser)(uint32_t, uint16_t, CRecvBuffer*);

// A recogniser either leaves the buffer as it was or consumes something.
void RecogniseOnce(CQZRealtimeLogComm& comm, uint32_t peer, const uint8_t* data, size_t size,
                   RtLogRecogniser recognise) {
    CRecvBuffer buffer;
    buffer.Append(data, uint32_t(size));
    CFrameBuffer reply;
    const int result = recognise ? (comm.*recognise)(peer, 4370, &buffer)
                                 : comm.ProcessGLogFrame(peer, 4370, &buffer, reply);
    if (result == 0) {
        Require(buffer.Size() == size && (size == 0 || std::memcmp(buffer.Data(), data, size) == 0),
                "declining recogniser changed the buffer");
    } else {
        Require(result == 1 && buffer.Size() < size, "recogniser handled without consuming");
    }
}

// A reply built from any text is a frame that its own kind's recogniser reads whole.
void BuildReplies(CQZRealtimeLogComm& comm, uint32_t peer, const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    typedef int (CQZRealtimeLogComm::*Builder)(const char*, CFrameBuffer&);
    const Builder builders[] = {&CQZRealtimeLogComm::MakeRtLogResponseV1,
                                &CQZRealtimeLogComm::MakeRtLogResponseV2,
                                &CQZRealtimeLogComm::MakeRtLogResponseV3};
    const RtLogRecogniser recognisers[] = {&CQZRealtimeLogComm::ProcessRtLogFrameV1,
                                           &CQZRealtimeLogComm::ProcessRtLogFrameV2,
                                           &CQZRealtimeLogComm::ProcessRtLogFrameV3};
    for (int k = 0; k < 3; ++k) {
        CFrameBuffer frame;
        const int result = (comm.*builders[k])(text.c_str(), frame);
        if (std::strlen(text.c_str()) == 0) {
            Require(result == 0 && frame.Size() == 0, "reply built from an empty text");
            continue;
        }
        Require(result == 1, "reply not built");
        CRecvBuffer buffer;
        buffer.Append(frame.Data(), frame.Size());
        Require((comm.*recognisers[k])(peer, 4370, &buffer) == 1 && buffer.Size() == 0,
                "reply is no whole frame");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const uint32_t peer = 0x0A01A8C0;  // 192.168.1.10 on a little-endian host
    CheckingNotify notify;
    notify.peerText = FormatIPv4(peer);
    CQZRealtimeLogComm comm(&notify);

    // Slices deliver the same logs and answer the same frames as frames handled whole.
    const PassResult whole = FeedInChunks(comm, notify, peer, mode, data, size, 0);
    const PassResult sliced = FeedInChunks(comm, notify, peer, mode, data, size, 1 + (mode >> 3));
    Require(whole.logs == sliced.logs, "slices delivered other logs");
    Require(whole.replies == sliced.replies, "slices answered otherwise");

    RecogniseOnce(comm, peer, data, size, nullptr);
    RecogniseOnce(comm, peer, data, size, &CQZRealtimeLogComm::ProcessRtLogFrameV1);
    RecogniseOnce(comm, peer, data, size, &CQZRealtimeLogComm::ProcessRtLogFrameV2);
    RecogniseOnce(comm, peer, data, size, &CQZRealtimeLogComm::ProcessRtLogFrameV3);

    // The decoders over the raw bytes as a body, each on a copy of exactly that many bytes.
    uint8_t* body = static_cast<uint8_t*>(std::malloc(size + 1));
    Require(body != nullptr, "out of memory");
    std::memcpy(body, data, size);
    comm.DecodeRtLogMessageV1(body, uint32_t(size), notify.peerText, 4370);
    comm.DecodeRtLogMessageV2(body, uint32_t(size), notify.peerText, 4370);
    comm.DecodeRtLogMessageV3(body, uint32_t(size), notify.peerText, 4370);
    if (size >= GLOG_HEADER_SIZE) {
        uint32_t deviceID = peer;
        comm.DecodeGLogRecords(body, int32_t((size - GLOG_HEADER_SIZE) / GLOG_RECORD_SIZE), notify.peerText,
                               deviceID);
    }
    std::free(body);

    BuildReplies(comm, peer, data, size);
    return 0;
}

// RTLOG framing: the three recognisers and the three reply builders.
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <cstring>

#include "WireBytes.h"

namespace {

// The first offset at which the 8-byte magic stands, or n.
uint32_t FindMagic(const uint8_t* data, uint32_t n, const char* pMagic) {
    // Below 8 bytes the unsigned subtraction that follows would wrap to a huge offset.
    if (n < RTLOG_MAGIC_SIZE)
        return n;
    // The last offset that still leaves room for a whole magic: with n = 20 it is 12.
    const uint32_t last = n - RTLOG_MAGIC_SIZE;
    uint32_t i = 0;
    while (i <= last) {
        // The search looks at offsets i to last and no further, so the compare after a hit stays
        // inside the n bytes.
        const void* hit = std::memchr(data + i, pMagic[0], last - i + 1);
        if (hit == nullptr)
            break;
        i = uint32_t(static_cast<const uint8_t*>(hit) - data);
        if (std::memcmp(data + i, pMagic, RTLOG_MAGIC_SIZE) == 0)
            return i;
        // The first byte matched but the magic did not, so the search resumes one byte further on.
        ++i;
    }
    return n;
}

}  // namespace

// Takes at most one frame per call: 1 when a frame was decoded and consumed, 0 when there is no
// buffer, no magic or not yet the whole frame. On 0 the buffer is left as it was, so the same
// bytes are looked at again next time.
int CQZRealtimeLogComm::ProcessRtLogFrame(const char* pMagic, RtLogDecoder decoder, uint32_t nPeerAddress,
                                          uint16_t nPeerPort, CRecvBuffer* pRecvBuffer) {
    if (pRecvBuffer == nullptr)
        return 0;
    const uint32_t n = pRecvBuffer->Size();
    if (n < RTLOG_MAGIC_SIZE)
        return 0;
    const uint8_t* data = pRecvBuffer->Data();
    // Only the first magic is tried: while its frame is incomplete, a later copy waits.
    const uint32_t i = FindMagic(data, n, pMagic);
    if (i == n || n - i < RTLOG_HEADER_SIZE)
        return 0;
    const uint32_t bodyLength = ReadLE32(data + i + RTLOG_MAGIC_SIZE);
    // Summed in 64 bits because the length comes from the wire: 0xFFFFFFFF added in 32 bits would
    // wrap to one less than the header's end and pass for a complete frame.
    const uint64_t end = uint64_t(i) + RTLOG_HEADER_SIZE + bodyLength;
    if (end > n)
        return 0;
    (this->*decoder)(data + i + RTLOG_HEADER_SIZE, bodyLength, FormatIPv4(nPeerAddress), nPeerPort);
    // Consumed after the decoder has run, since the body pointer leads into this buffer. The count
    // starts at the buffer's beginning, so bytes ahead of the magic go with the frame, and so does
    // a body the decoder rejected.
    pRecvBuffer->Consume(uint32_t(end));
    return 1;
}

int CQZRealtimeLogComm::ProcessRtLogFrameV1(uint32_t nPeerAddress, uint16_t nPeerPort,
                                            CRecvBuffer* pRecvBuffer) {
    return ProcessRtLogFrame(RTLOG_MAGIC_V1, &CQZRealtimeLogComm::DecodeRtLogMessageV1, nPeerAddress,
                             nPeerPort, pRecvBuffer);
}

int CQZRealtimeLogComm::ProcessRtLogFrameV2(uint32_t nPeerAddress, uint16_t nPeerPort,
                                            CRecvBuffer* pRecvBuffer) {
    return ProcessRtLogFrame(RTLOG_MAGIC_V2, &CQZRealtimeLogComm::DecodeRtLogMessageV2, nPeerAddress,
                             nPeerPort, pRecvBuffer);
}

int CQZRealtimeLogComm::ProcessRtLogFrameV3(uint32_t nPeerAddress, uint16_t nPeerPort,
                                            CRecvBuffer* pRecvBuffer) {
    return ProcessRtLogFrame(RTLOG_MAGIC_V3, &CQZRealtimeLogComm::DecodeRtLogMessageV3, nPeerAddress,
                             nPeerPort, pRecvBuffer);
}

// Returns 1 with the frame built, or 0 for a null or empty text. The old frame is freed first, so
// an early return does not leave an earlier reply in it.
int CQZRealtimeLogComm::MakeRtLogResponse(const char* pMagic, bool bTextLengthField, const char* pText,
                                          CFrameBuffer& frame) {
    frame.Free();
    // With the text length field a reply too large or without memory gives -2; without the field
    // it gives 0, the same as no text.
    const int failed = bTextLengthField ? -2 : 0;
    if (pText == nullptr)
        return 0;
    const size_t n = std::strlen(pText);
    if (n == 0)
        return 0;
    // Header, optional text length, text and its terminating zero.
    const size_t textOffset = RTLOG_HEADER_SIZE + (bTextLengthField ? 4 : 0);
    const uint64_t size = uint64_t(textOffset) + n + 1;
    if (size > UINT32_MAX)
        return failed;
    uint8_t* block = frame.Allocate(uint32_t(size));
    if (block == nullptr)
        return failed;
    std::memcpy(block, pMagic, RTLOG_MAGIC_SIZE);
    // The length counts what follows the header: for "abc" that is 4 without the text length field
    // and 8 with it.
    WriteLE32(block + RTLOG_MAGIC_SIZE, uint32_t(size - RTLOG_HEADER_SIZE));
    if (bTextLengthField)
        WriteLE32(block + RTLOG_HEADER_SIZE, uint32_t(n + 1));
    std::memcpy(block + textOffset, pText, n);
    return 1;
}

int CQZRealtimeLogComm::MakeRtLogResponseV1(const char* pText, CFrameBuffer& frame) {
    return MakeRtLogResponse(RTLOG_MAGIC_V1, false, pText, frame);
}

int CQZRealtimeLogComm::MakeRtLogResponseV2(const char* pText, CFrameBuffer& frame) {
    return MakeRtLogResponse(RTLOG_MAGIC_V2, true, pText, frame);
}

int CQZRealtimeLogComm::MakeRtLogResponseV3(const char* pText, CFrameBuffer& frame) {
    return MakeRtLogResponse(RTLOG_MAGIC_V3, true, pText, frame);
}

// The real-time log protocol handler of one receive loop: recognises the frames in a connection's
// accumulated bytes, decodes them and hands every log to the control's INotifyQZRealtimeLogComm; builds
// the greeting, the acknowledgement and the reply frames. It holds nothing but the notification pointer,
// so instances share nothing and every operation works on its arguments.
#pragma once

#include <net/RecvBuffer.h>
#include <protocol/FrameBuffer.h>
#include <protocol/NotifyQZRealtimeLogComm.h>

#include <cstdint>
#include <string>

// What ProcessNextFrame answers when it delivered the next records of a long binary frame but not yet all.
constexpr int FRAME_SLICE_DELIVERED = 2;

class CQZRealtimeLogComm {
  public:
    // pNotify is not owned; with null every decoder delivers nothing (frames are still consumed).
    explicit CQZRealtimeLogComm(INotifyQZRealtimeLogComm* pNotify = nullptr) : m_pNotify(pNotify) {}
    virtual ~CQZRealtimeLogComm() = default;
    CQZRealtimeLogComm(const CQZRealtimeLogComm&) = delete;
    CQZRealtimeLogComm& operator=(const CQZRealtimeLogComm&) = delete;

    // The one operation the receive loop needs after every read: handles the next frame of the buffer and
    // says what to send for it. nPeerAddress is the connection's IPv4 address in network byte order,
    // nPeerPort its port in host order. Call it repeatedly until it returns 0.
    //
    // Returns 1 when one frame was handled: its logs have been delivered (each notification has returned),
    // it has been removed from the buffer together with every byte before it, and the reply holds the 16
    // bytes to send to that connection:
    //   - a binary frame whose mode field is 1 or 2: the acknowledgement 55 AA <device id> 40 ...;
    //   - any other binary frame (also one with mode 0 or a body shorter than one record, which is consumed
    //     and ignored), and any RTLOG001, RTLOG002 or RTLOG003 frame: 16 zero bytes.
    // Returns 0 when no frame is whole (or the 16-byte reply block cannot be had); the reply is then empty
    // and nothing is to be sent.
    //
    // With nRecordLimit, a binary frame of more records than that is delivered in slices of at most that
    // many, one slice per call: the calls return FRAME_SLICE_DELIVERED with nothing to send, and the frame
    // stays at the front of the buffer until the call that delivers its last records consumes it and
    // returns 1 with its acknowledgement. A receive loop that makes one call per turn thus lets other
    // connections have theirs in between; a frame is never acknowledged before all its records are out.
    // Without it (0) every frame is handled whole in one call.
    //
    // After each call the buffer says whether to serve it again without new bytes: its scan notes'
    // framesPending is set after FRAME_SLICE_DELIVERED, and after 1 unless what is left is too short for a
    // frame; it is cleared after 0. The scan notes also keep
    // where the search for a frame start stopped, so that bytes ruled out are not looked at again.
    //
    // Which frame: of the frames whose bytes are all in the buffer, the one that begins first. An RTLOG
    // frame whose 12-byte header is in owns the bytes it announces until it is whole: no sync pair or
    // magic inside them counts. A binary header owns nothing. A header that announces a frame longer than
    // MAX_FRAME_SIZE is not a frame. On 0 the bytes before the earliest possible frame start are dropped
    // (with no start at all, all but the last 7), so that after 0 the buffer holds fewer than
    // MAX_FRAME_SIZE bytes; nothing that could still become a frame is dropped. When an incomplete RTLOG
    // frame with its header in is then at the front, the buffer's capacity is raised to its announced size
    // at once (if that memory can be had), so that a photo arriving in pieces is not copied as it grows.
    int ProcessNextFrame(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer,
                         CFrameBuffer& reply, uint32_t nRecordLimit = 0);

    // The 17-byte greeting of a new connection; 1, or 0 with the buffer empty when it cannot be had.
    int MakeGLogGreeting(CFrameBuffer& reply);

    // The binary recogniser: replaces the reply by 16 zero bytes (0 at once if they cannot be had), then
    // examines the first sync pair of the buffer only. When it begins a whole frame, delivers its records,
    // consumes it with the bytes before it, writes the acknowledgement when the mode field is 1 or 2 and
    // returns 1; a whole frame with mode 0 or no whole record is consumed and ignored. Else 0, buffer
    // untouched.
    int ProcessGLogFrame(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer,
                         CFrameBuffer& reply);
    // Delivers the nCount 52-byte records that follow the 16-byte header at pFrame, stopping at the first of
    // a type other than 1, 4 and 6; leaves in nDeviceID the device ID of the last record delivered.
    // Returns the number of records delivered.
    int32_t DecodeGLogRecords(const uint8_t* pFrame, int32_t nCount, const std::string& strRootIP,
                              uint32_t& nDeviceID);

    // The RTLOG recognisers: find the first magic of their kind; when it begins a whole frame, decode its
    // body, consume it with every byte before it and return 1 whatever the decoder made of it. Else 0,
    // buffer untouched.
    int ProcessRtLogFrameV1(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer);
    int ProcessRtLogFrameV2(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer);
    int ProcessRtLogFrameV3(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer);

    // Reply frames carrying one zero-terminated text. 1 with the frame in the (empty) buffer; 0 for a null
    // or empty text; for a block that cannot be had 0 (RTLOG001) or -2 (RTLOG002, RTLOG003).
    int MakeRtLogResponseV1(const char* pText, CFrameBuffer& frame);
    int MakeRtLogResponseV2(const char* pText, CFrameBuffer& frame);
    int MakeRtLogResponseV3(const char* pText, CFrameBuffer& frame);

    // Message decoders over a body read in place: V1 a JSON text-log message (one OnGLogText per entry),
    // V2 and V3 a text with an optional image (one OnGLogTextAndImage or OnGLogTextOnDoorOpen). A body
    // that breaks the message's rules delivers nothing.
    void DecodeRtLogMessageV1(const uint8_t* pBody, uint32_t nBodyLength, std::string strClientIP,
                              uint16_t nClientPort);
    void DecodeRtLogMessageV2(const uint8_t* pBody, uint32_t nBodyLength, std::string strClientIP,
                              uint16_t nClientPort);
    void DecodeRtLogMessageV3(const uint8_t* pBody, uint32_t nBodyLength, std::string strClientIP,
                              uint16_t nClientPort);

  private:
    // Tells the control of dropped bytes (nothing without a notification pointer or bytes).
    void ReportDrop(const std::string& strClientIP, uint16_t nClientPort, FrameDropReason reason,
                    uint64_t nBytes);
    // Delivers records nFirst to nFirst + nCount - 1 of the frame at pFrame; the number delivered, fewer
    // than nCount when an unknown layout ended the frame's delivery (0 when there is no one to deliver to).
    uint32_t DecodeGLogRecordRange(const uint8_t* pFrame, uint32_t nFirst, uint32_t nCount,
                                   const std::string& strRootIP, uint32_t& nDeviceID);
    // ProcessNextFrame's way with the whole binary frame at the front of the buffer.
    int ProcessGLogFrameInSlices(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer,
                                 CFrameBuffer& reply, uint32_t nRecordLimit);
    typedef void (CQZRealtimeLogComm::*RtLogDecoder)(const uint8_t*, uint32_t, std::string, uint16_t);
    int ProcessRtLogFrame(const char* pMagic, RtLogDecoder decoder, uint32_t nPeerAddress, uint16_t nPeerPort,
                          CRecvBuffer* pRecvBuffer);
    void DecodeTextImageMessage(const uint8_t* pBody, uint32_t nBodyLength, std::string strClientIP,
                                uint16_t nClientPort, bool bDoorOpen);
    int MakeRtLogResponse(const char* pMagic, bool bTextLengthField, const char* pText, CFrameBuffer& frame);

    INotifyQZRealtimeLogComm* m_pNotify;
};

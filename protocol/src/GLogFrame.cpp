// Binary general-log frames: greeting, recogniser, record decoder and acknowledgement.
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <algorithm>
#include <cstring>

#include "WireBytes.h"

namespace {

// The fields of one record, whatever its layout.
struct GLogFields {
    uint32_t nVerifyMode;
    uint32_t nInOutMode;
    uint32_t nEnrollNumber;
    uint16_t wYear, wMonth, wDay, wHour, wMinute, wSecond;
    uint16_t wDeviceID;
    uint16_t wDevicePort;
    uint32_t nDeviceAddress;
    const uint8_t* pSerialNo;
    uint32_t nSerialNoSize;
};

// Type 6 carries a verify code that maps onto the verify modes of the other layouts.
uint32_t MapVerifyCode(uint32_t nCode) {
    for (const GLogVerifyCode& entry : GLOG_VERIFY_CODES) {
        if (entry.nCode == nCode)
            return entry.nMode;
    }
    return nCode;
}

// Year and month in one word, day, hour and minute in the next.
void ReadDateWords(const uint8_t* p, GLogFields& f) {
    const uint16_t date = ReadLE16(p);
    const uint16_t time = ReadLE16(p + 2);
    f.wYear = date & 0x0FFF;
    f.wMonth = date >> 12;
    f.wDay = time & 0x1F;
    f.wHour = (time >> 5) & 0x1F;
    f.wMinute = time >> 10;
}

// Types 1 and 4: modes and second in bytes 0 to 3, then enrolment number, date, device, serial number.
void ReadLayout1Or4(const uint8_t* rec, GLogFields& f) {
    if (rec[0] == 1) {
        f.nVerifyMode = rec[1] & 0x3F;
        f.nInOutMode = rec[1] >> 6;
        f.wSecond = rec[3];
    } else {
        const uint32_t d = ReadLE32(rec);
        f.nVerifyMode = (d >> 8) & 0x3F;
        f.nInOutMode = (d >> 14) & 0x1F;
        f.wSecond = uint16_t(d >> 24);
    }
    f.nEnrollNumber = ReadLE32(rec + 4);
    ReadDateWords(rec + 8, f);
    f.wDeviceID = ReadLE16(rec + 12);
    f.wDevicePort = ReadLE16(rec + 14);
    f.nDeviceAddress = ReadLE32(rec + 16);
    f.pSerialNo = rec + 20;
    f.nSerialNoSize = 32;
}

void ReadLayout6(const uint8_t* rec, GLogFields& f) {
    f.wSecond = rec[2];
    f.nVerifyMode = MapVerifyCode(ReadLE32(rec + 4));
    const uint32_t inOut = ReadLE32(rec + 8);
    f.nInOutMode = (inOut << 8) | (inOut >> 24);  // byte 11 becomes the least significant
    f.nEnrollNumber = ReadLE32(rec + 12);
    ReadDateWords(rec + 16, f);
    f.wDeviceID = ReadLE16(rec + 20);
    f.wDevicePort = ReadLE16(rec + 22);
    f.nDeviceAddress = ReadLE32(rec + 24);
    f.pSerialNo = rec + 28;
    f.nSerialNoSize = 24;
}

// The first offset of the sync pair, or n.
uint32_t FindSyncPair(const uint8_t* data, uint32_t n) {
    uint32_t i = 0;
    while (n >= 2 && i <= n - 2) {
        const void* hit = std::memchr(data + i, GLOG_SYNC_FIRST, n - 1 - i);
        if (hit == nullptr)
            break;
        i = uint32_t(static_cast<const uint8_t*>(hit) - data);
        if (data[i + 1] == GLOG_SYNC_SECOND)
            return i;
        ++i;
    }
    return n;
}

// Turns the 16 zero bytes of a reply into the acknowledgement of a frame, which names the device ID of
// the frame's last record.
void WriteGLogAcknowledgement(uint8_t* ack, uint32_t deviceID) {
    ack[0] = GLOG_REPLY_FIRST;
    ack[1] = GLOG_REPLY_SECOND;
    ack[2] = uint8_t(deviceID);
    ack[3] = GLOG_KIND_ACK;
    WriteLE16(ack + 14, FrameChecksum(ack, 14));
}

}  // namespace

uint16_t FrameChecksum(const void* pBytes, uint32_t nCount) {
    if (pBytes == nullptr)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(pBytes);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < nCount; ++i) sum += bytes[i];
    return uint16_t(sum);
}

int CQZRealtimeLogComm::MakeGLogGreeting(CFrameBuffer& reply) {
    uint8_t header[GLOG_REPLY_SIZE] = {GLOG_REPLY_FIRST, GLOG_REPLY_SECOND, 0x00, GLOG_KIND_GREETING};
    WriteLE16(header + 14, FrameChecksum(header, 14));
    uint8_t* block = reply.Allocate(GLOG_GREETING_SIZE);
    if (block == nullptr)
        return 0;
    std::memcpy(block, header, sizeof header);
    return 1;
}

int CQZRealtimeLogComm::ProcessGLogFrame(uint32_t nPeerAddress, uint16_t nPeerPort, CRecvBuffer* pRecvBuffer,
                                         CFrameBuffer& reply) {
    if (pRecvBuffer == nullptr)
        return 0;
    uint8_t* ack = reply.Allocate(GLOG_REPLY_SIZE);
    if (ack == nullptr)
        return 0;
    const uint32_t n = pRecvBuffer->Size();
    if (n < GLOG_HEADER_SIZE)
        return 0;
    const uint8_t* data = pRecvBuffer->Data();
    const uint32_t i = FindSyncPair(data, n);
    if (i == n || n - i < GLOG_HEADER_SIZE)
        return 0;
    const uint32_t bodyLength = ReadLE32(data + i + GLOG_LENGTH_OFFSET);
    const uint64_t end = uint64_t(i) + GLOG_HEADER_SIZE + bodyLength;
    if (end > n)
        return 0;

    // A frame with mode 0 or without one whole record is consumed and ignored rather than left to block
    // every later binary frame of the connection.
    const uint16_t mode = ReadLE16(data + i + GLOG_MODE_OFFSET);
    const auto count = int32_t(bodyLength / GLOG_RECORD_SIZE);
    const bool bDecodable = mode != 0 && count > 0;
    uint32_t deviceID = nPeerAddress;
    const std::string strRootIP = FormatIPv4(nPeerAddress);
    if (bDecodable) {
        const int32_t delivered = DecodeGLogRecords(data + i, count, strRootIP, deviceID);
        if (delivered < count)
            ReportDrop(strRootIP, nPeerPort, FrameDropReason::MalformedEntry,
                       uint64_t(count - delivered) * GLOG_RECORD_SIZE);
    } else {
        ReportDrop(strRootIP, nPeerPort, FrameDropReason::MalformedBody, end - i);
    }
    pRecvBuffer->Consume(uint32_t(end));

    if (bDecodable && (mode == 1 || mode == 2))
        WriteGLogAcknowledgement(ack, deviceID);
    return 1;
}

int32_t CQZRealtimeLogComm::DecodeGLogRecords(const uint8_t* pFrame, int32_t nCount,
                                              const std::string& strRootIP, uint32_t& nDeviceID) {
    return nCount > 0 ? int32_t(DecodeGLogRecordRange(pFrame, 0, uint32_t(nCount), strRootIP, nDeviceID)) : 0;
}

uint32_t CQZRealtimeLogComm::DecodeGLogRecordRange(const uint8_t* pFrame, uint32_t nFirst, uint32_t nCount,
                                                   const std::string& strRootIP, uint32_t& nDeviceID) {
    if (m_pNotify == nullptr || pFrame == nullptr)
        return 0;
    for (uint32_t k = nFirst; k < nFirst + nCount; ++k) {
        const uint8_t* rec = pFrame + GLOG_HEADER_SIZE + size_t(k) * GLOG_RECORD_SIZE;
        GLogFields f{};
        if (rec[0] == 1 || rec[0] == 4) {
            ReadLayout1Or4(rec, f);
        } else if (rec[0] == 6) {
            ReadLayout6(rec, f);
        } else {
            return k - nFirst;  // an unknown layout ends the frame's delivery
        }

        GLogRecord record;
        // A record whose fields form no date carries 0.0, never the date of the record before it.
        record.dtLogDate = 0.0;
        CalendarToDate(f.wYear, f.wMonth, f.wDay, f.wHour, f.wMinute, f.wSecond, record.dtLogDate);
        record.strRootIP = strRootIP;
        record.strDeviceIP = FormatIPv4HostOrder(f.nDeviceAddress);
        record.nDevicePort = f.wDevicePort;
        record.nDeviceID = f.wDeviceID;
        record.nSEnrollNumber = int32_t(f.nEnrollNumber);
        record.nVerifyMode = int32_t(f.nVerifyMode);
        record.nInOutMode = int32_t(f.nInOutMode);
        record.strSerialNo = BytesToText(f.pSerialNo, f.nSerialNoSize);
        m_pNotify->OnGLogData(std::move(record));
        nDeviceID = f.wDeviceID;
    }
    return nCount;
}

int CQZRealtimeLogComm::ProcessGLogFrameInSlices(uint32_t nPeerAddress, uint16_t nPeerPort,
                                                 CRecvBuffer* pRecvBuffer, CFrameBuffer& reply,
                                                 uint32_t nRecordLimit) {
    // The frame is whole and at the front. One that fits in a turn goes the ordinary way.
    const uint8_t* data = pRecvBuffer->Data();
    const uint32_t bodyLength = ReadLE32(data + GLOG_LENGTH_OFFSET);
    const uint32_t frameSize = GLOG_HEADER_SIZE + bodyLength;
    const uint16_t mode = ReadLE16(data + GLOG_MODE_OFFSET);
    const uint32_t count = bodyLength / GLOG_RECORD_SIZE;
    RecvScanState& notes = pRecvBuffer->Scan();
    const bool started = notes.frameSize == frameSize && notes.frameDelivered != 0;
    if (m_pNotify == nullptr || mode == 0 || nRecordLimit == 0 || (!started && count <= nRecordLimit))
        return ProcessGLogFrame(nPeerAddress, nPeerPort, pRecvBuffer, reply);

    if (!started) {
        notes.frameSize = frameSize;
        notes.frameDelivered = 0;
        notes.frameDeviceID = nPeerAddress;
    }
    const uint32_t take = std::min(nRecordLimit, count - notes.frameDelivered);
    const std::string strRootIP = FormatIPv4(nPeerAddress);
    const uint32_t delivered =
        DecodeGLogRecordRange(data, notes.frameDelivered, take, strRootIP, notes.frameDeviceID);
    const bool goesOn = delivered == take;
    if (!goesOn)
        ReportDrop(strRootIP, nPeerPort, FrameDropReason::MalformedEntry,
                   uint64_t(count - notes.frameDelivered - delivered) * GLOG_RECORD_SIZE);
    notes.frameDelivered += take;
    if (goesOn && notes.frameDelivered < count)
        return FRAME_SLICE_DELIVERED;  // the rest in later turns; the frame stays at the front

    // Every record is delivered: the frame goes and is answered as ProcessGLogFrame answers it.
    const uint32_t deviceID = notes.frameDeviceID;
    pRecvBuffer->Consume(frameSize);
    uint8_t* ack = reply.Data();  // the 16 zero bytes ProcessNextFrame made ready
    if (ack != nullptr && reply.Size() == GLOG_REPLY_SIZE && (mode == 1 || mode == 2))
        WriteGLogAcknowledgement(ack, deviceID);
    return 1;
}

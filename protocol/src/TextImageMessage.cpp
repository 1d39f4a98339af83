// RTLOG002 and RTLOG003 bodies: a text of 1 to 32,768 bytes, then optionally an image of 1 to 10,485,760.
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include "WireBytes.h"

namespace {

// Checks the body's lengths; the optional image is found or left null. False when the body breaks them.
bool FindTextAndImage(const uint8_t* pBody, uint32_t nBodyLength, const uint8_t*& image,
                      uint32_t& imageLength) {
    if (nBodyLength < 4)
        return false;
    const uint32_t textLength = ReadLE32(pBody);
    if (textLength == 0 || textLength > RTLOG_MAX_TEXT_SIZE)
        return false;
    // The bounds keep every sum below 2^32: T + 8 + I is at most 10,518,536.
    if (nBodyLength == textLength + 4)
        return true;
    if (nBodyLength < textLength + 8)
        return false;
    imageLength = ReadLE32(pBody + 4 + textLength);
    if (imageLength == 0 || imageLength > RTLOG_MAX_IMAGE_SIZE || textLength + 8 + imageLength > nBodyLength)
        return false;
    image = pBody + 8 + textLength;
    return true;
}

}  // namespace

void CQZRealtimeLogComm::DecodeRtLogMessageV2(const uint8_t* pBody, uint32_t nBodyLength,
                                              std::string strClientIP, uint16_t nClientPort) {
    DecodeTextImageMessage(pBody, nBodyLength, std::move(strClientIP), nClientPort, false);
}

void CQZRealtimeLogComm::DecodeRtLogMessageV3(const uint8_t* pBody, uint32_t nBodyLength,
                                              std::string strClientIP, uint16_t nClientPort) {
    DecodeTextImageMessage(pBody, nBodyLength, std::move(strClientIP), nClientPort, true);
}

void CQZRealtimeLogComm::DecodeTextImageMessage(const uint8_t* pBody, uint32_t nBodyLength,
                                                std::string strClientIP, uint16_t nClientPort,
                                                bool bDoorOpen) {
    if (m_pNotify == nullptr || pBody == nullptr)
        return;
    const uint8_t* image = nullptr;
    uint32_t imageLength = 0;
    if (!FindTextAndImage(pBody, nBodyLength, image, imageLength)) {
        // The body goes whole, with its frame's header.
        ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedBody,
                   uint64_t(RTLOG_HEADER_SIZE) + nBodyLength);
        return;
    }
    const uint32_t textLength = ReadLE32(pBody);

    TextImageLogRecord record;
    record.strClientIP = std::move(strClientIP);
    record.nClientPort = nClientPort;
    record.strLogText = BytesToText(pBody + 4, textLength);
    record.strLogImage = BytesToHexText(image, imageLength);
    // The record is the decoder's own and dies after the call: the callee may take its texts.
    if (bDoorOpen) {
        m_pNotify->OnGLogTextOnDoorOpen(std::move(record));
    } else {
        m_pNotify->OnGLogTextAndImage(std::move(record));
    }
}

/*
 * Runs the device's side of a conversation with a host over one socket: it reads the greeting,
 * sends frames and judges the answers. Exchange does the reading for both kinds of frame,
 * collecting text replies until the closing 16-byte block arrives. The two wrappers then apply
 * their own rule to what it collected. Failures leave their explanation in m_strMessage and come
 * back as a status, where DEVICE_OK must stay zero because callers test the status as a condition.
 * ReadGreeting belongs before the first exchange, or the greeting's bytes would be read as an
 * answer.
 */
#include <device/DeviceSession.h>

#include <frames/FrameEncoder.h>
#include <protocol/FrameFormat.h>

#include <cstring>

namespace {

// A reply longer than this is taken for garbage rather than waited for.
constexpr uint32_t kMaxReplyBody = 1u << 20;

// Needs RTLOG_MAGIC_SIZE readable bytes; no terminating zero is expected.
bool IsReplyMagic(const uint8_t* bytes) {
    for (const char* magic : {RTLOG_MAGIC_V1, RTLOG_MAGIC_V2, RTLOG_MAGIC_V3})
        if (std::memcmp(bytes, magic, RTLOG_MAGIC_SIZE) == 0)
            return true;
    return false;
}

}  // namespace

int CDeviceSession::NetworkFailure(const char* what, int nError) {
    m_strMessage = std::string(what) + ": " + DescribeSocketError(nError);
    return DEVICE_NETWORK;
}

int CDeviceSession::ProtocolFailure(std::string message) {
    m_strMessage = std::move(message);
    return DEVICE_PROTOCOL;
}

int CDeviceSession::ReadGreeting() {
    std::array<uint8_t, 17> greeting{};
    int error = m_socket.ReceiveExact(greeting.data(), greeting.size(), m_nTimeoutMs);
    if (error)
        return NetworkFailure("no greeting", error);
    const std::array<uint8_t, 17> expected = ExpectedGreeting();
    // The whole greeting is compared, and both versions go into the message as hex so that the
    // differing byte can be found.
    if (greeting != expected)
        return ProtocolFailure("wrong greeting " + HexBytes(greeting.data(), greeting.size()) +
                               ", expected " + HexBytes(expected.data(), expected.size()));
    return DEVICE_OK;
}

// The timeout applies to the send and to each read separately, so an exchange with several replies
// may take longer than m_nTimeoutMs. After a failure the stream may stand in the middle of an
// answer, and replies decoded before it remain in answer.
int CDeviceSession::Exchange(const std::vector<uint8_t>& frame, FrameAnswer& answer) {
    answer = FrameAnswer();
    int error = m_socket.SendAll(frame.data(), frame.size(), m_nTimeoutMs);
    if (error)
        return NetworkFailure("cannot send", error);
    // A reply frame begins with its magic, the block with zero or 0x55: eight bytes tell them apart.
    for (;;) {
        uint8_t head[RTLOG_MAGIC_SIZE];
        if ((error = m_socket.ReceiveExact(head, sizeof head, m_nTimeoutMs)) != 0)
            return NetworkFailure("no answer", error);
        if (!IsReplyMagic(head)) {
            // These eight bytes are already taken from the stream and form the first half of the
            // block; the next read fetches the other eight.
            std::memcpy(answer.block.data(), head, sizeof head);
            if ((error = m_socket.ReceiveExact(answer.block.data() + 8, 8, m_nTimeoutMs)) != 0)
                return NetworkFailure("answer cut short", error);
            return DEVICE_OK;
        }
        ReplyFrame reply;
        reply.strMagic.assign(reinterpret_cast<const char*>(head), sizeof head);
        uint8_t length[4];
        if ((error = m_socket.ReceiveExact(length, sizeof length, m_nTimeoutMs)) != 0)
            return NetworkFailure("reply cut short", error);
        const uint32_t bodyLength = GetLE32(length);
        // Checked before the resize, so a wrong length costs no large allocation. Exactly 1048576
        // bytes still pass.
        if (bodyLength > kMaxReplyBody)
            return ProtocolFailure(reply.strMagic + " reply announces " + std::to_string(bodyLength) +
                                   " bytes");
        reply.body.resize(bodyLength);
        // An empty body skips the read but is then refused by DecodeReplyText, as every reply kind
        // needs at least one byte.
        if (bodyLength && (error = m_socket.ReceiveExact(reply.body.data(), bodyLength, m_nTimeoutMs)) != 0)
            return NetworkFailure("reply cut short", error);
        if (!DecodeReplyText(reply))
            return ProtocolFailure("malformed " + reply.strMagic + " reply " +
                                   HexBytes(reply.body.data(), reply.body.size()));
        answer.replies.push_back(std::move(reply));
    }
}

int CDeviceSession::ExchangeGLogFrame(const std::vector<uint8_t>& frame,
                                      const std::array<uint8_t, 16>& expected, FrameAnswer& answer) {
    int status = Exchange(frame, answer);
    if (status)
        return status;
    // Tested before the block, since a text reply is wrong here even when the right block follows
    // it.
    if (!answer.replies.empty())
        return ProtocolFailure("a " + answer.replies[0].strMagic + " reply to a binary frame");
    if (answer.block != expected)
        return ProtocolFailure("wrong answer " + HexBytes(answer.block.data(), 16) + ", expected " +
                               HexBytes(expected.data(), 16));
    return DEVICE_OK;
}

// Text replies are allowed here and left in answer for the caller; only the closing block is
// checked.
int CDeviceSession::ExchangeRtLogFrame(const std::vector<uint8_t>& frame, FrameAnswer& answer) {
    int status = Exchange(frame, answer);
    if (status)
        return status;
    const std::array<uint8_t, 16> zero{};
    if (answer.block != zero)
        return ProtocolFailure("wrong answer " + HexBytes(answer.block.data(), 16) +
                               ", expected 16 zero bytes");
    return DEVICE_OK;
}

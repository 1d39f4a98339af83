// What a simulated device does on one connection: read the greeting, send frames, check the answers.
#pragma once

#include <device/DeviceFrames.h>
#include <device/DeviceSocket.h>

#include <array>
#include <string>
#include <vector>

// What came back for one frame: the host's reply frames (if its handlers answered), then the 16-byte
// block of the control.
struct FrameAnswer {
    std::vector<ReplyFrame> replies;
    std::array<uint8_t, 16> block{};
};

// Results of the session operations: 0, or one of these with a message saying what happened.
enum DeviceStatus {
    DEVICE_OK = 0,
    DEVICE_NETWORK = 1,   // the connection failed, closed or timed out
    DEVICE_PROTOCOL = 2,  // the host answered something the protocol does not say
};

class CDeviceSession {
  public:
    CDeviceSession(CDeviceSocket& socket, uint32_t nTimeoutMs) : m_socket(socket), m_nTimeoutMs(nTimeoutMs) {}

    // Reads the 17-byte greeting and checks it.
    int ReadGreeting();
    // Sends one frame and reads what the host answers: reply frames, then the 16-byte block.
    int Exchange(const std::vector<uint8_t>& frame, FrameAnswer& answer);
    // Exchange for a binary frame, checking that the block is the expected one and no reply came.
    int ExchangeGLogFrame(const std::vector<uint8_t>& frame, const std::array<uint8_t, 16>& expected,
                          FrameAnswer& answer);
    // Exchange for an RTLOG frame, checking that the block is 16 zero bytes.
    int ExchangeRtLogFrame(const std::vector<uint8_t>& frame, FrameAnswer& answer);

    const std::string& Message() const { return m_strMessage; }

  private:
    int NetworkFailure(const char* what, int nError);
    int ProtocolFailure(std::string message);

    CDeviceSocket& m_socket;
    uint32_t m_nTimeoutMs;
    std::string m_strMessage;
};

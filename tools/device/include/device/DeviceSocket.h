// One TCP connection of a simulated device, with a deadline on every wait.
#pragma once

#include <platform/winsock.h>

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef WSAEDISCON
#define WSAEDISCON 10101  // the other side closed the connection in order
#endif

class CDeviceSocket {
  public:
    CDeviceSocket() = default;
    ~CDeviceSocket() { Close(); }
    CDeviceSocket(const CDeviceSocket&) = delete;
    CDeviceSocket& operator=(const CDeviceSocket&) = delete;

    // Connects to an IPv4 address in dotted decimal. 0, or a Windows Sockets error number.
    int Connect(const std::string& address, uint16_t nPort);
    // Takes over a connected socket (an accepted one, in tests). 0, or an error number.
    int Attach(SOCKET socket);

    // Sends every byte, or receives exactly nCount bytes, within nTimeoutMs. 0; WSAETIMEDOUT when the
    // time ran out; WSAEDISCON when the other side closed the connection; else the Windows Sockets error.
    int SendAll(const uint8_t* pBytes, size_t nCount, uint32_t nTimeoutMs);
    int ReceiveExact(uint8_t* pBytes, size_t nCount, uint32_t nTimeoutMs);
    // Receives what has arrived, 1 to nCount bytes, waiting up to nTimeoutMs for the first. Results as above.
    int ReceiveSome(uint8_t* pBytes, size_t nCount, size_t& nReceived, uint32_t nTimeoutMs);

    void Close();
    SOCKET Socket() const { return m_socket; }
    // The local port of the connection (0 when unknown): the port the host sees the device at.
    uint16_t LocalPort() const;

  private:
    int Watch();
    int Wait(uint64_t nDeadline);

    SOCKET m_socket = INVALID_SOCKET;
    WSAEVENT m_event = WSA_INVALID_EVENT;
};

// "connection refused", "timed out", ... for a result of CDeviceSocket.
std::string DescribeSocketError(int nError);

// Starts Windows Sockets for the life of the object.
class CSocketsStartup {
  public:
    CSocketsStartup();
    ~CSocketsStartup();
    CSocketsStartup(const CSocketsStartup&) = delete;
    CSocketsStartup& operator=(const CSocketsStartup&) = delete;
    int Result() const { return m_nResult; }

  private:
    int m_nResult;
};

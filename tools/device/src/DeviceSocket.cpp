/*
 * Gives blocking-style calls with deadlines on top of a non-blocking Windows socket. Connect or
 * Attach provides the socket, and Watch ties it to an event. Sending and receiving then try the
 * operation first and call Wait only when it would block. Results are zero or a Windows Sockets
 * error code, which DescribeSocketError puts into words. Windows Sockets must be started before
 * any of this, which CSocketsStartup does for as long as it lives.
 */
#include <device/DeviceSocket.h>

#include <algorithm>
#include <chrono>

namespace {

// The steady clock does not jump when the system time is changed, so deadlines stay correct.
uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Waits are cut into slices so that a network event that is not signalled again costs at most one slice.
constexpr uint64_t kWaitSliceMs = 100;

}  // namespace

int CDeviceSocket::Connect(const std::string& address, uint16_t nPort) {
    Close();
    ULONG host = inet_addr(address.c_str());
    // inet_addr returns the same value for unreadable text and for the broadcast address, so that
    // address is told apart by its text.
    if (host == INADDR_NONE && address != "255.255.255.255")
        return WSAEINVAL;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return WSAGetLastError();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(nPort);
    peer.sin_addr.S_un.S_addr = host;
    // The socket is still blocking here, so the system decides how long connecting may take; the
    // deadlines apply only after Attach.
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR) {
        // Fetched before closesocket, which may replace the last error.
        int error = WSAGetLastError();
        closesocket(s);
        return error;
    }
    return Attach(s);
}

// Takes ownership of the socket: Close releases it later, and also at once if Watch fails.
int CDeviceSocket::Attach(SOCKET socket) {
    Close();
    m_socket = socket;
    int nodelay = 1;
    // Frames are small and wait for their reply: do not hold them back.
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
    return Watch();
}

int CDeviceSocket::Watch() {
    m_event = WSACreateEvent();
    if (m_event == WSA_INVALID_EVENT) {
        int error = WSAGetLastError();
        Close();
        return error;
    }
    // Event selection also makes the socket non-blocking: every wait below has a deadline.
    if (WSAEventSelect(m_socket, m_event, FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        Close();
        return error;
    }
    return 0;
}

// Zero means try again, not that the socket is ready, so callers loop. With 250 ms left, three
// silent calls wait about 100, 100 and 50 ms, and the next one reports the timeout.
int CDeviceSocket::Wait(uint64_t nDeadline) {
    uint64_t now = NowMs();
    if (now >= nDeadline)
        return WSAETIMEDOUT;
    DWORD slice = DWORD(std::min(nDeadline - now, kWaitSliceMs));
    DWORD waited = WSAWaitForMultipleEvents(1, &m_event, FALSE, slice, FALSE);
    if (waited == WSA_WAIT_FAILED)
        return WSAGetLastError();
    WSANETWORKEVENTS events{};
    // Resets the event; what happened is learnt from the next send or recv.
    if (waited == WSA_WAIT_EVENT_0 && WSAEnumNetworkEvents(m_socket, m_event, &events) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

int CDeviceSocket::SendAll(const uint8_t* pBytes, size_t nCount, uint32_t nTimeoutMs) {
    if (m_socket == INVALID_SOCKET)
        return WSAENOTSOCK;
    const uint64_t deadline = NowMs() + nTimeoutMs;
    size_t sent = 0;
    // Sending comes before waiting because Windows signals FD_WRITE again only after a send has
    // failed for lack of buffer space.
    while (sent < nCount) {
        // The cap keeps the count within the int that send takes.
        int chunk = int(std::min<size_t>(nCount - sent, 1 << 20));
        int result = send(m_socket, reinterpret_cast<const char*>(pBytes + sent), chunk, 0);
        if (result > 0) {
            sent += size_t(result);
            continue;
        }
        int error = WSAGetLastError();
        if (result == SOCKET_ERROR && error != WSAEWOULDBLOCK)
            return error;
        if ((error = Wait(deadline)) != 0)
            return error;
    }
    return 0;
}

// Succeeds only with all nCount bytes. On failure the bytes already received are gone from the
// stream, so the call cannot simply be repeated.
int CDeviceSocket::ReceiveExact(uint8_t* pBytes, size_t nCount, uint32_t nTimeoutMs) {
    if (m_socket == INVALID_SOCKET)
        return WSAENOTSOCK;
    const uint64_t deadline = NowMs() + nTimeoutMs;
    size_t received = 0;
    while (received < nCount) {
        const uint64_t now = NowMs();
        size_t got = 0;
        // The deadline is the whole call's: each piece waits only for what is left of it.
        const int error = ReceiveSome(pBytes + received, nCount - received, got,
                                      uint32_t(deadline > now ? deadline - now : 0));
        if (error != 0)
            return error;
        received += got;
    }
    return 0;
}

// Returns as soon as at least one byte has arrived. nCount must not be zero, because recv would
// then return 0, which is read here as a closed connection.
int CDeviceSocket::ReceiveSome(uint8_t* pBytes, size_t nCount, size_t& nReceived, uint32_t nTimeoutMs) {
    nReceived = 0;
    if (m_socket == INVALID_SOCKET)
        return WSAENOTSOCK;
    const uint64_t deadline = NowMs() + nTimeoutMs;
    for (;;) {
        // Runs once before the deadline is looked at, so data already waiting is delivered even
        // with a timeout of 0.
        int result =
            recv(m_socket, reinterpret_cast<char*>(pBytes), int(std::min<size_t>(nCount, 1 << 20)), 0);
        if (result > 0) {
            nReceived = size_t(result);
            return 0;
        }
        // The peer closed in an orderly way. recv sets no error for this, so a code is chosen that
        // DescribeSocketError can name.
        if (result == 0)
            return WSAEDISCON;
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return error;
        if ((error = Wait(deadline)) != 0)
            return error;
    }
}

// May be called repeatedly, since both handles are reset to their invalid values. Connect, Attach
// and the failure paths of Watch rely on this.
void CDeviceSocket::Close() {
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    if (m_event != WSA_INVALID_EVENT)
        WSACloseEvent(m_event);
    m_socket = INVALID_SOCKET;
    m_event = WSA_INVALID_EVENT;
}

// Returns 0 when there is no socket or its name cannot be read.
uint16_t CDeviceSocket::LocalPort() const {
    sockaddr_in local{};
    int size = sizeof local;
    if (m_socket == INVALID_SOCKET ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &size) == SOCKET_ERROR)
        return 0;
    return ntohs(local.sin_port);
}

std::string DescribeSocketError(int nError) {
    switch (nError) {
        case 0:
            return "no error";
        case WSAETIMEDOUT:
            return "timed out";
        case WSAEDISCON:
            return "connection closed by the host";
        case WSAECONNRESET:
            return "connection reset by the host";
        case WSAECONNREFUSED:
            return "connection refused";
        case WSAECONNABORTED:
            return "connection aborted";
        // Worded for Connect, which returns this code when the address cannot be parsed.
        case WSAEINVAL:
            return "not an IPv4 address";
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
            return "host unreachable";
        default:
            return "Windows Sockets error " + std::to_string(nError);
    }
}

CSocketsStartup::CSocketsStartup() {
    WSADATA data;
    // Asks for Windows Sockets 2.2. The result is kept because only a successful start may be
    // paired with a WSACleanup in the destructor.
    m_nResult = WSAStartup(MAKEWORD(2, 2), &data);
}

CSocketsStartup::~CSocketsStartup() {
    if (m_nResult == 0)
        WSACleanup();
}

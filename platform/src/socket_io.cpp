// Windows Sockets: sending and receiving.
#include <cerrno>

#include "socket_internal.h"

namespace platform {
namespace {

// Sizes the stack arrays in WSASend and WSARecv, so ReadBuffers has to refuse a larger count
// before it fills the first entry.
constexpr DWORD kMaxBuffers = 64;

// Tells errors that cost the connection from those that fail just one call; ErrorOfTransfer keeps
// the former in the socket. EPIPE is not listed because ErrorOfTransfer has already returned for
// it or turned it into ECONNRESET.
bool EndsConnection(int error) {
    switch (error) {
        case ECONNRESET:
        case ECONNABORTED:
        case ETIMEDOUT:
        case ENETRESET:
        case ENETUNREACH:
        case EHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

// The error of a failed send or receive. Socket's lock held.
int ErrorOfTransfer(CSocketObject& socket, int error, bool nonBlocking, bool sending) {
    if (error == EWOULDBLOCK)
        return nonBlocking ? WSAEWOULDBLOCK : WSAETIMEDOUT;  // a blocking call's SO_SNDTIMEO / SO_RCVTIMEO
    // The order of the tests gives EPIPE its meaning: this side shut down sending, there was no
    // connection, or the peer is gone. In the last case it goes on as ECONNRESET and ends the
    // connection below.
    if (error == EPIPE) {
        if (sending && socket.m_sendShut)
            return WSAESHUTDOWN;
        if (!socket.m_connected)
            return WSAENOTCONN;
        error = ECONNRESET;  // the connection was gone before this send
    }
    // The first error sticks: if the reactor's evaluation stored one while the call ran, that one
    // is returned, so calls and FD_CLOSE agree. Without a connection nothing is stored and the
    // error is just translated.
    if (EndsConnection(error) && socket.m_connected) {
        if (socket.m_connectionError == 0)
            socket.m_connectionError = ConnectionErrorFromErrno(error);
        return socket.m_connectionError;
    }
    return WsaErrorFromErrno(error);
}

// 0 when the socket may transfer in this direction now, else the error. Socket's lock held.
int CheckTransfer(const CSocketObject& socket, bool sending) {
    if (socket.m_listening)
        return WSAENOTCONN;
    // This side's own shutdown is reported ahead of a connection error. A socket that is not
    // connected passes, and the system call then supplies its error.
    if (sending ? socket.m_sendShut : socket.m_receiveShut)
        return WSAESHUTDOWN;
    return socket.m_connectionError;
}

// The lock is held before and after the system call but not across it, as a blocked receive would
// otherwise stall the reactor and other threads' calls on this socket. The caller's reference
// keeps the descriptor open meanwhile.
int ReceiveOn(CSocketObject& socket, const CPosixBuffer* buffers, size_t count, int flags, size_t* received) {
    if ((flags & ~(MSG_PEEK | MSG_WAITALL)) != 0)
        return WSAEOPNOTSUPP;
    bool nonBlocking;
    {
        std::lock_guard<std::mutex> hold(socket.m_lock);
        if (int error = CheckTransfer(socket, false))
            return error;
        // Copied under the lock because WSAEventSelect may change the mode during the call;
        // EWOULDBLOCK is judged by the mode found here.
        nonBlocking = socket.m_nonBlocking;
        if ((flags & MSG_WAITALL) != 0 && nonBlocking)
            return WSAEOPNOTSUPP;
    }
    *received = 0;
    int error;
    {
        CBlockingCall blocking(socket);
        error = PosixReceive(socket.m_fd, buffers, count, (flags & MSG_PEEK) != 0, (flags & MSG_WAITALL) != 0,
                             received);
    }
    std::lock_guard<std::mutex> hold(socket.m_lock);
    int result = error == 0 ? 0 : ErrorOfTransfer(socket, error, nonBlocking, false);
    // Bytes that arrived before the close are still delivered; an empty result must not pass for
    // the peer's orderly end.
    if (socket.m_closed && (error != 0 || *received == 0))
        result = WSAEINTR;  // the socket was closed under the call
    // Every receive call re-enables FD_READ, also one that failed.
    socket.m_readEnabled = true;
    // Must follow the re-enabling: if 100 bytes wait and 40 are read, a selected FD_READ is
    // recorded again here for the other 60.
    EvaluateSocketLocked(socket);
    return result;
}

int SendOn(CSocketObject& socket, const CPosixBuffer* buffers, size_t count, int flags, size_t* sent) {
    if ((flags & ~MSG_DONTROUTE) != 0)
        return WSAEOPNOTSUPP;
    bool nonBlocking;
    {
        std::lock_guard<std::mutex> hold(socket.m_lock);
        if (int error = CheckTransfer(socket, true))
            return error;
        nonBlocking = socket.m_nonBlocking;
    }
    *sent = 0;
    int error;
    {
        CBlockingCall blocking(socket);
        error = PosixSend(socket.m_fd, buffers, count, sent);
    }
    // A successful send leaves m_writeEnabled alone, so it brings no new FD_WRITE, and it needs no
    // second locking.
    if (error == 0)
        return 0;
    std::lock_guard<std::mutex> hold(socket.m_lock);
    const int result = socket.m_closed ? WSAEINTR : ErrorOfTransfer(socket, error, nonBlocking, true);
    // FD_WRITE comes once this socket can send again.
    if (result == WSAEWOULDBLOCK)
        socket.m_writeEnabled = true;
    // Needed for every failure: a connection error stored above is recorded as FD_CLOSE here, and
    // after WSAEWOULDBLOCK FD_WRITE is either recorded at once or awaited through the reactor.
    EvaluateSocketLocked(socket);
    return result;
}

// The buffers of WSASend and WSARecv; 0 or the error.
int ReadBuffers(LPWSABUF buffers, DWORD count, CPosixBuffer* out) {
    if (buffers == nullptr || count == 0 || count > kMaxBuffers)
        return WSAEINVAL;
    for (DWORD i = 0; i < count; ++i) {
        // A null pointer is accepted for an empty buffer, as in send and recv.
        if (buffers[i].buf == nullptr && buffers[i].len != 0)
            return WSAEFAULT;
        out[i] = CPosixBuffer{buffers[i].buf, buffers[i].len};
    }
    return 0;
}

}  // namespace
}  // namespace platform

using namespace platform;

int send(SOCKET s, const char* buffer, int length, int flags) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    // A negative length has to stop here, since the conversion to size_t would make it huge.
    if (length < 0 || (buffer == nullptr && length != 0))
        return FailSocketCall(WSAEFAULT);
    const CPosixBuffer one{const_cast<char*>(buffer), size_t(length)};
    size_t sent = 0;
    if (int error = SendOn(*socket, &one, 1, flags, &sent))
        return FailSocketCall(error);
    return int(sent);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if (length < 0 || (buffer == nullptr && length != 0))
        return FailSocketCall(WSAEFAULT);
    const CPosixBuffer one{buffer, size_t(length)};
    size_t received = 0;
    if (int error = ReceiveOn(*socket, &one, 1, flags, &received))
        return FailSocketCall(error);
    return int(received);
}

// Overlapped operation is not offered: a call with an overlapped record or a completion routine is refused
// with WSAEINVAL. Up to 64 buffers are taken.
int WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD bytesSent, DWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if (overlapped != nullptr || completionRoutine != nullptr)
        return FailSocketCall(WSAEINVAL);
    if (bytesSent == nullptr)
        return FailSocketCall(WSAEFAULT);
    CPosixBuffer posixBuffers[kMaxBuffers];
    if (int error = ReadBuffers(buffers, bufferCount, posixBuffers))
        return FailSocketCall(error);
    size_t sent = 0;
    // On failure *bytesSent keeps the caller's value.
    if (int error = SendOn(*socket, posixBuffers, bufferCount, int(flags), &sent))
        return FailSocketCall(error);
    *bytesSent = DWORD(sent);
    return 0;
}

int WSARecv(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD bytesReceived, LPDWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if (overlapped != nullptr || completionRoutine != nullptr)
        return FailSocketCall(WSAEINVAL);
    if (bytesReceived == nullptr || flags == nullptr)
        return FailSocketCall(WSAEFAULT);
    CPosixBuffer posixBuffers[kMaxBuffers];
    if (int error = ReadBuffers(buffers, bufferCount, posixBuffers))
        return FailSocketCall(error);
    size_t received = 0;
    // *flags is input here and is cleared only on success; a failed call leaves both outputs
    // untouched.
    if (int error = ReceiveOn(*socket, posixBuffers, bufferCount, int(*flags), &received))
        return FailSocketCall(error);
    *bytesReceived = DWORD(received);
    *flags = 0;
    return 0;
}

// Sockets inside the platform library: the socket object and what the Windows Sockets translation units
// share. Never includes the C library's socket headers (see posix_socket.h).
#pragma once

#include <platform/winsock.h>

#include <atomic>

#include "kernel_internal.h"
#include "posix_socket.h"

namespace platform {

// A socket: its descriptor and the state that Windows Sockets keeps beside it. Every field but m_fd is
// guarded by m_lock. The descriptor is closed when the last reference goes, so a call still running on
// another thread never finds its descriptor number reused.
class CSocketObject : public CKernelObject {
  public:
    explicit CSocketObject(int fd) : CKernelObject(EObjectType::Socket), m_fd(fd) {}
    ~CSocketObject() override;
    void OnHandleClosed() override;

    const int m_fd;
    std::mutex m_lock;
    std::atomic<int> m_blockedCalls{0};  // calls that may be blocked on the descriptor now

    SOCKET m_handle = 0;
    bool m_closed = false;
    bool m_nonBlocking = false;
    bool m_bound = false;
    bool m_listening = false;
    bool m_connecting = false;
    bool m_connected = false;
    bool m_receiveShut = false;   // this side shut down receiving
    bool m_sendShut = false;      // this side shut down sending
    bool m_receiveEnded = false;  // no more data will arrive
    bool m_hungUp = false;        // both directions have ended
    bool m_reuseAddress = false;  // as the application set it; see PosixOpenStreamSocket
    int m_connectionError = 0;    // the Windows Sockets error that ended the connection (reset, abort)
    int m_pendingError = 0;       // a failed connect's error, until SO_ERROR is read
    int m_deferredFd = -1;        // a connection that a condition function deferred (CF_DEFER)
    CInet4Address m_deferredPeer;

    // Event selection (WSAEventSelect).
    std::shared_ptr<CEventObject> m_event;
    LONG m_selected = 0;
    LONG m_recorded = 0;
    int m_errors[FD_MAX_EVENTS] = {};
    bool m_readEnabled = true;
    bool m_acceptEnabled = true;
    bool m_writeEnabled = true;
    bool m_closeRecorded = false;
    bool m_signalDue = false;  // something was recorded that the event object has yet to show
    bool m_watched = false;    // known to the reactor's poller
    bool m_armed = false;
    unsigned m_interest = 0;
};

// Owns a descriptor until it is handed on.
class CDescriptor {
  public:
    explicit CDescriptor(int fd = -1) : m_fd(fd) {}
    ~CDescriptor() {
        if (m_fd >= 0)
            PosixCloseSocket(m_fd);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0)
            PosixCloseSocket(m_fd);
        m_fd = fd;
    }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd;
};

// Counts a call that may block on the descriptor, so that closing the socket can wake it.
class CBlockingCall {
  public:
    explicit CBlockingCall(CSocketObject& socket) : m_socket(socket) { ++m_socket.m_blockedCalls; }
    ~CBlockingCall() { --m_socket.m_blockedCalls; }
    CBlockingCall(const CBlockingCall&) = delete;
    CBlockingCall& operator=(const CBlockingCall&) = delete;

  private:
    CSocketObject& m_socket;
};

bool WinsockStarted();

// The socket named by `s`; 0 when the call may go on, else its error (WSANOTINITIALISED, WSAENOTSOCK).
int EnterSocketCall(SOCKET s, std::shared_ptr<CSocketObject>* socket);
// Sets the error and returns SOCKET_ERROR.
int FailSocketCall(int error);
// Wraps a new descriptor in a socket object with a handle; INVALID_SOCKET (error set) when it cannot.
SOCKET PublishSocket(std::shared_ptr<CSocketObject> socket);

// Error numbers: POSIX to Windows Sockets.
int WsaErrorFromErrno(int error);
// An error that ended an established connection, as FD_CLOSE and later calls report it.
int ConnectionErrorFromErrno(int error);

// Event selection (socket_events.cpp). All with the socket's m_lock held.
// Ends a pending non-blocking connect that has completed; records the network events that have become
// due and arms the reactor for those still awaited.
void EvaluateSocketLocked(CSocketObject& socket);
// Drops the socket's event selection and forgets it in the reactor.
void StopSelectionLocked(CSocketObject& socket);

}  // namespace platform

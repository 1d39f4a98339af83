// Windows Sockets: start-up, socket lifetime, addresses, connections and options.
#include <platform/testing.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "socket_internal.h"

namespace platform {
namespace {

// Guards the count and each change of g_started, so the two move together. Readers of g_started do
// not take it.
std::mutex g_startupLock;
int g_startups = 0;  // g_startupLock held
// True while g_startups is above zero. It is separate from the count so that the check at the
// start of a socket call needs no lock.
std::atomic<bool> g_started{false};
// While non-zero, WSAStartup returns this error and does not count the start-up.
std::atomic<int> g_failStartupWith{0};
std::atomic<WORD> g_failStartupVersion{0};

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// An IPv4 address given by the caller; 0 or the error.
int ReadName(const sockaddr* name, int length, CInet4Address* address) {
    // A longer length is accepted, but no more than sizeof(sockaddr_in) bytes are read.
    if (name == nullptr || length < int(sizeof(sockaddr_in)))
        return WSAEFAULT;
    sockaddr_in in;
    // Copied rather than cast, as the caller's buffer need not be aligned for a sockaddr_in.
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != AF_INET)
        return WSAEAFNOSUPPORT;
    // Address and port stay in network byte order, here and in WriteName. Code that needs the port
    // as a number must swap it first.
    address->address = in.sin_addr.S_un.S_addr;
    address->port = in.sin_port;
    return 0;
}

// Writes an IPv4 address for the caller; 0 or the error.
int WriteName(const CInet4Address& address, sockaddr* name, int* length) {
    // On failure neither the buffer nor *length is touched.
    if (name == nullptr || length == nullptr || *length < int(sizeof(sockaddr_in)))
        return WSAEFAULT;
    // Zeroed first so that the padding in sin_zero reaches the caller as zeros, not as leftover
    // stack bytes.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = address.port;
    in.sin_addr.S_un.S_addr = address.address;
    std::memcpy(name, &in, sizeof in);
    *length = int(sizeof in);
    return 0;
}

// A BOOL option value: Windows reads as many bytes as given, up to four.
bool ReadFlag(const char* value, int length) {
    int flag = 0;
    // The length must be positive, which setsockopt has checked: a negative one would become a
    // huge size_t. Bytes not given stay zero, so one byte holding 1 reads as true, and bytes past
    // the fourth are ignored.
    std::memcpy(&flag, value, size_t(length < 4 ? length : 4));
    return flag != 0;
}

// Stores an int for getsockopt and sets *length to the bytes written, even if the buffer was
// larger. With too little room it changes nothing and returns WSAEFAULT.
int WriteInt(int v, char* value, int* length) {
    if (*length < int(sizeof(int)))
        return WSAEFAULT;
    std::memcpy(value, &v, sizeof v);
    *length = int(sizeof v);
    return 0;
}

void CloseAllSockets() {
    // The handles are listed first and then removed one by one. The result of RemoveHandle is
    // ignored, since another thread may have closed a listed handle in between.
    for (HANDLE handle : HandlesOfType(EObjectType::Socket)) RemoveHandle(handle);
}

// Returns the Winsock error and leaves the last error alone; setsockopt records it. The caller has
// already refused a null value and a length below one.
int SetSocketOption(CSocketObject& socket, int level, int name, const char* value, int length) {
    if (level == IPPROTO_TCP) {
        if (name != TCP_NODELAY)
            return WSAENOPROTOOPT;
        return WsaErrorFromErrno(
            PosixSetIntOption(socket.m_fd, EPosixOption::NoDelay, ReadFlag(value, length)));
    }
    if (level != SOL_SOCKET)
        return WSAEINVAL;
    switch (name) {
        case SO_REUSEADDR: {
            std::lock_guard<std::mutex> hold(socket.m_lock);
            // Kept in the object with no call on the descriptor here. GetSocketOption answers from
            // the same field, so both take the lock.
            socket.m_reuseAddress = ReadFlag(value, length);
            return 0;
        }
        case SO_KEEPALIVE:
            return WsaErrorFromErrno(
                PosixSetIntOption(socket.m_fd, EPosixOption::KeepAlive, ReadFlag(value, length)));
        case SO_LINGER: {
            if (length < int(sizeof(linger)))
                return WSAEFAULT;
            // The caller's bytes may be unaligned, so they are copied. Any non-zero l_onoff counts
            // as on.
            linger l;
            std::memcpy(&l, value, sizeof l);
            return WsaErrorFromErrno(PosixSetLinger(socket.m_fd, l.l_onoff != 0, l.l_linger));
        }
        case SO_SNDBUF:
        case SO_RCVBUF: {
            if (length < int(sizeof(int)))
                return WSAEFAULT;
            int size;
            std::memcpy(&size, value, sizeof size);
            const EPosixOption option =
                name == SO_SNDBUF ? EPosixOption::SendBuffer : EPosixOption::ReceiveBuffer;
            return WsaErrorFromErrno(PosixSetIntOption(socket.m_fd, option, size));
        }
        case SO_SNDTIMEO:
        case SO_RCVTIMEO: {
            if (length < int(sizeof(DWORD)))
                return WSAEFAULT;
            // Windows passes these time-outs as a DWORD of milliseconds, not as the timeval that
            // POSIX uses.
            DWORD ms;
            std::memcpy(&ms, value, sizeof ms);
            return WsaErrorFromErrno(PosixSetTimeout(socket.m_fd, name == SO_SNDTIMEO, ms));
        }
        default:
            return WSAENOPROTOOPT;
    }
}

// Counterpart of SetSocketOption. The room in *length is checked option by option, because the
// result is an int for some and a linger for another.
int GetSocketOption(CSocketObject& socket, int level, int name, char* value, int* length) {
    int v = 0;
    int error = 0;
    if (level == IPPROTO_TCP) {
        if (name != TCP_NODELAY)
            return WSAENOPROTOOPT;
        error = PosixGetIntOption(socket.m_fd, EPosixOption::NoDelay, &v);
        // The system may report an enabled flag as any non-zero number, so it is reduced to 0 or
        // 1.
        return error != 0 ? WsaErrorFromErrno(error) : WriteInt(v != 0, value, length);
    }
    if (level != SOL_SOCKET)
        return WSAEINVAL;
    switch (name) {
        case SO_REUSEADDR: {
            std::lock_guard<std::mutex> hold(socket.m_lock);
            return WriteInt(socket.m_reuseAddress, value, length);
        }
        case SO_KEEPALIVE:
            error = PosixGetIntOption(socket.m_fd, EPosixOption::KeepAlive, &v);
            return error != 0 ? WsaErrorFromErrno(error) : WriteInt(v != 0, value, length);
        case SO_LINGER: {
            // Checked before the descriptor is asked, so a short buffer fails early with nothing
            // written.
            if (*length < int(sizeof(linger)))
                return WSAEFAULT;
            bool on = false;
            int seconds = 0;
            if ((error = PosixGetLinger(socket.m_fd, &on, &seconds)) != 0)
                return WsaErrorFromErrno(error);
            linger l{u_short(on ? 1 : 0), u_short(seconds)};
            std::memcpy(value, &l, sizeof l);
            *length = int(sizeof l);
            return 0;
        }
        case SO_SNDBUF:
        case SO_RCVBUF:
            error = PosixGetIntOption(
                socket.m_fd, name == SO_SNDBUF ? EPosixOption::SendBuffer : EPosixOption::ReceiveBuffer, &v);
            return error != 0 ? WsaErrorFromErrno(error) : WriteInt(v, value, length);
        case SO_SNDTIMEO:
        case SO_RCVTIMEO: {
            uint32_t ms = 0;
            if ((error = PosixGetTimeout(socket.m_fd, name == SO_SNDTIMEO, &ms)) != 0)
                return WsaErrorFromErrno(error);
            // The cast keeps the bit pattern: 0xFFFFFFFF is written as -1, the same four bytes
            // that a caller reading a DWORD expects.
            return WriteInt(int(ms), value, length);
        }
        case SO_ERROR: {
            std::lock_guard<std::mutex> hold(socket.m_lock);
            // Reading the error clears it. An error held in the object goes first and is already a
            // Winsock code, while one taken from the descriptor is an errno value and is
            // translated below.
            if (socket.m_pendingError != 0) {
                v = socket.m_pendingError;
                socket.m_pendingError = 0;
            } else if ((error = PosixTakeSocketError(socket.m_fd, &v)) != 0) {
                return WsaErrorFromErrno(error);
            } else if (v != 0) {
                // Taking the error removes it from the descriptor, so the end of the connection is
                // remembered here, and an earlier cause is not overwritten. The two codes may
                // differ: for ETIMEDOUT the caller reads WSAETIMEDOUT, while m_connectionError
                // becomes WSAECONNABORTED.
                if (socket.m_connected && socket.m_connectionError == 0)
                    socket.m_connectionError = ConnectionErrorFromErrno(v);
                v = WsaErrorFromErrno(v);
            }
            return WriteInt(v, value, length);
        }
        case SO_TYPE:
            // A constant is enough, since socket() refuses every other type.
            return WriteInt(SOCK_STREAM, value, length);
        default:
            return WSAENOPROTOOPT;
    }
}

// The condition function's verdict on an accepted connection; 0, or the error of a refusal.
int AskCondition(CSocketObject& listener, const CInet4Address& peer, LPCONDITIONPROC condition,
                 DWORD_PTR callbackData) {
    sockaddr_in callerName{};
    int callerLength = sizeof callerName;
    // Cannot fail, as the buffer is exactly one sockaddr_in, so the result is not looked at.
    WriteName(peer, reinterpret_cast<sockaddr*>(&callerName), &callerLength);
    sockaddr_in calleeName{};
    int calleeLength = sizeof calleeName;
    CInet4Address local;
    // If the local address cannot be read, calleeName stays all zero and the condition function is
    // still asked.
    if (PosixLocalAddress(listener.m_fd, &local) == 0)
        WriteName(local, reinterpret_cast<sockaddr*>(&calleeName), &calleeLength);
    // These buffers point at locals of this function, so the condition function must copy what it
    // wants to keep.
    WSABUF callerId{ULONG(sizeof callerName), reinterpret_cast<CHAR*>(&callerName)};
    WSABUF calleeId{ULONG(sizeof calleeName), reinterpret_cast<CHAR*>(&calleeName)};
    WSABUF callerData{0, nullptr};
    WSABUF calleeData{0, nullptr};
    // Gives the condition function somewhere to write; the value is not read afterwards.
    GROUP group = 0;
    const int verdict =
        condition(&callerId, &callerData, nullptr, nullptr, &calleeId, &calleeData, &group, callbackData);
    // WSATRY_AGAIN is also the signal by which Accept knows to keep the connection for a later
    // call. An unknown verdict counts as a refusal with WSAEINVAL.
    switch (verdict) {
        case CF_ACCEPT:
            return 0;
        case CF_REJECT:
            return WSAECONNREFUSED;
        case CF_DEFER:
            return WSATRY_AGAIN;
        default:
            return WSAEINVAL;
    }
}

// Shared body of accept and WSAAccept. It takes the deferred connection if there is one, otherwise
// the next from the descriptor, puts it to the condition function, and then defers it, refuses it
// or wraps it in a new socket object.
SOCKET Accept(SOCKET s, sockaddr* address, int* addressLength, LPCONDITIONPROC condition,
              DWORD_PTR callbackData) {
    std::shared_ptr<CSocketObject> listener;
    if (int error = EnterSocketCall(s, &listener)) {
        FailSocketCall(error);
        return INVALID_SOCKET;
    }
    // Checked before a connection is taken, so that a bad buffer does not cost the caller a
    // waiting peer.
    if (address != nullptr && (addressLength == nullptr || *addressLength < int(sizeof(sockaddr_in)))) {
        FailSocketCall(WSAEFAULT);
        return INVALID_SOCKET;
    }

    bool nonBlocking;
    // Owns the connection until it is handed to the listener's deferred slot or to the new socket
    // object.
    CDescriptor accepted;
    CInet4Address peer;
    int error = 0;
    {
        std::unique_lock<std::mutex> hold(listener->m_lock);
        if (!listener->m_listening) {
            FailSocketCall(WSAEINVAL);
            return INVALID_SOCKET;
        }
        // Read under the lock and used twice: for the wait below and as the mode the new socket
        // inherits.
        nonBlocking = listener->m_nonBlocking;
        // A deferred connection comes before newer ones, so the next accept meets the same peer
        // again. Setting the slot to -1 hands ownership over; otherwise the listener would close
        // the descriptor as well.
        if (listener->m_deferredFd >= 0) {
            accepted.Reset(listener->m_deferredFd);
            peer = listener->m_deferredPeer;
            listener->m_deferredFd = -1;
        } else {
            // PosixAccept may wait for a peer, so the lock must go first. OnHandleClosed needs
            // that lock to end the wait, and would hang if it were held here.
            hold.unlock();
            CBlockingCall blocking(*listener);
            int fd = -1;
            error = PosixAccept(listener->m_fd, nonBlocking, &fd, &peer);
            if (error == 0)
                accepted.Reset(fd);
        }
    }
    // The condition function runs with no lock held: it may call anything.
    int refusal =
        error == 0 && condition != nullptr ? AskCondition(*listener, peer, condition, callbackData) : 0;
    {
        std::lock_guard<std::mutex> hold(listener->m_lock);
        // The lock was free while the condition function ran, so the slot may have been filled or
        // the listener closed meanwhile. In either case the connection stays in accepted and is
        // reset below. Otherwise descriptor 7, say, moves into the slot, accepted becomes empty,
        // and the call fails with WSATRY_AGAIN while the peer stays connected.
        if (refusal == WSATRY_AGAIN && listener->m_deferredFd < 0 && !listener->m_closed) {
            listener->m_deferredFd = accepted.Release();
            listener->m_deferredPeer = peer;
        }
        // Every accept re-enables FD_ACCEPT but a deferral: while the deferred connection heads the queue
        // no further connection is indicated.
        if (refusal != WSATRY_AGAIN)
            listener->m_acceptEnabled = true;
        EvaluateSocketLocked(*listener);
    }
    if (error != 0) {
        // A connection that the peer reset before it was taken is reported so on Windows.
        FailSocketCall(error == ECONNABORTED ? WSAECONNRESET : WsaErrorFromErrno(error));
        return INVALID_SOCKET;
    }
    if (refusal != 0) {
        // Empty after a successful deferral, whose connection must not be reset.
        if (accepted.Get() >= 0)
            PosixSetLinger(accepted.Get(), true, 0);  // the peer is refused with a reset
        FailSocketCall(refusal);
        return INVALID_SOCKET;
    }
    if (address != nullptr)
        WriteName(peer, address, addressLength);

    // The object is made before accepted lets go, so that if this fails the descriptor still has
    // an owner.
    auto socket = NewObject<CSocketObject>(accepted.Get());
    if (socket == nullptr) {
        FailSocketCall(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    accepted.Release();  // the socket object closes it now
    // No lock is needed for these fields, as no other thread can reach the object until
    // PublishSocket gives it a handle.
    socket->m_nonBlocking = nonBlocking;
    socket->m_bound = true;
    socket->m_connected = true;
    return PublishSocket(std::move(socket));
}

}  // namespace

bool WinsockStarted() {
    // Pairs with the release stores in WSAStartup and WSACleanup.
    return g_started.load(std::memory_order_acquire);
}

// First step of the calls that take a socket handle. The reference it hands back keeps the object,
// and with it the descriptor, alive until the call returns, even if another thread closes the
// handle meanwhile. The error is returned, not recorded.
int EnterSocketCall(SOCKET s, std::shared_ptr<CSocketObject>* socket) {
    if (!WinsockStarted())
        return WSANOTINITIALISED;
    *socket = ReferenceHandleAs<CSocketObject>(reinterpret_cast<HANDLE>(s), EObjectType::Socket);
    return *socket == nullptr ? WSAENOTSOCK : 0;
}

// Records the error and returns SOCKET_ERROR, so that a caller can fail in one statement.
// Functions that return a SOCKET call it for the record and return INVALID_SOCKET themselves.
int FailSocketCall(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// Gives a finished object its handle. If the table refuses it, the last reference goes when this
// function returns and the destructor closes the descriptor, so callers have nothing to undo.
SOCKET PublishSocket(std::shared_ptr<CSocketObject> socket) {
    CSocketObject& object = *socket;
    const SOCKET handle = reinterpret_cast<SOCKET>(InsertHandle(socket));
    if (handle == 0) {
        FailSocketCall(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    // From the insertion on, other threads can find the object by its handle, so this field is
    // written under the lock.
    std::lock_guard<std::mutex> hold(object.m_lock);
    object.m_handle = handle;
    return handle;
}

// Runs when the last reference goes, which may be well after the handle was closed if a call was
// still using the socket.
CSocketObject::~CSocketObject() {
    if (m_deferredFd >= 0)
        PosixCloseSocket(m_deferredFd);
    PosixCloseSocket(m_fd);
}

void CSocketObject::OnHandleClosed() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Set under the same lock that Accept holds when it stores a deferred connection, so none can
    // be put in the slot after it is emptied below.
    m_closed = true;
    StopSelectionLocked(*this);
    if (m_deferredFd >= 0) {
        // A linger time of zero makes the close send a reset, so the peer that was kept waiting
        // learns that it was not accepted. The -1 keeps the destructor from closing the descriptor
        // twice.
        PosixSetLinger(m_deferredFd, true, 0);
        PosixCloseSocket(m_deferredFd);
        m_deferredFd = -1;
    }
    // A call blocked on the descriptor ends with an error on Windows when its socket is closed; the
    // descriptor itself closes when that call lets go of the socket.
    if (m_blockedCalls.load() > 0)
        PosixShutdown(m_fd, true, true);
}

// Translates the result of a single call. Zero stays zero, so the result can be passed straight on
// as success.
int WsaErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAENOTSOCK;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EWOULDBLOCK:
        case EINPROGRESS:  // a non-blocking connect that goes on is reported so on Windows
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EPFNOSUPPORT:
            return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
        // A send on a connection that can no longer send. ConnectionErrorFromErrno reads EPIPE
        // differently, as a reset by the peer.
        case EPIPE:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            // An unlisted error must still come out as a failure, never as 0.
            return WSAENETDOWN;
    }
}

// Gives the code kept for a connection that has ended, which is coarser than the one for a single
// call: ETIMEDOUT gives WSAETIMEDOUT in WsaErrorFromErrno but WSAECONNABORTED here.
int ConnectionErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;
        case ENETRESET:
            return WSAENETRESET;
        case ENETDOWN:
            return WSAENETDOWN;
        default:
            // A time-out or another failure that ended the connection on this side.
            return WSAECONNABORTED;
    }
}

}  // namespace platform

using namespace platform;

int WSAStartup(WORD versionRequested, LPWSADATA data) {
    if (data == nullptr)
        return WSAEFAULT;
    // Fields not set below, such as the socket limits, read as zero.
    std::memset(data, 0, sizeof *data);
    // Comes before the count is raised, so a forced failure needs no matching WSACleanup.
    if (int error = g_failStartupWith.load()) {
        data->wVersion = data->wHighVersion = g_failStartupVersion.load();
        return error;
    }
    // The major version is in the low byte: MAKEWORD(1, 2) asks for 1.2, not 2.1.
    const BYTE major = LOBYTE(versionRequested);
    const BYTE minor = HIBYTE(versionRequested);
    if (major == 0) {
        data->wVersion = data->wHighVersion = kHighestVersion;
        return WSAVERNOTSUPPORTED;
    }
    // Requests above 2.2 are lowered to it and lower ones are granted as asked: 3.0 and 2.3 give
    // 2.2, while 1.1 stays 1.1. The highest version is reported separately.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? kHighestVersion : versionRequested;
    data->wHighVersion = kHighestVersion;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    std::lock_guard<std::mutex> hold(g_startupLock);
    // Start-ups nest, and each success needs its own WSACleanup.
    ++g_startups;
    g_started.store(true, std::memory_order_release);
    return 0;
}

// The last cleanup closes every socket that is still open, as on Windows.
int WSACleanup() {
    {
        std::lock_guard<std::mutex> hold(g_startupLock);
        if (g_startups == 0)
            return FailSocketCall(WSANOTINITIALISED);
        // After two start-ups the first cleanup goes from 2 to 1 and leaves the sockets open; the
        // second reaches 0 and closes them.
        if (--g_startups != 0)
            return 0;
        // Cleared before the sockets are closed, so that calls starting now fail with
        // WSANOTINITIALISED. The lock is released before the closing itself.
        g_started.store(false, std::memory_order_release);
    }
    CloseAllSockets();
    return 0;
}

void PlatformTestFailWSAStartup(int error, WORD reportedVersion) {
    // The version is stored before the error, so a WSAStartup that sees the error also sees its
    // version. An error of 0 ends the forced failure.
    g_failStartupVersion.store(reportedVersion);
    g_failStartupWith.store(error);
}

// Only IPv4 stream sockets (TCP) are offered.
SOCKET socket(int af, int type, int protocol) {
    if (!WinsockStarted()) {
        FailSocketCall(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (af != AF_INET) {
        FailSocketCall(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM) {
        FailSocketCall(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != IPPROTO_TCP) {
        FailSocketCall(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    int fd = -1;
    if (int error = PosixOpenStreamSocket(&fd)) {
        FailSocketCall(WsaErrorFromErrno(error));
        return INVALID_SOCKET;
    }
    auto object = NewObject<CSocketObject>(fd);
    if (object == nullptr) {
        // No object owns the descriptor yet, so it is closed by hand. After this point the object
        // closes it, also when PublishSocket fails.
        PosixCloseSocket(fd);
        FailSocketCall(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    return PublishSocket(std::move(object));
}

int bind(SOCKET s, const sockaddr* name, int nameLength) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    CInet4Address address;
    if (int error = ReadName(name, nameLength, &address))
        return FailSocketCall(error);
    std::lock_guard<std::mutex> hold(socket->m_lock);
    // The lock is held from this test to the flag below, so two threads cannot both bind. A
    // connected socket is refused too, since connect sets m_bound.
    if (socket->m_bound)
        return FailSocketCall(WSAEINVAL);
    if (int error = PosixBind(socket->m_fd, address))
        return FailSocketCall(WsaErrorFromErrno(error));
    socket->m_bound = true;
    return 0;
}

int listen(SOCKET s, int backlog) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    std::lock_guard<std::mutex> hold(socket->m_lock);
    // Takes in a connect that has finished since the last look, so that the tests below see the
    // present state.
    EvaluateSocketLocked(*socket);
    if (socket->m_connected || socket->m_connecting)
        return FailSocketCall(WSAEISCONN);
    if (!socket->m_bound)
        return FailSocketCall(WSAEINVAL);
    // A negative backlog is treated as 0.
    if (int error = PosixListen(socket->m_fd, backlog < 0 ? 0 : backlog))
        return FailSocketCall(WsaErrorFromErrno(error));
    socket->m_listening = true;
    EvaluateSocketLocked(*socket);
    return 0;
}

int connect(SOCKET s, const sockaddr* name, int nameLength) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    CInet4Address address;
    if (int error = ReadName(name, nameLength, &address))
        return FailSocketCall(error);
    // Both are zero in either byte order, so no swap is needed. Checked here because some systems,
    // Linux among them, take address 0 as the local host.
    if (address.address == INADDR_ANY || address.port == 0)
        return FailSocketCall(WSAEADDRNOTAVAIL);
    {
        // The lock covers these tests but not the connect itself, which may block for long.
        std::lock_guard<std::mutex> hold(socket->m_lock);
        EvaluateSocketLocked(*socket);
        if (socket->m_listening)
            return FailSocketCall(WSAEINVAL);
        if (socket->m_connected)
            return FailSocketCall(WSAEISCONN);
        if (socket->m_connecting)
            return FailSocketCall(WSAEALREADY);
    }
    int error;
    {
        CBlockingCall blocking(*socket);
        error = PosixConnect(socket->m_fd, address);
    }
    std::lock_guard<std::mutex> hold(socket->m_lock);
    if (error == 0 || error == EINPROGRESS) {
        // Completion, immediate or later, is taken in by the evaluation: FD_CONNECT and FD_WRITE follow.
        socket->m_bound = true;
        // Set even when the connect is already complete: the evaluation turns it into a connected
        // state, so both outcomes take one path. A failed connect leaves these flags as they were.
        socket->m_connecting = true;
        EvaluateSocketLocked(*socket);
        return error == 0 ? 0 : FailSocketCall(WSAEWOULDBLOCK);
    }
    return FailSocketCall(WsaErrorFromErrno(error));
}

SOCKET accept(SOCKET s, sockaddr* address, int* addressLength) {
    // Without a condition function, a connection that is taken is never refused or deferred.
    return Accept(s, address, addressLength, nullptr, 0);
}

SOCKET WSAAccept(SOCKET s, sockaddr* address, int* addressLength, LPCONDITIONPROC condition,
                 DWORD_PTR callbackData) {
    return Accept(s, address, addressLength, condition, callbackData);
}

int shutdown(SOCKET s, int how) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH)
        return FailSocketCall(WSAEINVAL);
    std::lock_guard<std::mutex> hold(socket->m_lock);
    // A non-blocking connect may have completed unnoticed; without this the socket could be
    // refused as not connected.
    EvaluateSocketLocked(*socket);
    if (!socket->m_connected)
        return FailSocketCall(WSAENOTCONN);
    const bool receive = how != SD_SEND;
    const bool send = how != SD_RECEIVE;
    if (int error = PosixShutdown(socket->m_fd, receive, send))
        return FailSocketCall(WsaErrorFromErrno(error));
    // Added to what was shut before, and only after the system call succeeded: SD_SEND followed by
    // SD_RECEIVE leaves both set.
    socket->m_receiveShut |= receive;
    socket->m_sendShut |= send;
    EvaluateSocketLocked(*socket);
    return 0;
}

int closesocket(SOCKET s) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    // Of two threads closing the same handle, the one whose removal succeeds gets 0. The
    // descriptor closes with the last reference, which may be the local one here.
    if (!RemoveHandle(reinterpret_cast<HANDLE>(s)))
        return FailSocketCall(WSAENOTSOCK);  // closed by another thread just now
    return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    // ReadFlag relies on the positive length.
    if (value == nullptr || length <= 0)
        return FailSocketCall(WSAEFAULT);
    if (int error = SetSocketOption(*socket, level, name, value, length))
        return FailSocketCall(error);
    return 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if (value == nullptr || length == nullptr)
        return FailSocketCall(WSAEFAULT);
    if (int error = GetSocketOption(*socket, level, name, value, length))
        return FailSocketCall(error);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* nameLength) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    {
        std::lock_guard<std::mutex> hold(socket->m_lock);
        // Set by bind, by connect and for accepted sockets, so each of these can be asked for its
        // local name.
        if (!socket->m_bound)
            return FailSocketCall(WSAEINVAL);
    }
    CInet4Address address;
    if (int error = PosixLocalAddress(socket->m_fd, &address))
        return FailSocketCall(WsaErrorFromErrno(error));
    if (int error = WriteName(address, name, nameLength))
        return FailSocketCall(error);
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* nameLength) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    CInet4Address address;
    // The descriptor itself decides whether there is a peer; m_connected is not consulted.
    if (int error = PosixPeerAddress(socket->m_fd, &address))
        return FailSocketCall(WsaErrorFromErrno(error));
    if (int error = WriteName(address, name, nameLength))
        return FailSocketCall(error);
    return 0;
}

int ioctlsocket(SOCKET s, LONG command, ULONG* argument) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if (argument == nullptr)
        return FailSocketCall(WSAEFAULT);
    if (command == FIONBIO) {
        // Held over both the system call and the field, so that the mode Accept copies from
        // m_nonBlocking matches the descriptor.
        std::lock_guard<std::mutex> hold(socket->m_lock);
        const bool nonBlocking = *argument != 0;
        // A socket with an event selection stays non-blocking.
        if (!nonBlocking && socket->m_selected != 0)
            return FailSocketCall(WSAEINVAL);
        if (int error = PosixSetNonBlocking(socket->m_fd, nonBlocking))
            return FailSocketCall(WsaErrorFromErrno(error));
        socket->m_nonBlocking = nonBlocking;
        return 0;
    }
    if (command == FIONREAD) {
        size_t count = 0;
        if (int error = PosixBytesReadable(socket->m_fd, &count))
            return FailSocketCall(WsaErrorFromErrno(error));
        *argument = ULONG(count);
        return 0;
    }
    return FailSocketCall(WSAEINVAL);
}

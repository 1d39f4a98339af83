// Descriptor-level socket calls on Linux (see posix_socket.h for the seam).
#include "posix_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {
namespace {

// Carries socket calls across to Linux system calls: addresses, buffers and options are turned
// into the C library's structures on the way in and back into the header's records on the way out.
// Outcomes are returned as an errno value, with results written through pointers once the system
// call has succeeded. No state is kept between calls beyond what the kernel holds for each
// descriptor, and the caller owns the descriptors it is given until it passes them to
// PosixCloseSocket.
sockaddr_in ToSockaddr(const CInet4Address& address) {
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = address.port;
    name.sin_addr.s_addr = address.address;
    return name;
}

CInet4Address FromSockaddr(const sockaddr_in& name) {
    CInet4Address address;
    address.address = name.sin_addr.s_addr;
    address.port = name.sin_port;
    return address;
}

// Has to wrap the system call directly, because errno holds that call's error only until another
// library call changes it.
int Result(int rc) {
    return rc < 0 ? errno : 0;
}

// Sets `level` and `name` only when it returns true; both callers leave them uninitialised and
// turn false into ENOPROTOOPT before reading them.
bool OptionOf(EPosixOption option, int* level, int* name) {
    switch (option) {
        case EPosixOption::KeepAlive:
            *level = SOL_SOCKET;
            *name = SO_KEEPALIVE;
            return true;
        case EPosixOption::SendBuffer:
            *level = SOL_SOCKET;
            *name = SO_SNDBUF;
            return true;
        case EPosixOption::ReceiveBuffer:
            *level = SOL_SOCKET;
            *name = SO_RCVBUF;
            return true;
        case EPosixOption::NoDelay:
            *level = IPPROTO_TCP;
            *name = TCP_NODELAY;
            return true;
    }
    return false;
}

// Sizes the iovec arrays that PosixSend and PosixReceive keep on the stack. A call with 65 buffers
// is refused with EINVAL before any byte moves.
constexpr size_t kMaxBuffers = 64;

// Fills an iovec array; false when there are more buffers than one call takes.
bool ToIovecs(const CPosixBuffer* buffers, size_t count, iovec* vectors) {
    if (count > kMaxBuffers)
        return false;
    for (size_t i = 0; i < count; ++i) {
        vectors[i].iov_base = buffers[i].data;
        vectors[i].iov_len = buffers[i].length;
    }
    return true;
}

}  // namespace

int PosixOpenStreamSocket(int* fd) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return errno;
    // Windows lets a listener bind a port that closed connections still hold in TIME_WAIT; Linux does so
    // only with SO_REUSEADDR. A port that another socket listens on stays refused either way.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    *fd = s;
    return 0;
}

void PosixCloseSocket(int fd) {
    ::close(fd);
}

// The flags are read first so that only O_NONBLOCK changes and the other status flags survive. A
// descriptor already in the wanted mode costs no second system call.
int PosixSetNonBlocking(int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags ? 0 : Result(::fcntl(fd, F_SETFL, wanted));
}

int PosixBind(int fd, const CInet4Address& address) {
    const sockaddr_in name = ToSockaddr(address);
    return Result(::bind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name));
}

int PosixListen(int fd, int backlog) {
    return Result(::listen(fd, backlog));
}

// On a non-blocking socket a connection still being set up comes back as EINPROGRESS; its outcome
// is collected later through PosixTakeSocketError.
int PosixConnect(int fd, const CInet4Address& address) {
    const sockaddr_in name = ToSockaddr(address);
    return Result(::connect(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name));
}

// On Linux an accepted socket doesn't inherit O_NONBLOCK from its listener, so the mode is passed
// explicitly; accept4 sets it together with close-on-exec in one step.
int PosixAccept(int fd, bool nonBlocking, int* accepted, CInet4Address* peer) {
    sockaddr_in name{};
    socklen_t length = sizeof name;
    const int s = ::accept4(fd, reinterpret_cast<sockaddr*>(&name), &length,
                            SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    if (s < 0)
        return errno;
    *accepted = s;
    *peer = FromSockaddr(name);
    return 0;
}

// Success may be partial: of 1000 bytes offered a non-blocking socket may take 300, and `sent`
// then says 300. The caller sends the rest itself.
int PosixSend(int fd, const CPosixBuffer* buffers, size_t count, size_t* sent) {
    iovec vectors[kMaxBuffers];
    if (!ToIovecs(buffers, count, vectors))
        return EINVAL;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    // Never SIGPIPE: a send on a closed connection fails with an error instead.
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0)
        return errno;
    *sent = size_t(n);
    return 0;
}

// Zero bytes received with room in the buffers means the peer has ended the stream. Even with
// `waitAll`, a signal, an error or the end of the stream can cut the call short, so `received` has
// to be checked.
int PosixReceive(int fd, const CPosixBuffer* buffers, size_t count, bool peek, bool waitAll,
                 size_t* received) {
    iovec vectors[kMaxBuffers];
    if (!ToIovecs(buffers, count, vectors))
        return EINVAL;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    const ssize_t n = ::recvmsg(fd, &message, (peek ? MSG_PEEK : 0) | (waitAll ? MSG_WAITALL : 0));
    if (n < 0)
        return errno;
    *received = size_t(n);
    return 0;
}

int PosixShutdown(int fd, bool receive, bool send) {
    const int how = receive && send ? SHUT_RDWR : (receive ? SHUT_RD : SHUT_WR);
    return Result(::shutdown(fd, how));
}

int PosixSetIntOption(int fd, EPosixOption option, int value) {
    int level, name;
    if (!OptionOf(option, &level, &name))
        return ENOPROTOOPT;
    return Result(::setsockopt(fd, level, name, &value, sizeof value));
}

// Linux doubles a buffer size when it is set and reports the doubled figure, so SendBuffer or
// ReceiveBuffer needn't read back as the value given to PosixSetIntOption.
int PosixGetIntOption(int fd, EPosixOption option, int* value) {
    int level, name;
    if (!OptionOf(option, &level, &name))
        return ENOPROTOOPT;
    socklen_t length = sizeof *value;
    return Result(::getsockopt(fd, level, name, value, &length));
}

// With `on` true and zero seconds, closing the socket drops unsent data and resets the connection
// instead of ending it in order.
int PosixSetLinger(int fd, bool on, int seconds) {
    ::linger value{};
    value.l_onoff = on ? 1 : 0;
    value.l_linger = seconds;
    return Result(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value));
}

int PosixGetLinger(int fd, bool* on, int* seconds) {
    ::linger value{};
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &length) < 0)
        return errno;
    *on = value.l_onoff != 0;
    *seconds = value.l_linger;
    return 0;
}

// Splits milliseconds into whole seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
// means no timeout, so calls block without limit.
int PosixSetTimeout(int fd, bool send, uint32_t milliseconds) {
    timeval value{};
    value.tv_sec = time_t(milliseconds / 1000);
    value.tv_usec = suseconds_t(milliseconds % 1000) * 1000;
    return Result(::setsockopt(fd, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value, sizeof value));
}

// Joins the two parts again, dropping any fraction of a millisecond: 2 s and 250000 us give 2000 +
// 250 = 2250.
int PosixGetTimeout(int fd, bool send, uint32_t* milliseconds) {
    timeval value{};
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value, &length) < 0)
        return errno;
    *milliseconds = uint32_t(value.tv_sec * 1000 + value.tv_usec / 1000);
    return 0;
}

// Two errors are kept apart here: the return value tells whether the query worked, `error` what
// had happened to the socket. As reading clears the pending error, a second call normally finds 0.
int PosixTakeSocketError(int fd, int* error) {
    socklen_t length = sizeof *error;
    *error = 0;
    return Result(::getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &length));
}

int PosixLocalAddress(int fd, CInet4Address* address) {
    sockaddr_in name{};
    socklen_t length = sizeof name;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) < 0)
        return errno;
    *address = FromSockaddr(name);
    return 0;
}

int PosixPeerAddress(int fd, CInet4Address* address) {
    sockaddr_in name{};
    socklen_t length = sizeof name;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&name), &length) < 0)
        return errno;
    *address = FromSockaddr(name);
    return 0;
}

int PosixBytesReadable(int fd, size_t* count) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) < 0)
        return errno;
    *count = n < 0 ? 0 : size_t(n);
    return 0;
}

// The zero timeout makes poll return at once. Only three events are requested, since poll reports
// POLLHUP and POLLERR whether asked for or not.
int PosixPollNow(int fd, CPosixReadiness* readiness) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN | POLLOUT | POLLRDHUP;
    if (::poll(&entry, 1, 0) < 0)
        return errno;
    readiness->readable = (entry.revents & POLLIN) != 0;
    readiness->writable = (entry.revents & POLLOUT) != 0;
    readiness->readHangup = (entry.revents & POLLRDHUP) != 0;
    readiness->hangup = (entry.revents & POLLHUP) != 0;
    readiness->error = (entry.revents & POLLERR) != 0;
    return 0;
}

}  // namespace platform

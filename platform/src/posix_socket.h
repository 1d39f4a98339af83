// The POSIX side of Windows Sockets: descriptor-level calls that answer with POSIX error numbers.
//
// The Windows names (socket, bind, sockaddr, SOL_SOCKET...) clash with the C library's, so the two never
// meet in one translation unit: posix_socket.cpp and posix_poller.cpp include the C library's socket
// headers and this header only; the translation units that define the Windows-named functions include the
// platform's headers and this one, never the C library's socket headers. Everything crossing this seam is a
// plain integer, a bool or one of the small records below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// An IPv4 socket address; both fields in network byte order.
struct CInet4Address {
    uint32_t address = 0;
    uint16_t port = 0;
};

// One buffer of a scatter or gather call.
struct CPosixBuffer {
    void* data;
    size_t length;
};

enum class EPosixOption { KeepAlive, SendBuffer, ReceiveBuffer, NoDelay };

// What poll reports for a descriptor at this moment.
struct CPosixReadiness {
    bool readable = false;  // data, a pending connection, or the end of the stream
    bool writable = false;
    bool readHangup = false;  // no more data will arrive: the peer's FIN or this side's receive shutdown
    bool hangup = false;      // both directions have ended, or the connection is gone
    bool error = false;       // an error is pending (SO_ERROR)
};

// Interest bits of the poller.
constexpr unsigned kPollRead = 1;
constexpr unsigned kPollWrite = 2;
constexpr unsigned kPollReadHangup = 4;

// Each call returns 0 or a POSIX error number (errno value).
int PosixOpenStreamSocket(int* fd);
void PosixCloseSocket(int fd);
int PosixSetNonBlocking(int fd, bool nonBlocking);
int PosixBind(int fd, const CInet4Address& address);
int PosixListen(int fd, int backlog);
int PosixConnect(int fd, const CInet4Address& address);
int PosixAccept(int fd, bool nonBlocking, int* accepted, CInet4Address* peer);
int PosixSend(int fd, const CPosixBuffer* buffers, size_t count, size_t* sent);
int PosixReceive(int fd, const CPosixBuffer* buffers, size_t count, bool peek, bool waitAll,
                 size_t* received);
int PosixShutdown(int fd, bool receive, bool send);
int PosixSetIntOption(int fd, EPosixOption option, int value);
int PosixGetIntOption(int fd, EPosixOption option, int* value);
int PosixSetLinger(int fd, bool on, int seconds);
int PosixGetLinger(int fd, bool* on, int* seconds);
int PosixSetTimeout(int fd, bool send, uint32_t milliseconds);
int PosixGetTimeout(int fd, bool send, uint32_t* milliseconds);
// Reads and clears the pending error (SO_ERROR).
int PosixTakeSocketError(int fd, int* error);
int PosixLocalAddress(int fd, CInet4Address* address);
int PosixPeerAddress(int fd, CInet4Address* address);
int PosixBytesReadable(int fd, size_t* count);
int PosixPollNow(int fd, CPosixReadiness* readiness);

// The poller: one-shot readiness notification for many descriptors, each known by a key of the caller's.
// An armed descriptor is reported once, then stays quiet until it is armed again.
int PosixPollerOpen(int* poller);
int PosixPollerArm(int poller, int fd, uint64_t key, unsigned interest, bool added);
int PosixPollerRemove(int poller, int fd);
// Blocks until at least one descriptor is reported; fills up to `capacity` keys.
int PosixPollerWait(int poller, uint64_t* keys, int capacity, int* count);

}  // namespace platform

// Windows Sockets 2, event-select model.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/kernel.h>
#include <platform/windef.h>

// Outside Windows, declares TCP sockets whose progress is reported through event objects. A
// program calls WSAStartup first, creates a socket, then either connects it or binds, listens and
// accepts. WSAEventSelect ties the socket to an event; after a wait on that event,
// WSAEnumNetworkEvents tells what happened, and send or recv moves the data. Failures come back as
// INVALID_SOCKET or SOCKET_ERROR, with the reason in WSAGetLastError. closesocket ends a socket,
// and WSACleanup balances WSAStartup.
typedef UINT_PTR SOCKET;
typedef HANDLE WSAEVENT;
typedef unsigned int GROUP;
typedef unsigned short u_short;

// All bits set, since -1 is widened to the pointer size. SOCKET is unsigned, so a test for a value
// below zero never catches a failure; compare with this constant.
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)
#define WSA_INVALID_EVENT ((WSAEVENT) nullptr)

#define AF_UNSPEC 0
#define AF_INET 2
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_TCP 6

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK ((ULONG)0x7f000001)
#define INADDR_NONE ((ULONG)0xffffffff)

#define SOMAXCONN 0x7fffffff

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_WAITALL 0x8

#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
// Belongs to level IPPROTO_TCP, not SOL_SOCKET. Its number means something else at the other
// level, so the level passed to setsockopt matters.
#define TCP_NODELAY 0x0001

// Bit 31 is set, so the cast yields a negative LONG, matching the type of ioctlsocket's command
// parameter. Compare commands as LONG, not with the unsigned literal.
#define FIONBIO ((LONG)0x8004667E)
#define FIONREAD ((LONG)0x4004667F)

// Network events.
#define FD_READ_BIT 0
// The _BIT constant is an index and this one is the mask made from it. Masks go into
// lNetworkEvents, indexes into iErrorCode: FD_CONNECT is 1 << 4 = 16, and its error is in
// iErrorCode[4].
#define FD_READ (1 << FD_READ_BIT)
#define FD_WRITE_BIT 1
#define FD_WRITE (1 << FD_WRITE_BIT)
#define FD_OOB_BIT 2
#define FD_OOB (1 << FD_OOB_BIT)
#define FD_ACCEPT_BIT 3
#define FD_ACCEPT (1 << FD_ACCEPT_BIT)
#define FD_CONNECT_BIT 4
#define FD_CONNECT (1 << FD_CONNECT_BIT)
#define FD_CLOSE_BIT 5
#define FD_CLOSE (1 << FD_CLOSE_BIT)
#define FD_QOS_BIT 6
#define FD_QOS (1 << FD_QOS_BIT)
#define FD_GROUP_QOS_BIT 7
#define FD_GROUP_QOS (1 << FD_GROUP_QOS_BIT)
#define FD_ROUTING_INTERFACE_CHANGE_BIT 8
#define FD_ROUTING_INTERFACE_CHANGE (1 << FD_ROUTING_INTERFACE_CHANGE_BIT)
#define FD_ADDRESS_LIST_CHANGE_BIT 9
#define FD_ADDRESS_LIST_CHANGE (1 << FD_ADDRESS_LIST_CHANGE_BIT)
#define FD_MAX_EVENTS 10
// The ten events occupy bits 0 to 9, so the mask is 1024 - 1 = 1023. FD_MAX_EVENTS must stay one
// above the highest _BIT value, because it also sizes iErrorCode.
#define FD_ALL_EVENTS ((1 << FD_MAX_EVENTS) - 1)

// The wait limits and results are those of kernel.h under other names, so a result of
// WSAWaitForMultipleEvents can be compared with either set.
#define WSA_MAXIMUM_WAIT_EVENTS MAXIMUM_WAIT_OBJECTS
#define WSA_WAIT_EVENT_0 WAIT_OBJECT_0
#define WSA_WAIT_FAILED WAIT_FAILED
#define WSA_WAIT_TIMEOUT WAIT_TIMEOUT
#define WSA_INFINITE INFINITE

// Condition function results of WSAAccept.
#define CF_ACCEPT 0x0000
#define CF_REJECT 0x0001
#define CF_DEFER 0x0002

// Error numbers.
#define WSA_IO_PENDING ERROR_IO_PENDING
// These four share their values with the general system errors; the numbers from 10004 on are the
// sockets' own.
#define WSA_INVALID_HANDLE ERROR_INVALID_HANDLE
#define WSA_INVALID_PARAMETER ERROR_INVALID_PARAMETER
#define WSA_NOT_ENOUGH_MEMORY ERROR_NOT_ENOUGH_MEMORY
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSATRY_AGAIN 11002

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    // One more than the stated length, leaving room for the terminating null.
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
typedef WSADATA* LPWSADATA;

struct in_addr {
    union {
        struct {
            BYTE s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        ULONG S_addr;
    } S_un;
};

// The general form that the calls take. It is 2 + 14 = 16 bytes, the same as sockaddr_in with 2 +
// 2 + 4 + 8, so callers cast a sockaddr_in pointer to this type.
struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    // In network byte order: set it with htons and read it with ntohs.
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};

typedef sockaddr SOCKADDR;
typedef sockaddr_in SOCKADDR_IN;

struct linger {
    u_short l_onoff;
    u_short l_linger;
};

// Describes one piece of a scattered send or receive. It holds just a pointer and a byte count, so
// the memory behind buf has to outlive the call.
struct WSABUF {
    ULONG len;
    CHAR* buf;
};
typedef WSABUF* LPWSABUF;

// Left incomplete: code can pass pointers to it but cannot create one or look inside.
struct QOS;
typedef QOS* LPQOS;

struct WSAOVERLAPPED;
typedef WSAOVERLAPPED* LPWSAOVERLAPPED;
typedef void(CALLBACK* LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD transferred,
                                                           LPWSAOVERLAPPED overlapped, DWORD flags);

struct WSANETWORKEVENTS {
    LONG lNetworkEvents;
    // Indexed by the _BIT constants. An entry has meaning only when the matching mask is set in
    // lNetworkEvents.
    int iErrorCode[FD_MAX_EVENTS];
};
typedef WSANETWORKEVENTS* LPWSANETWORKEVENTS;

typedef int(CALLBACK* LPCONDITIONPROC)(LPWSABUF callerId, LPWSABUF callerData, LPQOS sqos, LPQOS gqos,
                                       LPWSABUF calleeId, LPWSABUF calleeData, GROUP* g,
                                       DWORD_PTR callbackData);

// Starts are counted; socket calls fail with WSANOTINITIALISED while none is open, and the last WSACleanup
// closes every socket still open.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
// Read it right after the failing call, before another socket call can replace the value.
int WSAGetLastError();
void WSASetLastError(int error);

// IPv4 TCP only: AF_INET, SOCK_STREAM, protocol 0 or IPPROTO_TCP.
SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int nameLength);
int listen(SOCKET s, int backlog);
int connect(SOCKET s, const sockaddr* name, int nameLength);
// addressLength goes in as the size of the address buffer and comes back as the size of the
// address.
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength);
SOCKET WSAAccept(SOCKET s, sockaddr* address, int* addressLength, LPCONDITIONPROC condition,
                 DWORD_PTR callbackData);
// May take fewer bytes than length on a non-blocking socket, so the caller continues from the
// count returned.
int send(SOCKET s, const char* buffer, int length, int flags);
// For a nonzero length, 0 means that the peer has ended its sending; no data yet on a non-blocking
// socket is SOCKET_ERROR with WSAEWOULDBLOCK.
int recv(SOCKET s, char* buffer, int length, int flags);
// Up to 64 buffers; overlapped operation is not offered (an overlapped record or completion routine is
// refused with WSAEINVAL).
int WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD bytesSent, DWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
int WSARecv(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD bytesReceived, LPDWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
int getsockname(SOCKET s, sockaddr* name, int* nameLength);
int getpeername(SOCKET s, sockaddr* name, int* nameLength);
int ioctlsocket(SOCKET s, LONG command, ULONG* argument);

WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
// Network events are recorded as they happen, with Windows' re-enabling rules. The socket becomes
// non-blocking. A socket accepted from a selected listener is non-blocking too but has no selection of its
// own until WSAEventSelect. FD_CLOSE is recorded with 0 as soon as this side has shut down receiving
// (SD_RECEIVE, SD_BOTH), without waiting for the peer's FIN.
int WSAEventSelect(SOCKET s, WSAEVENT event, LONG networkEvents);
// Hands over the recorded events and clears them, so the caller must act on the whole set it gets.
// Passing the event resets it in the same call.
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS networkEvents);
// `alertable` has no effect: nothing queues completion routines.
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeout,
                               BOOL alertable);

u_short htons(u_short hostShort);
u_short ntohs(u_short netShort);
ULONG htonl(ULONG hostLong);
ULONG ntohl(ULONG netLong);
// The result is already in network order and goes into S_addr without htonl.
ULONG inet_addr(const char* text);

#endif  // _WIN32

// Conformance of Windows Sockets outside the event-select model: start-up, errors, addresses, options and
// blocking transfers.
#include <platform/kernel.h>
#include <platform/winsock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "PlatformUnderTest.h"
#include "SocketTestSupport.h"

namespace {

using platformtest::RunningUnderWine;

// A plain TEST without the Winsock fixture: its checks hold only while the process has no
// WSAStartup outstanding, so a test that ran earlier and left a start without its cleanup would
// break it.
TEST(WinsockStartup, SocketCallsBeforeStartupFailWithNotInitialised) {
    // Three calls in a row must leave the same error code. Clearing it before each one proves that
    // the call itself set the code read afterwards.
    WSASetLastError(0);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSASetLastError(0);
    // The missing start outranks the handle: the answer is WSANOTINITIALISED, not WSAENOTSOCK,
    // whatever the number passed.
    EXPECT_EQ(closesocket(SOCKET(4)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSASetLastError(0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// The start count goes 1, 2, 1, 0 and then, after a restart, 1 and 0. Sockets must survive the
// step from 2 to 1 and be gone after the step to 0.
TEST(WinsockStartup, StartsAreCountedAndTheLastCleanupClosesEverySocket) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    // wVersion is the version agreed for this caller, wHighVersion the highest the library offers,
    // so the second stays 2.2 although 2.0 was asked for.
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // Zero must not be handed out as a socket: the bad-handle test below counts on SOCKET(0) being
    // refused.
    EXPECT_NE(s, 0u);
    ASSERT_EQ(WSACleanup(), 0);
    ULONG argument = 1;
    // FIONBIO serves as a probe for a live handle, since it needs neither a bound nor a connected
    // socket.
    EXPECT_EQ(ioctlsocket(s, FIONBIO, &argument), 0) << "one start is left";
    ASSERT_EQ(WSACleanup(), 0);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    // Started again on purpose: without a start the next call would fail with WSANOTINITIALISED,
    // which says nothing about whether the handle itself is still open.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(ioctlsocket(s, FIONBIO, &argument), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK) << "the last cleanup closed it";
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinsockStartup, VersionsOutsideTheRange) {
    WSADATA data;
    // MAKEWORD takes the major version first, so this asks for 0.9. WSAStartup returns its error
    // directly instead of leaving it to WSAGetLastError, and a failed start is not counted, so no
    // cleanup follows.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    // A request above the highest version is not an error. It is granted as 2.2 and counts as a
    // start, which is why this one is paired with a cleanup.
    ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), nullptr), WSAEFAULT);
}

TEST(ByteOrder, NetworkOrderIsBigEndian) {
    // The check reads storage, not the number: on a little-endian machine htons gives 0x3412,
    // whose bytes in memory are 12 34. Comparing bytes keeps the expectation the same on either
    // kind of machine.
    const u_short port = htons(0x1234);
    BYTE bytes[2];
    std::memcpy(bytes, &port, 2);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(ntohs(port), 0x1234);
    const ULONG address = htonl(0x7F000001);
    BYTE four[4];
    std::memcpy(four, &address, 4);
    EXPECT_EQ(four[0], 0x7F);
    EXPECT_EQ(four[3], 0x01);
    EXPECT_EQ(ntohl(address), 0x7F000001u);
}

TEST(InetAddr, ParsesTheFormsWindowsAccepts) {
    struct Case {
        const char* text;
        ULONG hostOrder;  // INADDR_NONE: refused
    } cases[] = {
        {"127.0.0.1", 0x7F000001},           {"192.168.1.200", 0xC0A801C8}, {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},     {"10.1.258", 0x0A010102},      {"10.65539", 0x0A010003},
        {"167772161", 0x0A000001},           {"0x7f.0.0.1", 0x7F000001},    {"0177.0.0.01", 0x7F000001},
        {"0xC0.0xA8.0x01.0x01", 0xC0A80101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The table holds host order for easy reading, while inet_addr returns network order,
        // hence the htonl.
        EXPECT_EQ(inet_addr(c.text), htonl(c.hostOrder));
    }
}

TEST(InetAddr, RefusesBadTextWithInaddrNone) {
    // Several rows sit just past a limit: 65536 does not fit the two bytes left to a third part,
    // 4294967296 is 2^32, and 256 does not fit one byte. "08" is refused because its leading 0
    // makes it octal, where 8 is no digit.
    const char* bad[] = {"",         "abc", "1.2.3.4.5", "256.1.1.1", "1.2.3.",     ".1.2.3",   "1..2.3",
                         "08.1.1.1", "0x",  "1.2.3.4x",  "1.2.65536", "4294967296", "-1.2.3.4", "1.256.3.4"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(inet_addr(text), INADDR_NONE);
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

// Empty on purpose: it gives the tests below their suite name on top of what the base fixture sets
// up. None of them calls WSAStartup itself, so they need TEST_F.
class Winsock : public sockettest::WinsockTest {};

TEST_F(Winsock, BadSocketHandlesAreNotSockets) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(closesocket(s), 0);
    // A live kernel handle of the wrong kind. Should it be given the number that the closed socket
    // had, both entries must still be refused.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const SOCKET notSockets[] = {s, SOCKET(0), INVALID_SOCKET, SOCKET(0x7654320),
                                 reinterpret_cast<SOCKET>(event)};
    for (SOCKET bad : notSockets) {
        SCOPED_TRACE(bad);
        char buffer[4];
        WSASetLastError(0);
        EXPECT_EQ(closesocket(bad), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        EXPECT_EQ(send(bad, "x", 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        EXPECT_EQ(recv(bad, buffer, sizeof buffer, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        WSANETWORKEVENTS events;
        // The event argument is optional here, so the null is no second fault and the socket
        // handle alone decides the error.
        EXPECT_EQ(WSAEnumNetworkEvents(bad, nullptr, &events), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        EXPECT_EQ(WSAEventSelect(bad, event, FD_READ), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    }
    CloseHandle(event);
}

TEST_F(Winsock, UnknownFamiliesAndProtocolsAreRefused) {
    EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    // The family and the type are good here, so the error must come from a protocol that does not
    // go with a stream socket.
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 17), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);
}

TEST_F(Winsock, EventSelectWithABadEventOrMaskIsInvalid) {
    SOCKET s = Keep(socket(AF_INET, SOCK_STREAM, 0));
    // A mutex is a valid handle that can be waited on, yet not an event. The socket is good, so
    // the error is WSAEINVAL rather than WSAENOTSOCK.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_EQ(WSAEventSelect(s, mutex, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSAEventSelect(s, nullptr, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    CloseHandle(mutex);
}

TEST_F(Winsock, BindToAPortThatAnotherSocketListensOnIsRefused) {
    SOCKET listener = Listen();
    SOCKET second = Keep(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in name = Loopback(PortOf(listener));
    // The bind itself must fail, not a later listen. The second socket sets no SO_REUSEADDR, which
    // could change the outcome.
    EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&name), sizeof name), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
}

TEST_F(Winsock, ListenerCanBeBoundAgainAfterItsConnectionsClosed) {
    // Connections closed by this side leave the port in TIME_WAIT; a new listener binds it regardless.
    SOCKET listener = Listen();
    // Read now, because the port can no longer be asked for once the listener is closed.
    const u_short port = PortOf(listener);
    SOCKET client = Connect(listener);
    SOCKET server = AcceptWithin(listener);
    ASSERT_NE(server, INVALID_SOCKET);
    // The server side closes first, since the end that closes first is the one that goes into
    // TIME_WAIT, and its local port is the listener's.
    CloseNow(server);
    char buffer[4];
    // Waits until the server's close has arrived, which fixes the order of the two closes before
    // the client goes.
    EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 0);
    CloseNow(client);
    CloseNow(listener);

    SOCKET again = Keep(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in name = Loopback(port);
    EXPECT_EQ(bind(again, reinterpret_cast<sockaddr*>(&name), sizeof name), 0) << WSAGetLastError();
    EXPECT_EQ(listen(again, 4), 0);
}

TEST_F(Winsock, CallsOutOfOrderFailWithTheirErrors) {
    SOCKET s = Keep(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in name{};
    int length = sizeof name;
    char buffer[4];
    EXPECT_EQ(listen(s, 4), SOCKET_ERROR) << "not bound";
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&name), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(shutdown(s, SD_BOTH), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    // The socket is still unconnected, so WSAEINVAL instead of WSAENOTCONN shows that the
    // direction argument is checked before the connection.
    EXPECT_EQ(shutdown(s, 7), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    SOCKET listener = Listen();
    EXPECT_EQ(accept(s, nullptr, nullptr), INVALID_SOCKET) << "not listening";
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // Non-blocking for this call: Wine waits in a receive on a blocking listening socket, where Windows
    // fails it at once.
    ULONG nonBlocking = 1;
    ASSERT_EQ(ioctlsocket(listener, FIONBIO, &nonBlocking), 0);
    EXPECT_EQ(recv(listener, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    // Back to blocking, so that an accept that looks for the connection first waits for it and
    // does not fail with WSAEWOULDBLOCK.
    nonBlocking = 0;
    ASSERT_EQ(ioctlsocket(listener, FIONBIO, &nonBlocking), 0);
    // A connection waits, so that the short address buffer is the accept's only fault: Windows refuses the
    // buffer before it looks for a connection, Wine only once it has one to take (it blocks until then,
    // and takes the connection with it).
    SOCKET client = Connect(listener);
    sockaddr_in small{};
    // A sockaddr_in takes 16 bytes, so 8 is too short to hold the address.
    int smallLength = 8;
    EXPECT_EQ(accept(listener, reinterpret_cast<sockaddr*>(&small), &smallLength), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    name = Loopback(PortOf(listener));
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&name), sizeof name), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEISCONN);
    // Connecting has already given the client a local address, and a socket can be bound only
    // once.
    EXPECT_EQ(bind(client, reinterpret_cast<sockaddr*>(&name), sizeof name), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // Uses s, which was never connected: on the client, WSAEISCONN could hide the answer to the
    // short length.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&name), 8), SOCKET_ERROR);
    // Wine answers a short address with WSAEADDRNOTAVAIL.
    const int shortName = WSAGetLastError();
    EXPECT_TRUE(shortName == WSAEFAULT || (RunningUnderWine() && shortName == WSAEADDRNOTAVAIL)) << shortName;
}

TEST_F(Winsock, ConnectToAPortWithoutListenerIsRefused) {
    // Binding to port 0 lets the system pick a free port. Once the probe is closed nothing listens
    // there, which gives the test a port to be refused on.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in name = Loopback(0);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
    name = Loopback(PortOf(probe));
    closesocket(probe);
    SOCKET s = Keep(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&name), sizeof name), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST_F(Winsock, BlockingTransfersAndAddressesOfAConnection) {
    SOCKET listener = Listen();
    SOCKET client = Connect(listener);
    sockaddr_in peer{};
    int length = sizeof peer;
    SOCKET server = Keep(accept(listener, reinterpret_cast<sockaddr*>(&peer), &length));
    ASSERT_NE(server, INVALID_SOCKET);
    // The address that accept reports is the client's own end, so its port is the one the system
    // gave the client, not the listener's.
    EXPECT_EQ(ntohs(peer.sin_port), PortOf(client));
    EXPECT_EQ(peer.sin_addr.S_un.S_addr, inet_addr("127.0.0.1"));

    sockaddr_in name{};
    length = sizeof name;
    ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&name), &length), 0);
    EXPECT_EQ(ntohs(name.sin_port), PortOf(listener));

    // A blocking receive waits for the bytes.
    std::thread sender([&] {
        Sleep(30);
        SendAll(client, "hello");
    });
    char buffer[5];
    ULONG available = 0;
    // MSG_WAITALL holds the call until all 5 bytes are in, so a transfer split on the way cannot
    // give a shorter count.
    EXPECT_EQ(recv(server, buffer, sizeof buffer, MSG_WAITALL), 5);
    sender.join();
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(ioctlsocket(server, FIONREAD, &available), 0);
    EXPECT_EQ(available, 0u);

    // One buffer through WSASend and WSARecv.
    char text[] = "abc";
    // The length is 3 although the array holds 4 bytes: the terminator is not sent.
    WSABUF out{3, text};
    DWORD sent = 0;
    ASSERT_EQ(WSASend(client, &out, 1, &sent, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sent, 3u);
    char in[8];
    WSABUF into{sizeof in, in};
    DWORD received = 0;
    // WSARecv reads the flags as well as writing them, so they must be set before the call.
    DWORD flags = 0;
    ASSERT_EQ(WSARecv(server, &into, 1, &received, &flags, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(in, received), "abc");

    // The peer's orderly close reads as the end of the stream.
    CloseNow(client);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 0);
}

TEST_F(Winsock, ShutdownEndsTheDirectionsItNames) {
    SOCKET client, server;
    Pair(&client, &server);
    char buffer[4];
    ASSERT_EQ(shutdown(client, SD_SEND), 0);
    EXPECT_EQ(send(client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 0) << "the peer sees the end";
    EXPECT_EQ(send(server, "ok", 2, 0), 2) << "the other direction still works";
    // Asks for 2 bytes, not for the whole buffer: with MSG_WAITALL, a request for 4 would wait for
    // bytes that the server does not send.
    EXPECT_EQ(recv(client, buffer, 2, MSG_WAITALL), 2);
    ASSERT_EQ(shutdown(client, SD_RECEIVE), 0);
    EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
}

TEST_F(Winsock, SendToAResetConnectionFailsWithoutASignal) {
    SOCKET client, server;
    Pair(&client, &server);
    // Linger on with a time of 0 makes the close abortive: the peer gets a reset instead of an
    // orderly end.
    const linger hard{1, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard),
              0);
    CloseNow(client);
    char buffer[4];
    // This blocking receive also waits for the reset to arrive. Without it the send below could
    // run first and succeed.
    const int received = recv(server, buffer, sizeof buffer, 0);
    // Wine reports the reset to a receive as the end of the stream (0); Windows fails it with
    // WSAECONNRESET. The send below fails with WSAECONNRESET on both.
    if (!(RunningUnderWine() && received == 0)) {
        EXPECT_EQ(received, SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    }
    // Were SIGPIPE raised, the process would end here.
    EXPECT_EQ(send(server, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST_F(Winsock, OptionsReadBackAsSet) {
    SOCKET client, server;
    Pair(&client, &server);
    const linger hard{1, 0};
    ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard),
              0);
    linger got{};
    int length = sizeof got;
    ASSERT_EQ(getsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&got), &length), 0);
    EXPECT_EQ(got.l_onoff, 1);
    EXPECT_EQ(got.l_linger, 0);

    struct Flag {
        int level;
        int name;
    } flags[] = {{IPPROTO_TCP, TCP_NODELAY}, {SOL_SOCKET, SO_REUSEADDR}, {SOL_SOCKET, SO_KEEPALIVE}};
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.name);
        // TRUE comes first so that the option is seen to change; FALSE then shows that it can be
        // cleared again.
        for (const BOOL value : {TRUE, FALSE}) {
            ASSERT_EQ(
                setsockopt(server, f.level, f.name, reinterpret_cast<const char*>(&value), sizeof value), 0);
            // Zeroed first: Wine writes TCP_NODELAY and SO_KEEPALIVE as one byte and says so in the
            // length, where the documented value is a BOOL.
            BOOL read = 0;
            length = sizeof read;
            ASSERT_EQ(getsockopt(server, f.level, f.name, reinterpret_cast<char*>(&read), &length), 0);
            EXPECT_TRUE(length == int(sizeof read) || (RunningUnderWine() && length == 1)) << length;
            // Compared as truth values, because an option that is on may read back as a nonzero
            // value other than 1.
            EXPECT_EQ(read != FALSE, value != FALSE);
        }
    }

    // Starts at -1 so that a call that succeeds without writing anything is noticed.
    int error = -1;
    length = sizeof error;
    ASSERT_EQ(getsockopt(server, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
    EXPECT_EQ(error, 0);
    int size = 0;
    length = sizeof size;
    ASSERT_EQ(getsockopt(server, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &length), 0);
    EXPECT_GT(size, 0);

    length = 2;
    EXPECT_EQ(getsockopt(server, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // The full length is restored so that the unknown option is the only fault in the next call.
    length = sizeof error;
    EXPECT_EQ(getsockopt(server, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&error), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

TEST_F(Winsock, ClosingASocketWakesACallBlockedOnItInAnotherThread) {
    SOCKET client, server;
    Pair(&client, &server);
    // Starts at a value that the receive cannot produce here, as the client sends nothing: reading
    // 1 at the end would mean that no result was stored.
    std::atomic<int> result{1};
    std::thread reader([&] {
        char buffer[4];
        result = recv(server, buffer, sizeof buffer, 0);
    });
    // Gives the reader time to block in its receive before the socket is closed. The client stays
    // open, so that no close by the peer can wake the reader instead.
    Sleep(50);
    CloseNow(server);
    reader.join();  // hangs here if the close did not wake it
    // An error, not 0: closing one's own socket must not look like the peer's orderly end of the
    // stream.
    EXPECT_EQ(result, SOCKET_ERROR);
}

}  // namespace

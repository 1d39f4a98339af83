// Conformance of the event-select model: which network events are recorded when, with which error codes,
// and how recording is re-enabled.
#include <platform/kernel.h>
#include <platform/winsock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "PlatformUnderTest.h"
#include "SocketTestSupport.h"

namespace {

using platformtest::RunningUnderWine;
using sockettest::kDeadlineMs;

// Adds to the socket fixture the steps these tests repeat: tying a socket to a new event,
// discarding what is recorded, polling the event, and reading from a socket that the selection has
// made non-blocking.
class NetworkEvents : public sockettest::WinsockTest {
  protected:
    // Selecting also switches the socket to non-blocking mode, so later calls on it can fail with
    // WSAEWOULDBLOCK. Conditions that already hold are recorded at once, so the event may be
    // signalled by the time this returns.
    WSAEVENT Select(SOCKET s, LONG events) {
        WSAEVENT event = KeepEvent(WSACreateEvent());
        EXPECT_NE(event, WSA_INVALID_EVENT);
        EXPECT_EQ(WSAEventSelect(s, event, events), 0) << WSAGetLastError();
        return event;
    }

    // Clears what is recorded now.
    static void Drain(SOCKET s, WSAEVENT event) {
        WSANETWORKEVENTS ignored;
        // Passing the event resets it in the same call that clears the record; with a null event
        // it would stay signalled.
        WSAEnumNetworkEvents(s, event, &ignored);
    }

    // With the default of 0 ms this is a poll. Events from WSACreateEvent are manual-reset, so a
    // successful wait leaves the event set for whoever enumerates it next. A failed wait also
    // gives false.
    static bool Signalled(WSAEVENT event, DWORD ms = 0) {
        return WSAWaitForMultipleEvents(1, &event, FALSE, ms, FALSE) == WSA_WAIT_EVENT_0;
    }

    // Receives on a non-blocking socket until `n` bytes have come.
    static std::string ReceiveExactly(SOCKET s, size_t n) {
        // The result is shorter than `n` if the deadline passes, the peer closes or a receive
        // fails, so callers compare the returned bytes to detect that.
        std::string got;
        const auto until = sockettest::Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        char chunk[4096];
        while (got.size() < n && sockettest::Remaining(until) > 0) {
            // Asks for no more than is still missing, so bytes beyond `n` stay in the socket. Only
            // WSAEWOULDBLOCK leads to another try, after a pause of 1 ms.
            const int r = recv(s, chunk, int(std::min(sizeof chunk, n - got.size())), 0);
            if (r > 0)
                got.append(chunk, size_t(r));
            else if (r == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
                break;
            else
                Sleep(1);
        }
        return got;
    }
};

TEST_F(NetworkEvents, AcceptIsRecordedOnceAndReenabledByAccept) {
    SOCKET listener = Listen();
    WSAEVENT event = Select(listener, FD_ACCEPT);
    Connect(listener);
    auto seen = WaitForEvents(listener, event, FD_ACCEPT);
    ASSERT_EQ(seen.events, FD_ACCEPT);
    EXPECT_EQ(seen.errors[FD_ACCEPT_BIT], 0);

    // A second connection while FD_ACCEPT waits for its accept records nothing new.
    Connect(listener);
    // That nothing is recorded can only be shown by waiting: 300 ms gives the second connection
    // time to arrive.
    EXPECT_FALSE(Signalled(event, 300));

    // The accept re-enables it, and a connection is still pending.
    ASSERT_NE(AcceptWithin(listener), INVALID_SOCKET);
    seen = WaitForEvents(listener, event, FD_ACCEPT);
    EXPECT_EQ(seen.events, FD_ACCEPT);
    ASSERT_NE(AcceptWithin(listener), INVALID_SOCKET);
    // Two connections were made and two accepted. The last accept left the queue empty, so it had
    // nothing to record.
    EXPECT_FALSE(Signalled(event, 0));
    EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(NetworkEvents, ReadIsRecordedAgainAfterEachReceiveWhileDataRemains) {
    SOCKET client, server;
    Pair(&client, &server);
    WSAEVENT event = Select(server, FD_READ | FD_CLOSE);
    ASSERT_TRUE(SendAll(client, std::string(100, 'a')));
    auto seen = WaitForEvents(server, event, FD_READ);
    ASSERT_EQ(seen.events, FD_READ);
    EXPECT_EQ(seen.errors[FD_READ_BIT], 0);

    // More data without a receive in between: nothing new is recorded.
    ASSERT_TRUE(SendAll(client, std::string(100, 'b')));
    EXPECT_FALSE(Signalled(event, 300));

    char buffer[50];
    // Takes 50 of the 200 bytes sent. The rest keeps FD_READ due, and this receive is what allows
    // it to be recorded again.
    ASSERT_EQ(recv(server, buffer, sizeof buffer, 0), int(sizeof buffer));
    seen = WaitForEvents(server, event, FD_READ);
    EXPECT_EQ(seen.events, FD_READ) << "data remains, so the receive re-enabled FD_READ";

    // The 150 bytes left are the second half of the first send and all of the second.
    EXPECT_EQ(ReceiveExactly(server, 150), std::string(50, 'a') + std::string(100, 'b'));
    // Had the bytes been read in several pieces, a receive that left some behind would have
    // recorded FD_READ again. Clearing that makes the next check depend only on what is unread
    // now.
    Drain(server, event);
    EXPECT_FALSE(Signalled(event, 0)) << "nothing left to read";
}

TEST_F(NetworkEvents, WriteIsRecordedWhenConnectedAndAgainOnceAFullSendBufferDrains) {
    SOCKET client, server;
    Pair(&client, &server);
    const int small = 4096;
    // Small buffers on both sides let the connection fill up sooner. They are set before the
    // selection and the first send.
    ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small),
              0);
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small),
              0);
    WSAEVENT event = Select(server, FD_WRITE);
    auto seen = WaitForEvents(server, event, FD_WRITE);
    ASSERT_EQ(seen.events, FD_WRITE) << "a connected socket that can send records FD_WRITE at selection";

    // Fill every buffer on the way until the send meets WSAEWOULDBLOCK.
    const std::string chunk(65536, 'x');
    size_t sent = 0;
    int last = 0;
    // The limit of 256 MB, which is 4096 whole chunks, ends the loop if the send never blocks.
    // `last` then holds a byte count instead of SOCKET_ERROR, and the assertion after the loop
    // fails.
    while (sent < 256u * 1024 * 1024) {
        last = send(server, chunk.data(), int(chunk.size()), 0);
        if (last == SOCKET_ERROR)
            break;
        // A non-blocking send may take only part of the chunk, so its return value is added, not
        // the chunk size.
        sent += size_t(last);
    }
    ASSERT_EQ(last, SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_FALSE(Signalled(event, 0)) << "the buffer is full";

    // The peer reads it all; then FD_WRITE says the send can go on.
    std::string got;
    char buffer[65536];
    // Reads exactly as many bytes as the sends accepted. The client has no event selection, and
    // the loop relies on its receive blocking until data comes, since a result of 0 or less fails
    // the test.
    while (got.size() < sent) {
        const int r = recv(client, buffer, sizeof buffer, 0);
        ASSERT_GT(r, 0);
        got.append(buffer, size_t(r));
    }
    seen = WaitForEvents(server, event, FD_WRITE);
    EXPECT_EQ(seen.events, FD_WRITE);
    EXPECT_EQ(seen.errors[FD_WRITE_BIT], 0);

    // A send that does not meet WSAEWOULDBLOCK records nothing.
    EXPECT_EQ(send(server, "y", 1, 0), 1);
    EXPECT_FALSE(Signalled(event, 300));
}

TEST_F(NetworkEvents, OrderlyCloseIsRecordedWithZeroAndNoByteIsLost) {
    SOCKET client, server;
    Pair(&client, &server);
    WSAEVENT event = Select(server, FD_READ | FD_CLOSE);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes.push_back(char('0' + i % 10));
    ASSERT_TRUE(SendAll(client, bytes));
    CloseNow(client);

    // Read in small pieces, so that FD_READ must come back several times before FD_CLOSE.
    std::string got;
    sockettest::WinsockTest::Collected close;
    const auto until = sockettest::Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while ((close.events & FD_CLOSE) == 0 && sockettest::Remaining(until) > 0) {
        auto seen = WaitForEvents(server, event, FD_READ | FD_CLOSE, sockettest::Remaining(until));
        // One record can hold both events, so the data is read before the close ends the loop.
        // Each round takes at most one piece and relies on that receive to record FD_READ again.
        if (seen.events & FD_READ) {
            // 3000 bytes in pieces of 700 need at least five receives: four full ones make 2800,
            // and the last brings 200.
            char piece[700];
            const int r = recv(server, piece, sizeof piece, 0);
            if (r > 0)
                got.append(piece, size_t(r));
        }
        if (seen.events & FD_CLOSE)
            close = seen;
    }
    ASSERT_TRUE(close.events & FD_CLOSE);
    EXPECT_EQ(close.errors[FD_CLOSE_BIT], 0);
    // Whatever FD_CLOSE left unread is still there to be read, then the end of the stream.
    char rest[4096];
    // Declared outside the loop because its final value tells an orderly end, 0, from a failed
    // receive, SOCKET_ERROR.
    int r;
    while ((r = recv(server, rest, sizeof rest, 0)) > 0) got.append(rest, size_t(r));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(got, bytes);

    // Recorded once only.
    EXPECT_FALSE(Signalled(event, 300));
}

TEST_F(NetworkEvents, ResetIsRecordedAsCloseWithConnectionReset) {
    SOCKET client, server;
    Pair(&client, &server);
    WSAEVENT event = Select(server, FD_READ | FD_WRITE | FD_CLOSE);
    // Discards the FD_WRITE that a connected socket records at selection, before the reset is
    // provoked.
    Drain(server, event);
    // Linger switched on with a time of zero makes closing the socket abort the connection with a
    // reset instead of ending it in order.
    const linger hard{1, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard),
              0);
    CloseNow(client);

    auto seen = WaitForEvents(server, event, FD_CLOSE);
    ASSERT_TRUE(seen.events & FD_CLOSE);
    char buffer[16];
    // Received before the branch because the result helps to tell the two behaviours apart: the
    // early return needs both a close error of 0 and a receive of 0.
    const int received = recv(server, buffer, sizeof buffer, 0);
    // Wine records the reset as an orderly close (0) and its receive reads the end of the stream; only a
    // send learns of the reset there.
    if (RunningUnderWine() && seen.errors[FD_CLOSE_BIT] == 0 && received == 0) {
        EXPECT_EQ(send(server, "x", 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
        return;
    }
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], WSAECONNRESET);
    EXPECT_EQ(received, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

// Copies the peer's address into the sockaddr_in whose address came in as callback data, then
// rejects the connection. The copy is made only if the caller buffer is present and large enough,
// so otherwise the target keeps its old contents.
int CALLBACK RefuseAndRecordCaller(LPWSABUF callerId, LPWSABUF, LPQOS, LPQOS, LPWSABUF, LPWSABUF, GROUP*,
                                   DWORD_PTR data) {
    auto* caller = reinterpret_cast<sockaddr_in*>(data);
    if (callerId != nullptr && callerId->buf != nullptr && callerId->len >= sizeof(sockaddr_in))
        std::memcpy(caller, callerId->buf, sizeof *caller);
    return CF_REJECT;
}

// Accepts without looking at its arguments, so its caller can pass 0 as callback data.
int CALLBACK AcceptCaller(LPWSABUF, LPWSABUF, LPQOS, LPQOS, LPWSABUF, LPWSABUF, GROUP*, DWORD_PTR) {
    return CF_ACCEPT;
}

TEST_F(NetworkEvents, RefusalByTheConditionFunctionFailsTheAcceptAndTurnsThePeerAway) {
    SOCKET listener = Listen();
    WSAEVENT event = Select(listener, FD_ACCEPT);
    SOCKET refused = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in name = Loopback(PortOf(listener));
    // The system can complete the handshake before the condition function has decided, so the
    // result is kept rather than asserted, and it selects the checks made after the refusal.
    const int connected = connect(refused, reinterpret_cast<sockaddr*>(&name), sizeof name);
    ASSERT_TRUE(WaitForEvents(listener, event, FD_ACCEPT).events & FD_ACCEPT);

    // Starts as zeros, so finding AF_INET in it later also proves that the condition function ran
    // and was given an address.
    sockaddr_in caller{};
    sockaddr_in address{};
    int length = sizeof address;
    EXPECT_EQ(WSAAccept(listener, reinterpret_cast<sockaddr*>(&address), &length, RefuseAndRecordCaller,
                        reinterpret_cast<DWORD_PTR>(&caller)),
              INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(caller.sin_family, AF_INET);
    EXPECT_EQ(caller.sin_addr.S_un.S_addr, htonl(INADDR_LOOPBACK));
    if (connected == 0) {
        EXPECT_EQ(ntohs(caller.sin_port), PortOf(refused));
        // The peer's connection was reset: its first receive fails. Wine's receive reads a reset as the
        // end of the stream; the connection has ended either way.
        char buffer[16];
        const int received = recv(refused, buffer, sizeof buffer, 0);
        if (!(RunningUnderWine() && received == 0)) {
            EXPECT_EQ(received, SOCKET_ERROR);
            EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
        }
    } else {
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }

    // The listener goes on: the next connection is accepted and its address reported.
    SOCKET welcome = Connect(listener);
    ASSERT_TRUE(WaitForEvents(listener, event, FD_ACCEPT).events & FD_ACCEPT);
    // The accept reads `length` as the buffer size and writes back the size used, so it is set
    // again before the variable is reused.
    length = sizeof address;
    SOCKET accepted =
        Keep(WSAAccept(listener, reinterpret_cast<sockaddr*>(&address), &length, AcceptCaller, 0));
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(length, int(sizeof address));
    EXPECT_EQ(ntohs(address.sin_port), PortOf(welcome));
    EXPECT_EQ(address.sin_addr.S_un.S_addr, htonl(INADDR_LOOPBACK));
}

// Counts its calls through the callback data. The post-increment compares the old value, so a
// counter at 0 defers and becomes 1, and any later call accepts.
int CALLBACK DeferOnce(LPWSABUF, LPWSABUF, LPQOS, LPQOS, LPWSABUF, LPWSABUF, GROUP*, DWORD_PTR data) {
    int* calls = reinterpret_cast<int*>(data);
    return (*calls)++ == 0 ? CF_DEFER : CF_ACCEPT;
}

TEST_F(NetworkEvents, DeferredConnectionIsOfferedAgainByTheNextAccept) {
    SOCKET listener = Listen();
    WSAEVENT event = Select(listener, FD_ACCEPT);
    SOCKET client = Connect(listener);
    ASSERT_TRUE(WaitForEvents(listener, event, FD_ACCEPT).events & FD_ACCEPT);
    // Shared by the first two accepts, so that the second call of the condition function knows a
    // deferral has already happened.
    int calls = 0;
    sockaddr_in address{};
    int length = sizeof address;
    EXPECT_EQ(WSAAccept(listener, reinterpret_cast<sockaddr*>(&address), &length, DeferOnce,
                        reinterpret_cast<DWORD_PTR>(&calls)),
              INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
    // A deferral re-enables nothing: while the deferred connection heads the queue no connection is
    // indicated, not even a new one. Wine records FD_ACCEPT for the new one.
    EXPECT_FALSE(Signalled(event, 300));
    SOCKET second = Connect(listener);
    if (!RunningUnderWine()) {
        EXPECT_FALSE(Signalled(event, 300));
    }

    // The next accept is offered the deferred connection first; it re-enables FD_ACCEPT for the second.
    length = sizeof address;
    SOCKET accepted = Keep(WSAAccept(listener, reinterpret_cast<sockaddr*>(&address), &length, DeferOnce,
                                     reinterpret_cast<DWORD_PTR>(&calls)));
    ASSERT_NE(accepted, INVALID_SOCKET);
    // One call for each accept that used DeferOnce. The port then shows that the second call was
    // about the first client and not the one that connected later.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ntohs(address.sin_port), PortOf(client));
    ASSERT_TRUE(WaitForEvents(listener, event, FD_ACCEPT).events & FD_ACCEPT);
    length = sizeof address;
    // Without a condition function the connection at the head of the queue is simply taken, which
    // by now is the second one.
    ASSERT_NE(Keep(WSAAccept(listener, reinterpret_cast<sockaddr*>(&address), &length, nullptr, 0)),
              INVALID_SOCKET);
    EXPECT_EQ(ntohs(address.sin_port), PortOf(second));

    // Taken from a selected, hence non-blocking, listener: the new socket does not block either.
    char buffer[4];
    EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(SendAll(client, "ok"));
    EXPECT_EQ(ReceiveExactly(accepted, 2), "ok");
}

TEST_F(NetworkEvents, SelectionRecordsWhatIsAlreadyDueAndMakesTheSocketNonBlocking) {
    SOCKET client, server;
    Pair(&client, &server);
    ASSERT_TRUE(SendAll(client, "early"));
    // Gives the bytes time to arrive, so that FD_READ is already due when the selection is made.
    Sleep(50);
    WSAEVENT event = Select(server, FD_READ | FD_WRITE | FD_CLOSE);
    auto seen = WaitForEvents(server, event, FD_READ);
    // The two events may come in separate records. A missing FD_WRITE is waited for and merged in,
    // so the comparison does not depend on how they were grouped.
    if ((seen.events & FD_WRITE) == 0)
        seen.events |= WaitForEvents(server, event, FD_WRITE).events;
    EXPECT_EQ(seen.events, FD_READ | FD_WRITE);

    EXPECT_EQ(ReceiveExactly(server, 5), "early");
    char buffer[8];
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // Zero asks for blocking mode, which Winsock refuses as long as an event selection is active
    // on the socket.
    ULONG blocking = 0;
    EXPECT_EQ(ioctlsocket(server, FIONBIO, &blocking), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(NetworkEvents, EnumerationClearsTheRecordAndResetsTheEvent) {
    SOCKET client, server;
    Pair(&client, &server);
    WSAEVENT event = Select(server, FD_READ);
    ASSERT_TRUE(SendAll(client, "x"));
    // This wait leaves the record and the event untouched, so the enumeration below is the first
    // to clear them.
    ASSERT_TRUE(Signalled(event, kDeadlineMs));
    WSANETWORKEVENTS got{};
    ASSERT_EQ(WSAEnumNetworkEvents(server, event, &got), 0);
    EXPECT_EQ(got.lNetworkEvents, FD_READ);
    EXPECT_FALSE(Signalled(event, 0));
    // A null event clears the record without resetting any event. Nothing is found although the
    // byte is still unread, because FD_READ is not recorded again without a receive.
    ASSERT_EQ(WSAEnumNetworkEvents(server, nullptr, &got), 0);
    EXPECT_EQ(got.lNetworkEvents, 0);
}

TEST_F(NetworkEvents, NonBlockingConnectRecordsConnectAndWrite) {
    SOCKET listener = Listen();
    SOCKET s = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    WSAEVENT event = Select(s, FD_CONNECT | FD_WRITE);
    sockaddr_in name = Loopback(PortOf(listener));
    // The selection has made the socket non-blocking, so the connect normally reports
    // WSAEWOULDBLOCK and finishes later. An immediate success is accepted too.
    if (connect(s, reinterpret_cast<sockaddr*>(&name), sizeof name) == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    auto seen = WaitForEvents(s, event, FD_CONNECT);
    if ((seen.events & FD_WRITE) == 0)
        seen.events |= WaitForEvents(s, event, FD_WRITE).events;
    EXPECT_EQ(seen.events, FD_CONNECT | FD_WRITE);
    EXPECT_EQ(seen.errors[FD_CONNECT_BIT], 0);
    // Connecting once more fails because the socket is already connected, which confirms what
    // FD_CONNECT reported.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&name), sizeof name), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEISCONN);
}

TEST_F(NetworkEvents, FailedNonBlockingConnectRecordsConnectWithItsError) {
    // A port that nothing listens on: taken, then given back.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 lets the system pick a free port. The socket is bound but never listens, and its port
    // is read before it is closed.
    sockaddr_in name = Loopback(0);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
    name = Loopback(PortOf(probe));
    closesocket(probe);

    SOCKET s = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    WSAEVENT event = Select(s, FD_CONNECT | FD_WRITE);
    // The result is ignored because the outcome is expected through FD_CONNECT, whose error slot
    // must hold the refusal.
    connect(s, reinterpret_cast<sockaddr*>(&name), sizeof name);
    auto seen = WaitForEvents(s, event, FD_CONNECT);
    ASSERT_TRUE(seen.events & FD_CONNECT);
    EXPECT_EQ(seen.errors[FD_CONNECT_BIT], WSAECONNREFUSED);
    // A connection that was never made must not be announced as writable.
    EXPECT_EQ(seen.events & FD_WRITE, 0);
}

TEST_F(NetworkEvents, WaitReturnsTheLowestSignalledIndexAcrossSocketEventsAndKernelObjects) {
    SOCKET client, server;
    Pair(&client, &server);
    // The FALSE makes this an auto-reset timer. Of the two events below, the one created with TRUE
    // stays set until ResetEvent, while the other is reset by the wait it satisfies.
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    WSAEVENT socketEvent = Select(server, FD_READ);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The positions matter: timer 0, socket event 1, manual event 2, automatic event 3. The waits
    // below are checked against these indexes.
    const WSAEVENT set[] = {timer, socketEvent, manual, automatic};

    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);
    SetEvent(automatic);
    SetEvent(manual);
    // Both events are set and the lower index wins. Only the object whose index is returned is
    // consumed, so the automatic event stays set behind the manual one until a wait returns index
    // 3.
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_EVENT_0 + 2);
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_EVENT_0 + 2);  // manual: still set
    ResetEvent(manual);
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_EVENT_0 + 3);
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);  // automatic: consumed

    // The timer alone, since when it fires is the system's affair: the wait it satisfies resets it.
    LARGE_INTEGER due;
    // A negative due time is relative and counted in units of 100 nanoseconds, so -1 is due almost
    // at once.
    due.QuadPart = -1;
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, kDeadlineMs, FALSE), WSA_WAIT_EVENT_0);
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);

    ASSERT_TRUE(SendAll(client, "x"));
    // Waits up to the deadline because the byte needs time to reach the server. The waits after it
    // can poll, since the socket's event stays set.
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, kDeadlineMs, FALSE), WSA_WAIT_EVENT_0 + 1);
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_EVENT_0 + 1);  // until enumerated
    SetEvent(manual);
    EXPECT_EQ(WSAWaitForMultipleEvents(4, set, FALSE, 0, FALSE), WSA_WAIT_EVENT_0 + 1);
    // A kernel object before the socket's event goes first.
    SetEvent(automatic);
    const WSAEVENT automaticFirst[] = {automatic, socketEvent};
    // This wait consumes the automatic event. The socket's event has not been enumerated and is
    // still set, so the same wait then returns index 1.
    EXPECT_EQ(WSAWaitForMultipleEvents(2, automaticFirst, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    EXPECT_EQ(WSAWaitForMultipleEvents(2, automaticFirst, FALSE, 0, FALSE), WSA_WAIT_EVENT_0 + 1);

    CloseHandle(timer);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST_F(NetworkEvents, ATimerSetFromAnotherThreadWakesAWaitOnSocketEvents) {
    SOCKET listener = Listen();
    WSAEVENT socketEvent = Select(listener, FD_ACCEPT);
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    const WSAEVENT set[] = {timer, socketEvent};
    // The delay of 30 ms makes it likely that the main thread is already blocked in its wait when
    // the timer is set, which is the case under test.
    std::thread waker([&] {
        Sleep(30);
        LARGE_INTEGER due;
        due.QuadPart = -1;
        SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    });
    EXPECT_EQ(WSAWaitForMultipleEvents(2, set, FALSE, kDeadlineMs, FALSE), WSA_WAIT_EVENT_0);
    // Joined before the timer is closed, because the thread uses the handle through a reference to
    // the local variable.
    waker.join();
    // The timer is auto-reset and the wait above consumed its signal, so it must not be signalled
    // again.
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    CloseHandle(timer);
}

TEST_F(NetworkEvents, WaitRefusesBadArguments) {
    WSAEVENT event = KeepEvent(WSACreateEvent());
    // A count of zero is refused even though the array pointer is valid.
    EXPECT_EQ(WSAWaitForMultipleEvents(0, &event, FALSE, 0, FALSE), WSA_WAIT_FAILED);
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_PARAMETER);
    // Not handed to KeepEvent, because the test closes this event itself.
    WSAEVENT closed = WSACreateEvent();
    ASSERT_TRUE(WSACloseEvent(closed));
    // The system may reuse a closed handle's value, so nothing that creates a handle should come
    // between the close and these checks.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &closed, FALSE, 0, FALSE), WSA_WAIT_FAILED);
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_HANDLE);
    EXPECT_FALSE(WSACloseEvent(closed));
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_HANDLE);
}

TEST_F(NetworkEvents, SixtyFourSocketEventsInOneWait) {
    SOCKET listener = Listen();
    std::vector<SOCKET> servers;
    std::vector<SOCKET> clients;
    std::vector<WSAEVENT> events;
    // WSA_MAXIMUM_WAIT_EVENTS is 64, the largest number of events one wait accepts. Each
    // connection is accepted before the next is made, so index i stands for the same connection in
    // all three vectors.
    for (int i = 0; i < WSA_MAXIMUM_WAIT_EVENTS; ++i) {
        clients.push_back(Connect(listener));
        servers.push_back(AcceptWithin(listener));
        ASSERT_NE(servers.back(), INVALID_SOCKET);
        events.push_back(Select(servers.back(), FD_READ));
    }
    // Shows that a full set is accepted and that no event is signalled before data is sent.
    EXPECT_EQ(WSAWaitForMultipleEvents(DWORD(events.size()), events.data(), FALSE, 0, FALSE),
              WSA_WAIT_TIMEOUT);
    // The higher index is sent to first, so a result of 40 cannot come from the order of the
    // sends.
    ASSERT_TRUE(SendAll(clients[63], "z"));
    ASSERT_TRUE(SendAll(clients[40], "z"));
    // Both events must be set before the final wait; otherwise it could see just one of them and
    // prove nothing about order. These checks do not reset them.
    ASSERT_TRUE(Signalled(events[63], kDeadlineMs));
    ASSERT_TRUE(Signalled(events[40], kDeadlineMs));
    EXPECT_EQ(WSAWaitForMultipleEvents(DWORD(events.size()), events.data(), FALSE, 0, FALSE),
              WSA_WAIT_EVENT_0 + 40);
}

}  // namespace

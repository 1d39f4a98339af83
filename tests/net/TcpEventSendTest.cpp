/*
 * Drives a real event server over loopback and checks what a send answers and what it does to the
 * connection, and when an idle connection is shut down. One thread plays both sides: the test
 * sends through the server, then pumps it until a report or the slot itself shows the expected
 * state. Removal takes two steps after a peer's close, since the call that reports the close
 * leaves the slot in place and the next pump call clears it. A failed send removes the slot at
 * once, without the pump. The idle tests reuse the same fixture with a timeout set.
 */
#include <net/TcpEventServer.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "NetTestSupport.h"

namespace {

using namespace nettest;
using namespace std::chrono_literals;

// Short, so that a pump call with nothing to report soon comes back with ERROR_TIMEOUT, which
// several tests use as the sign that all earlier events have been handled.
constexpr DWORD kWaitMs = 50;
constexpr DWORD kChunk = 256 * 1024;

class TcpEventSendTest : public ::testing::Test {
  protected:
    // An `idleSeconds` of 0 turns the idle sweep off, so the send tests can take as long as they
    // need without losing a connection.
    void StartServer(DWORD waitMs = kWaitMs, DWORD idleSeconds = 0) {
        ASSERT_TRUE(winsock.started);
        ASSERT_EQ(server.Start(Loopback(), 0, waitMs, idleSeconds), 0u);
        ASSERT_NE(ListeningPort(server), 0u);
    }

    // Null once the socket has left the table. Look the slot up again after each pump or send, as
    // either may remove the connection.
    const ConnectionSlot* SlotOf(SOCKET s) const {
        const int i = server.Table().FindSocket(s);
        return i < 0 ? nullptr : &server.Table().slots[i];
    }

    // Sends pattern bytes from `sent` on until the connection's pending block holds a rest; the bytes
    // sent so far, or 0 when the peer's buffers never filled.
    size_t FillUntilPending(SOCKET s) {
        size_t sent = 0;
        // Gives up after 256 MiB, which is 1024 chunks of 256 KiB.
        while (sent < (256u << 20)) {
            // Each chunk continues the pattern where the last one ended, so the whole stream can
            // later be compared with a single Pattern(total).
            const auto chunk = Pattern(kChunk, sent);
            const DWORD rc = server.SendTo(s, chunk.data(), kChunk);
            sent += kChunk;
            // The chunk is counted before this check because WSAEWOULDBLOCK means the server kept
            // the rest of it, not that it refused the chunk.
            if (rc == WSAEWOULDBLOCK)
                return sent;
            if (rc != 0)
                return 0;
        }
        return 0;
    }

    // Declared before the server so that it is destroyed after it: the server's sockets close
    // while Winsock is still started.
    WinsockSession winsock;
    CTcpEventServer server;
};

TEST_F(TcpEventSendTest, SendToAnswersForEachStateOfTheConnection) {
    StartServer();
    EXPECT_EQ(server.SendTo(SOCKET(1234), "x", 1), DWORD(WSAENOTCONN));  // no device yet

    TestClient a, b;
    const SOCKET sa = ConnectAndAccept(server, a);
    const SOCKET sb = ConnectAndAccept(server, b);
    ASSERT_NE(sa, 0u);
    ASSERT_NE(sb, 0u);
    // An unknown socket gets a different answer while other connections exist than it does with
    // none, where it is WSAENOTCONN.
    EXPECT_EQ(server.SendTo(SOCKET(0xBEEF), "x", 1), DWORD(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(server.SendTo(sa, "greeting", 8), 0u);
    EXPECT_EQ(a.Receive(8), (std::vector<BYTE>{'g', 'r', 'e', 'e', 't', 'i', 'n', 'g'}));

    // Nothing to send is still activity.
    const ULONGLONG before = SlotOf(sa)->lastActivity;
    // Long enough for the tick count to advance, which the strict comparison below needs.
    Sleep(30);
    EXPECT_EQ(server.SendTo(sa, nullptr, 0), 0u);
    EXPECT_GT(SlotOf(sa)->lastActivity, before);
    // No bytes behind a nonzero length: refused, and the connection stays.
    EXPECT_EQ(server.SendTo(sa, nullptr, 4), DWORD(WSAEFAULT));
    EXPECT_GE(server.Table().FindSocket(sa), 0);

    // Closed by the peer: refused while the slot waits for removal, then unknown.
    a.Close();
    ASSERT_TRUE(
        PumpUntil(server, [&](const PumpReport& r) { return (r.events & FD_CLOSE) != 0 && r.sock == sa; }));
    EXPECT_EQ(server.SendTo(sa, "x", 1), DWORD(WSAESHUTDOWN));
    // This call removes the slot whose close the previous one reported. Since b is still
    // connected, the answer changes to "unknown socket" and not to "no connection".
    Pump(server);
    EXPECT_EQ(server.SendTo(sa, "x", 1), DWORD(ERROR_INVALID_PARAMETER));

    // With the last connection gone there is no connection at all.
    b.Close();
    ASSERT_TRUE(
        PumpUntil(server, [&](const PumpReport& r) { return (r.events & FD_CLOSE) != 0 && r.sock == sb; }));
    Pump(server);
    EXPECT_EQ(server.SendTo(sb, "x", 1), DWORD(WSAENOTCONN));
}

TEST_F(TcpEventSendTest, SendThatFailsRemovesTheConnectionAtOnce) {
    StartServer();
    TestClient keeper, client;
    ASSERT_NE(ConnectAndAccept(server, keeper), 0u);
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    // A call that times out has no event left to report, so the signal awaited below comes from
    // the reset.
    ASSERT_TRUE(PumpUntil(server, [](const PumpReport& r) { return r.result == ERROR_TIMEOUT; }));
    client.Reset();
    // The reset has reached the server's socket (its event is signalled), but the pump has not seen it.
    const int i = server.Table().FindSocket(s);
    ASSERT_GE(i, 0);
    // The wait handles run one ahead of the slots: the event of slot 2 is waitHandles[3].
    ASSERT_EQ(WaitForSingleObject(server.Table().waitHandles[i + 1], 20000), DWORD(WAIT_OBJECT_0));

    const DWORD rc = server.SendTo(s, "reply", 5);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, DWORD(WSAEWOULDBLOCK));
    EXPECT_EQ(server.Table().FindSocket(s), -1);
    // The listening socket counts as well, so 2 is that socket and the keeper.
    EXPECT_EQ(server.Count(), 2u);
    EXPECT_EQ(server.SendTo(s, "x", 1), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(TcpEventSendTest, PendingBytesFromAPeerThatDoesNotReadGoOutWholeAndInOrderOnFdWrite) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    const size_t filled = FillUntilPending(s);
    ASSERT_NE(filled, 0u);
    ASSERT_NE(SlotOf(s)->pendingData, nullptr);

    // Later replies queue up behind the rest instead of being dropped.
    const auto tail = Pattern(3000, filled);
    EXPECT_EQ(server.SendTo(s, tail.data(), 1000), DWORD(WSAEWOULDBLOCK));
    EXPECT_EQ(server.SendTo(s, tail.data() + 1000, 2000), DWORD(WSAEWOULDBLOCK));
    // An empty send also reports that bytes are still waiting.
    EXPECT_EQ(server.SendTo(s, nullptr, 0), DWORD(WSAEWOULDBLOCK));
    const size_t total = filled + tail.size();

    // Reads on its own thread because the pending bytes can only leave while the client drains its
    // side and the pump runs.
    auto reader = std::async(std::launch::async, [&] { return client.Receive(total); });
    DWORD flushed = 0;
    ASSERT_TRUE(PumpUntil(server, [&](const PumpReport& r) {
        if ((r.events & FD_WRITE) != 0 && r.sock == s) {
            EXPECT_EQ(r.result, 0u);
            flushed += r.bytesFlushed;
        }
        return SlotOf(s)->pendingData == nullptr;
    }));
    EXPECT_GT(flushed, 0u);
    const std::vector<BYTE> got = reader.get();
    ASSERT_EQ(got.size(), total);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(got == Pattern(total));

    // Nothing pending: the next reply goes out at once.
    EXPECT_EQ(server.SendTo(s, "ok", 2), 0u);
    EXPECT_EQ(client.Receive(2), (std::vector<BYTE>{'o', 'k'}));
}

TEST_F(TcpEventSendTest, PeerThatLetsMoreThanFourMiBPileUpIsRemovedWithNoBuffers) {
    StartServer();
    TestClient keeper, client;
    ASSERT_NE(ConnectAndAccept(server, keeper), 0u);
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    ASSERT_NE(FillUntilPending(s), 0u);

    DWORD rc = WSAEWOULDBLOCK;
    DWORD unsentBefore = 0;
    const auto chunk = Pattern(kChunk);
    while (rc == WSAEWOULDBLOCK) {
        const ConnectionSlot* slot = SlotOf(s);
        ASSERT_NE(slot, nullptr);
        // Only the part not yet sent counts against the limit. With a limit of 4096 KiB, a rest of
        // 100 KiB and a peer that takes nothing more, 15 chunks bring it to 3940 KiB, and the 16th
        // would make 4196 KiB and is refused.
        unsentBefore = slot->pendingSize - slot->pendingOffset;
        ASSERT_LE(unsentBefore, PENDING_SEND_LIMIT);
        rc = server.SendTo(s, chunk.data(), kChunk);
    }
    EXPECT_EQ(rc, DWORD(WSAENOBUFS));
    // Shows that the connection was not dropped early: the last chunk really would have passed the
    // limit.
    EXPECT_GT(unsentBefore + kChunk, PENDING_SEND_LIMIT);
    EXPECT_EQ(server.Table().FindSocket(s), -1);
    EXPECT_EQ(server.Count(), 2u);
    EXPECT_NE(client.WaitForEnd(), -1);
}

TEST_F(TcpEventSendTest, FindConnectionMatchesOnlyALiveConnectionsAddressAndPort) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(server.FindConnection(Loopback(), client.Port()), s);
    // Flipping the lowest bit always gives a different port: 50000 becomes 50001, and 50001
    // becomes 50000.
    EXPECT_EQ(server.FindConnection(Loopback(), client.Port() ^ 1), 0u);
    EXPECT_EQ(server.FindConnection(inet_addr("127.0.0.2"), client.Port()), 0u);
    EXPECT_EQ(server.FindConnection(0, 0), 0u);  // never the listening socket
}

class IdleSweepTest : public TcpEventSendTest {};

TEST_F(IdleSweepTest, SilentConnectionIsShutDownAndItsCloseReportedAsIdle) {
    StartServer(kWaitMs, 1);
    TestClient client;
    const auto connected = Clock::now();
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    const DWORD clientPort = client.Port();

    // A vanished slot also ends the wait, so the assertion below fails at once instead of after
    // the deadline.
    ASSERT_TRUE(PumpUntil(server, [&](const PumpReport&) {
        const ConnectionSlot* slot = SlotOf(s);
        return slot == nullptr || slot->shutdownSent;
    }));
    // A little under the 1 s timeout, to allow for the coarser tick count the server may measure
    // with.
    EXPECT_GE(Clock::now() - connected, 900ms);
    const ConnectionSlot* slot = SlotOf(s);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->timedOut);
    // The slot is still in the table, but a connection that has been shut down no longer counts as
    // live.
    EXPECT_EQ(server.FindConnection(Loopback(), clientPort), 0u);
    EXPECT_EQ(server.SendTo(s, "x", 1), DWORD(WSAESHUTDOWN));

    // The device sees the end; what it still sends is not read.
    EXPECT_EQ(client.WaitForEnd(), 0);
    client.Send("late", 4);
    client.Close();
    PumpReport last;
    std::vector<PumpReport> seen;
    ASSERT_TRUE(PumpUntil(
        server, [&](const PumpReport& r) { return (r.events & FD_CLOSE) != 0; }, &last, &seen));
    // Compared whole, so any additional event bit in the closing report fails the test.
    EXPECT_EQ(last.events, DWORD(FD_CLOSE | IDLE_TIMEOUT_CLOSE));
    EXPECT_EQ(last.sock, s);
    for (const PumpReport& r : seen) EXPECT_EQ(r.events & FD_READ, 0u);
    Pump(server);
    EXPECT_EQ(server.Count(), 1u);
}

TEST_F(IdleSweepTest, TrafficOrRepliesKeepAConnectionAlive) {
    StartServer(kWaitMs, 2);
    TestClient talker, replied, silent;
    const SOCKET st = ConnectAndAccept(server, talker);
    const SOCKET sr = ConnectAndAccept(server, replied);
    const SOCKET ss = ConnectAndAccept(server, silent);
    ASSERT_NE(st, 0u);
    ASSERT_NE(sr, 0u);
    ASSERT_NE(ss, 0u);

    const auto begin = Clock::now();
    auto nextBeat = begin;
    // Past the silent one's timeout, and on until a sweep has found it: a slow machine only takes longer.
    const auto silentShutDown = [&] {
        const ConnectionSlot* slot = SlotOf(ss);
        return slot == nullptr || slot->shutdownSent;
    };
    while ((Clock::now() - begin < 3500ms || !silentShutDown()) && Clock::now() - begin < kDeadline) {
        if (Clock::now() >= nextBeat) {
            ASSERT_TRUE(talker.Send("t", 1));
            ASSERT_EQ(server.SendTo(sr, "r", 1), 0u);
            // Advances from the planned time, not from now, so a late beat is caught up and the
            // average stays at about ten per 2 s timeout.
            nextBeat += 200ms;
        }
        Pump(server);
    }
    EXPECT_NE(server.FindConnection(Loopback(), talker.Port()), 0u);
    // This client never sends anything: the server's replies alone kept it alive.
    EXPECT_NE(server.FindConnection(Loopback(), replied.Port()), 0u);
    EXPECT_EQ(server.FindConnection(Loopback(), silent.Port()), 0u);
    EXPECT_EQ(silent.WaitForEnd(), 0);
    EXPECT_EQ(talker.WaitForEnd(100ms), -1);
}

TEST_F(IdleSweepTest, WithAWaitPeriodAboveTheMarginTheAlarmWakesThePumpWhenTheConnectionIsDue) {
    // A wait period longer than the timeout: only the alarm can end the wait in which the connection is due.
    StartServer(3000, 2);
    TestClient client;
    const auto connected = Clock::now();
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);

    PumpReport shutDownBy;
    ASSERT_TRUE(PumpUntil(
        server,
        [&](const PumpReport&) {
            const ConnectionSlot* slot = SlotOf(s);
            return slot != nullptr && slot->shutdownSent;
        },
        &shutDownBy));
    // The sweep that found it ran in a call that the timer ended, not one that ran out its 3 s wait.
    EXPECT_EQ(shutDownBy.result, 0u);
    EXPECT_TRUE(AllZero(shutDownBy));
    EXPECT_GE(Clock::now() - connected, 1900ms);
}

TEST_F(IdleSweepTest, WithoutAnIdleTimeoutNothingIsShutDownAndTheTimerStaysQuiet) {
    StartServer(kWaitMs, 0);
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    // Lets the events of the accept pass first, as the loop below accepts nothing but timeouts.
    ASSERT_TRUE(PumpUntil(server, [](const PumpReport& r) { return r.result == ERROR_TIMEOUT; }));

    const auto begin = Clock::now();
    while (Clock::now() - begin < 1500ms) {
        const PumpReport r = Pump(server);
        EXPECT_EQ(r.result, DWORD(ERROR_TIMEOUT));  // never a timer wake
    }
    EXPECT_FALSE(SlotOf(s)->shutdownSent);
    EXPECT_EQ(client.WaitForEnd(100ms), -1);
}

}  // namespace

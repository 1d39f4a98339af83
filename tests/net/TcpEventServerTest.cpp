/*
 * Drives a CTcpEventServer with loopback clients and checks what its pump calls report and what
 * its connection table holds afterwards. Tests start a listener, connect clients, then pump until
 * a wanted report arrives. Slot 0 of the table is the listener and accepted connections come after
 * it, so the count is the connections plus one. A closed connection keeps its slot and buffer
 * until the next pump call, so tests look at them before pumping again. Some tests pump on one
 * thread while another calls into the server.
 */
#include <net/TcpEventServer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "NetTestSupport.h"

namespace {

using namespace nettest;
using namespace std::chrono_literals;

// Short, because a quiet pump call lasts this long and Drain ends only on such a call.
constexpr DWORD kWaitMs = 50;

// Holds one server per test. StartServer is left to the test body, since several tests need the
// server before its first start or with another wait period.
class TcpEventServerTest : public ::testing::Test {
  protected:
    // Asks for port 0, so the system picks a free port and tests do not collide on a fixed one.
    // The port chosen is read back into the port member for clients to connect to.
    void StartServer(DWORD waitMs = kWaitMs, DWORD idleSeconds = 0) {
        ASSERT_TRUE(winsock.started);
        ASSERT_EQ(server.Start(Loopback(), 0, waitMs, idleSeconds), 0u);
        port = ListeningPort(server);
        ASSERT_NE(port, 0u);
    }

    // Pumps until a call times out: every event pending so far has been served.
    void Drain() {
        // Needs a finite wait period: under INFINITE a quiet server would not answer
        // ERROR_TIMEOUT.
        ASSERT_TRUE(PumpUntil(server, [](const PumpReport& r) { return r.result == ERROR_TIMEOUT; }));
    }

    // Declared before server, so it is built first and destroyed last: the server's destructor
    // closes its connections while this session still exists.
    WinsockSession winsock;
    CTcpEventServer server;
    DWORD port = 0;
};

TEST_F(TcpEventServerTest, StartTwiceAnswersIsConnectedAndLeavesTheListenerServing) {
    StartServer();
    // The listener takes a slot itself, so a server without clients counts 1; its peer address
    // stays 0.
    EXPECT_EQ(server.Count(), 1u);
    EXPECT_EQ(server.Table().state, STATE_LISTENING);
    EXPECT_EQ(server.Table().slots[0].peerAddress, 0u);

    // The refused second Start must change nothing: same count, same port, and a client can still
    // be accepted below.
    EXPECT_EQ(server.Start(Loopback(), 0, kWaitMs, 0), DWORD(WSAEISCONN));
    EXPECT_EQ(server.Count(), 1u);
    EXPECT_EQ(ListeningPort(server), port);

    TestClient client;
    EXPECT_NE(ConnectAndAccept(server, client), 0u);
}

TEST_F(TcpEventServerTest, StartOnAPortInUseFailsWithTheBindErrorThenWorksOnAFreePort) {
    StartServer();
    CTcpEventServer second;
    // This port is still held by the fixture's server.
    EXPECT_EQ(second.Start(Loopback(), port, kWaitMs, 0), DWORD(WSAEADDRINUSE));
    // A failed Start leaves no half-started state: no slots, state 0, and Stop answers as for a
    // server that never ran.
    EXPECT_EQ(second.Count(), 0u);
    EXPECT_EQ(second.Table().state, 0u);
    EXPECT_EQ(second.Stop(), DWORD(WSAENOTCONN));

    EXPECT_EQ(second.Start(Loopback(), 0, kWaitMs, 0), 0u);
    EXPECT_EQ(second.Count(), 1u);
    EXPECT_NE(ListeningPort(second), port);
}

TEST_F(TcpEventServerTest, StartRefusesAPortThatDoesNotFitSixteenBits) {
    ASSERT_TRUE(winsock.started);
    // 0x10000 + 80 is 65616. Cut to 16 bits it would become 80, so a plain cast would quietly
    // listen on the wrong port.
    EXPECT_EQ(server.Start(Loopback(), 0x10000 + 80, kWaitMs, 0), DWORD(WSAEINVAL));
    EXPECT_EQ(server.Count(), 0u);
}

TEST_F(TcpEventServerTest, PumpOfAStoppedServerAnswersNotConnectedWithEveryOutputZero) {
    ASSERT_TRUE(winsock.started);
    PumpReport r = Pump(server);  // never started
    EXPECT_EQ(r.result, DWORD(WSAENOTCONN));
    EXPECT_TRUE(AllZero(r));

    // The same answers are expected after a real start and stop as before the first start.
    StartServer();
    EXPECT_EQ(server.Stop(), 0u);
    EXPECT_EQ(server.Count(), 0u);
    EXPECT_EQ(server.Table().state, 0u);
    r = Pump(server);
    EXPECT_EQ(r.result, DWORD(WSAENOTCONN));
    EXPECT_TRUE(AllZero(r));
    EXPECT_EQ(server.Stop(), DWORD(WSAENOTCONN));

    // A stopped server starts again.
    EXPECT_EQ(server.Start(Loopback(), 0, kWaitMs, 0), 0u);
}

TEST_F(TcpEventServerTest, QuietServerTimesOutWithEveryOutputZero) {
    StartServer();
    const PumpReport r = Pump(server);
    EXPECT_EQ(r.result, DWORD(ERROR_TIMEOUT));
    EXPECT_TRUE(AllZero(r));
}

TEST_F(TcpEventServerTest, APumpThatMustNotWaitAnswersTimeoutAtOnceAndStillServesWhatIsReady) {
    StartServer(INFINITE);  // a pump that waited would never come back
    // A marker value: the check for 0 below shows that the call writes its output even when it has
    // nothing to report.
    DWORD events = 99;
    // The final TRUE asks for no waiting. Null pointers stand for the outputs this test does not
    // want.
    EXPECT_EQ(server.ProcessEvents(&events, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TRUE),
              DWORD(ERROR_TIMEOUT));
    EXPECT_EQ(events, 0u);
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    // The connection is ready once the system has it: calls that do not wait come to it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    // Each call overwrites events, so the loop must stop on the very call that reports the accept.
    // The 30 s limit turns a lost connection into a failed check instead of a hang.
    while (events != DWORD(FD_ACCEPT) && std::chrono::steady_clock::now() < until) {
        server.ProcessEvents(&events, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TRUE);
        if (events != DWORD(FD_ACCEPT))
            Sleep(1);
    }
    EXPECT_EQ(events, DWORD(FD_ACCEPT));
    EXPECT_EQ(server.Count(), 2u);
}

TEST_F(TcpEventServerTest, SendToAConnectionNamedByItsPeerGoesOnlyToThatPeer) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    // A socket value whose connection is not the peer named (a newer connection took the value) is not
    // answered; the peer named is.
    EXPECT_EQ(server.SendTo(s, "no", 2, Loopback(), client.Port() + 1), DWORD(ERROR_INVALID_PARAMETER));
    // Right port, wrong address: both halves of the peer's name have to match.
    EXPECT_EQ(server.SendTo(s, "no", 2, Loopback() + 1, client.Port()), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(server.SendTo(s, "yes", 3, Loopback(), client.Port()), 0u);
    // The first three bytes to arrive are "yes", so neither refused "no" was sent ahead of it.
    const std::vector<BYTE> got = client.Receive(3);
    EXPECT_EQ(std::string(got.begin(), got.end()), "yes");
}

TEST_F(TcpEventServerTest, AcceptReportsTheNewConnectionsOwnSocketAddressAndPort) {
    StartServer();
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return (p.events & FD_ACCEPT) != 0; }, &r));
    EXPECT_EQ(r.result, 0u);
    // The wait above tests one bit; this demands that no other event is mixed into the accept
    // report.
    EXPECT_EQ(r.events, DWORD(FD_ACCEPT));
    EXPECT_EQ(r.peerAddress, Loopback());
    EXPECT_EQ(r.peerPort, client.Port());
    EXPECT_EQ(r.recvBuffer, nullptr);
    ASSERT_EQ(server.Count(), 2u);
    // The report names the accepted socket in slot 1, not the listener's in slot 0 on which the
    // event arose.
    EXPECT_EQ(r.sock, server.Table().slots[1].sock);
    EXPECT_NE(r.sock, server.Table().slots[0].sock);
    EXPECT_EQ(server.Table().state, STATE_LISTENING | STATE_HAS_CLIENTS);
    EXPECT_EQ(server.FindConnection(Loopback(), client.Port()), r.sock);
}

TEST_F(TcpEventServerTest, ReadAppendsToTheConnectionsBufferAndHandsItOut) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    const auto first = Pattern(1000);
    ASSERT_TRUE(client.Send(first));

    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return (p.events & FD_READ) != 0; }, &r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.sock, s);
    EXPECT_EQ(r.peerPort, client.Port());
    ASSERT_NE(r.recvBuffer, nullptr);
    // 1000 bytes fit the first chunk, so the buffer has not grown.
    EXPECT_EQ(r.recvBuffer->Capacity(), RECV_CHUNK_SIZE);
    // Kept to show later that the second batch lands in the same buffer object.
    CRecvBuffer* const buffer = r.recvBuffer;
    // TCP may split the 1000 bytes over several reads, so the total starts with this report's
    // share and later reads add to it.
    DWORD received = r.bytesReceived;
    ASSERT_TRUE(PumpUntil(server, [&](const PumpReport& p) {
        if ((p.events & FD_READ) != 0)
            received += p.bytesReceived;
        return received >= first.size();
    }));
    EXPECT_EQ(received, first.size());
    EXPECT_EQ(Contents(buffer), first);

    // What the recognisers leave stays; the next bytes follow it in the same buffer.
    buffer->Consume(400);
    const auto second = Pattern(300, 1000);
    ASSERT_TRUE(client.Send(second));
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return (p.events & FD_READ) != 0; }, &r));
    EXPECT_EQ(r.recvBuffer, buffer);
    // 1000 bytes less the 400 consumed leaves 600, and 300 new ones make 900. They run on from
    // pattern offset 400 without a gap, because the second batch was generated from offset 1000.
    const auto expected = Pattern(900, 400);
    // Tests the buffer's size, not the reports, since the read above may already have brought all
    // 300 bytes.
    ASSERT_TRUE(PumpUntil(server, [&](const PumpReport&) { return buffer->Size() >= expected.size(); }));
    EXPECT_EQ(Contents(buffer), expected);
}

TEST_F(TcpEventServerTest, BytesThenCloseAreHandedOutAndTheSlotGoesAtTheNextCall) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    // Serves what the accept left pending, so that the reports below come from the bytes and the
    // close.
    Drain();
    const auto bytes = Pattern(700);
    ASSERT_TRUE(client.Send(bytes));
    client.Close();
    // Give both the bytes and the close time to be recorded, so that they usually come in one call.
    std::this_thread::sleep_for(300ms);

    CRecvBuffer* buffer = nullptr;
    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server,
        [&](const PumpReport& p) {
            // The bytes may come in an earlier call than the close, so the buffer is remembered
            // from whichever report carried it.
            if (p.recvBuffer != nullptr)
                buffer = p.recvBuffer;
            return (p.events & FD_CLOSE) != 0;
        },
        &r));
    EXPECT_EQ(r.result, 0u);  // an orderly close
    EXPECT_EQ(r.sock, s);
    if ((r.events & FD_READ) != 0) {
        EXPECT_NE(r.recvBuffer, nullptr);
    }
    // Still there, and still valid, until the next call.
    EXPECT_EQ(server.Count(), 2u);
    // The slot is only marked: it still counts and its bytes can be read, but sending is refused
    // and a lookup by peer no longer finds it.
    EXPECT_TRUE(server.Table().slots[1].peerClosed);
    EXPECT_EQ(Contents(buffer), bytes);
    EXPECT_EQ(server.SendTo(s, "x", 1), DWORD(WSAESHUTDOWN));
    EXPECT_EQ(server.FindConnection(Loopback(), r.peerPort), 0u);

    // This call removes the slot. The count falls from 2 to 1, and with no client left
    // STATE_HAS_CLIENTS goes too. The buffer pointer must not be used after it.
    Pump(server);
    EXPECT_EQ(server.Count(), 1u);
    EXPECT_EQ(server.Table().state, STATE_LISTENING);
}

TEST_F(TcpEventServerTest, ResetIsReportedWithItsErrorAndTheSlotGoesAtTheNextCall) {
    StartServer();
    // The keeper stays connected, so the count goes from 3 to 2 and STATE_HAS_CLIENTS must survive
    // the removal of the other slot.
    TestClient keeper, client;
    ASSERT_NE(ConnectAndAccept(server, keeper), 0u);
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    client.Reset();

    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return (p.events & FD_CLOSE) != 0; }, &r));
    EXPECT_TRUE(IsResetResult(r.result)) << r.result;
    EXPECT_EQ(r.sock, s);
    EXPECT_EQ(r.peerAddress, Loopback());
    EXPECT_EQ(server.Count(), 3u);

    Pump(server);
    EXPECT_EQ(server.Count(), 2u);
    EXPECT_EQ(server.Table().FindSocket(s), -1);
    EXPECT_EQ(server.Table().state, STATE_LISTENING | STATE_HAS_CLIENTS);
}

TEST_F(TcpEventServerTest, SixtyTwoConnectionsAreServedAndTheNextIsRefusedUntilOneGoes) {
    StartServer();
    std::vector<std::unique_ptr<TestClient>> clients;
    // 62 clients and the listener make 63 slots. Slot events start at wait handle 1, so handles
    // reach 64, the value of MAXIMUM_WAIT_OBJECTS.
    for (int i = 0; i < 62; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_NE(ConnectAndAccept(server, *clients.back()), 0u) << i;
    }
    EXPECT_EQ(server.Count(), 63u);

    TestClient refused;
    // Connecting succeeds even with a full table, because the system completes the handshake
    // before the server takes the connection up.
    ASSERT_TRUE(refused.Connect(port));
    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return p.result == WSAECONNREFUSED; }, &r));
    // A refusal is still reported as an accept event, but with no socket or peer, as there is no
    // connection to serve.
    EXPECT_EQ(r.events, DWORD(FD_ACCEPT));
    EXPECT_EQ(r.peerAddress, 0u);
    EXPECT_EQ(r.peerPort, 0u);
    EXPECT_EQ(r.sock, 0u);
    EXPECT_EQ(server.Count(), 63u);
    EXPECT_NE(refused.WaitForEnd(), -1);  // the device learns it was turned away

    // The others keep working.
    const DWORD talker = clients[40]->Port();
    ASSERT_TRUE(clients[40]->Send("abc", 3));
    ASSERT_TRUE(PumpUntil(
        server, [&](const PumpReport& p) { return (p.events & FD_READ) != 0 && p.peerPort == talker; }, &r));
    EXPECT_EQ(Contents(r.recvBuffer), (std::vector<BYTE>{'a', 'b', 'c'}));

    // Once one has gone there is room again.
    clients[5]->Close();
    // The close report leaves the slot occupied; it is freed by the next pump call. A count of 63
    // after the late client shows that it took the freed place.
    ASSERT_TRUE(PumpUntil(server, [](const PumpReport& p) { return (p.events & FD_CLOSE) != 0; }));
    TestClient late;
    ASSERT_NE(ConnectAndAccept(server, late), 0u);
    EXPECT_EQ(server.Count(), 63u);
}

TEST_F(TcpEventServerTest, TwoBusyConnectionsAreServedInTurn) {
    StartServer();
    TestClient a, b;
    const SOCKET sa = ConnectAndAccept(server, a);
    const SOCKET sb = ConnectAndAccept(server, b);
    ASSERT_NE(sa, 0u);
    ASSERT_NE(sb, 0u);
    Drain();

    // 2 MiB each, which at 64 KiB a read takes at least 32 reads per connection.
    constexpr size_t kEach = 2u << 20;
    const auto bytes = Pattern(kEach);
    std::atomic<bool> sentA{false}, sentB{false};
    // Sending has its own threads because a send this large can block until the pump reads, and
    // the pump runs on this thread.
    std::thread senderA([&] { sentA = a.Send(bytes); });
    std::thread senderB([&] { sentB = b.Send(bytes); });
    // Both have data waiting before the pump looks.
    for (SOCKET s : {sa, sb}) {
        const int i = server.Table().FindSocket(s);
        ASSERT_GE(i, 0);
        // Slot i has its event at waitHandles[i + 1]. A manual-reset event, as WSACreateEvent
        // makes them, stays signalled after this wait, so the pump still finds it.
        EXPECT_EQ(WaitForSingleObject(server.Table().waitHandles[i + 1], 20000), DWORD(WAIT_OBJECT_0));
    }

    std::vector<SOCKET> order;
    std::map<SOCKET, std::vector<BYTE>> got;
    ASSERT_TRUE(PumpUntil(server, [&](const PumpReport& p) {
        if ((p.events & FD_READ) != 0 && p.recvBuffer != nullptr) {
            order.push_back(p.sock);
            auto& g = got[p.sock];
            g.insert(g.end(), p.recvBuffer->Data(), p.recvBuffer->Data() + p.recvBuffer->Size());
            // Emptying the buffer each time keeps the next report from handing out the same bytes
            // again, which would be appended to g twice.
            p.recvBuffer->Consume(p.recvBuffer->Size());
        }
        return got[sa].size() >= kEach && got[sb].size() >= kEach;
    }));
    senderA.join();
    senderB.join();
    EXPECT_TRUE(sentA && sentB);
    EXPECT_EQ(got[sa], bytes);
    EXPECT_EQ(got[sb], bytes);

    // Both were ready before the first call and a read takes at most 64 KiB, so the rotating poll serves
    // the other connection next instead of the one it has just read. Later turns depend on how fast each
    // sender refills its socket, so only the first two reads are checked.
    ASSERT_GE(order.size(), 2u);
    EXPECT_NE(order[0], order[1]);
}

TEST_F(TcpEventServerTest, PriorityCallersOnAnotherThreadWakeAPumpWaitingALongPeriod) {
    // A long period, so that a prompt return can only mean the pump was woken.
    StartServer(30000);
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    // The new connection's FD_WRITE has to be served first; left pending, it would end a pump call
    // below and hide a missing wake.
    ASSERT_TRUE(
        PumpUntil(server, [&](const PumpReport& p) { return (p.events & FD_WRITE) != 0 && p.sock == s; }));
    // An accepted socket shares the listener's selection until it has its own, so its first events may
    // have signalled the listener's event too; a call finds nothing recorded there. Served now, so that
    // the calls below have nothing pending but what the callers do.
    const WSAEVENT listenerEvent = server.Table().waitHandles[1];
    // Pumps only while the event is signalled, since a call with nothing pending would wait the
    // whole 30 s.
    for (int i = 0; i < 10 && WaitForSingleObject(listenerEvent, 0) == WAIT_OBJECT_0; ++i) Pump(server);
    ASSERT_EQ(WaitForSingleObject(listenerEvent, 0), DWORD(WAIT_TIMEOUT));

    // A lookup and a send: both have to wake the pump.
    const std::function<void()> callers[] = {
        [&] { EXPECT_EQ(server.FindConnection(Loopback(), client.Port()), s); },
        [&] { EXPECT_EQ(server.SendTo(s, "hello", 5), 0u); },
    };
    for (const auto& call : callers) {
        std::atomic<bool> entered{false};
        auto pump = std::async(std::launch::async, [&] {
            entered = true;
            return Pump(server);
        });
        while (!entered) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);  // most likely inside its wait by now; either way it must return
        call();
        // Well before the 30 s wait period: the call was woken, not timed out.
        ASSERT_EQ(pump.wait_for(20s), std::future_status::ready);
        const PumpReport r = pump.get();
        // A woken call answers 0 with an empty report, which tells it apart from ERROR_TIMEOUT.
        EXPECT_EQ(r.result, 0u);
        EXPECT_TRUE(AllZero(r));
    }
    EXPECT_EQ(client.Receive(5), (std::vector<BYTE>{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(TcpEventServerTest, PriorityCallWithoutAPumpCostsExactlyOneEmptyCall) {
    StartServer();
    Drain();
    // No client uses port 1, so the lookup finds nothing, yet it still leaves a wake behind.
    EXPECT_EQ(server.FindConnection(Loopback(), 1), 0u);
    // With no pump waiting, the wake stays pending and this call uses it up. The following call
    // times out, so one lookup costs one empty call, not more.
    PumpReport r = Pump(server);
    EXPECT_EQ(r.result, 0u);
    EXPECT_TRUE(AllZero(r));
    r = Pump(server);
    EXPECT_EQ(r.result, DWORD(ERROR_TIMEOUT));
}

TEST_F(TcpEventServerTest, StopFromAnotherThreadClosesEverythingAndTheWorkersNextCallSeesIt) {
    StartServer(30000);
    TestClient a, b;
    ASSERT_NE(ConnectAndAccept(server, a), 0u);
    ASSERT_NE(ConnectAndAccept(server, b), 0u);

    std::atomic<bool> stopped{false};
    auto worker = std::async(std::launch::async, [&] {
        PumpReport r;
        // Reports before the stop are dropped; the loop ends only when a call finds the server
        // stopped.
        while ((r = Pump(server)).result != WSAENOTCONN) {
        }
        stopped = true;
        return r;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.Stop(), 0u);
    // Under a 30 s period, returning within 20 s shows that Stop also ends a wait already begun.
    ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(AllZero(worker.get()));
    EXPECT_EQ(server.Count(), 0u);
    EXPECT_NE(a.WaitForEnd(), -1);
    EXPECT_NE(b.WaitForEnd(), -1);
}

TEST_F(TcpEventServerTest, DestroyingARunningServerClosesItsConnections) {
    ASSERT_TRUE(winsock.started);
    TestClient client;
    {
        // Lives only in this block and is never stopped explicitly, so its destructor has to close
        // the accepted connection. The client is declared outside to outlive it and see the end.
        CTcpEventServer running;
        ASSERT_EQ(running.Start(Loopback(), 0, kWaitMs, 0), 0u);
        const DWORD listening = ListeningPort(running);
        ASSERT_TRUE(client.Connect(listening));
        ASSERT_TRUE(PumpUntil(running, [](const PumpReport& p) { return (p.events & FD_ACCEPT) != 0; }));
    }
    EXPECT_NE(client.WaitForEnd(), -1);
}

}  // namespace

// Turns, memory and slots shared fairly: whole frames left in a buffer are served in turn with the other
// connections, all receive buffers stay within one budget, and a full table makes room for a new device.
#include <net/TcpEventServer.h>

#include <gtest/gtest.h>

#include <memory>

#include "FairServingFixture.h"

namespace {

using namespace nettest;

TEST_F(FairServingTest, FramesLeftInABufferAreServedWithoutNewBytesInTurnWithTheOthers) {
    StartServer();
    TestClient a, b;
    ASSERT_NE(ConnectAndAccept(server, a), 0u);
    ASSERT_NE(ConnectAndAccept(server, b), 0u);
    CRecvBuffer* bufferA = SendAndRead(a, Pattern(100), 100);
    ASSERT_NE(bufferA, nullptr);
    bufferA->Scan().framesPending = true;  // the worker handled one frame and may have left others

    // A is served again at once, and while it has frames left its new bytes stay in the socket.
    ASSERT_TRUE(a.Send(Pattern(50, 100)));
    ASSERT_TRUE(b.Send(Pattern(10)));
    std::vector<PumpReport> seen;
    ASSERT_TRUE(PumpUntil(
        server, [&](const PumpReport& p) { return p.peerPort == b.Port() && p.recvBuffer != nullptr; },
        nullptr, &seen));
    ASSERT_FALSE(seen.empty());
    for (const PumpReport& p : seen) {
        EXPECT_NE(p.result, DWORD(ERROR_TIMEOUT)) << "no wait while frames are left";
        if (p.peerPort == a.Port()) {
            EXPECT_EQ(p.events, DWORD(FD_READ));
            EXPECT_EQ(p.recvBuffer, bufferA);
            EXPECT_EQ(p.bytesReceived, 0u);
            EXPECT_EQ(bufferA->Size(), 100u) << "no read while whole frames are left";
        }
    }
    // Turns alternate: with bytes waiting for B, B is read after at most one more turn of A, however many
    // frames A has (other wake-ups, such as the lock's timer, may come between).
    ASSERT_TRUE(b.Send(Pattern(10)));
    const int slotB = 2;  // accepted second
    ASSERT_EQ(server.Table().slots[slotB].peerPort, b.Port());
    ASSERT_EQ(WaitForSingleObject(server.Table().waitHandles[slotB + 1], 20000), DWORD(WAIT_OBJECT_0));
    int turnsOfA = 0;
    PumpReport readOfB;
    ASSERT_TRUE(PumpUntil(
        server,
        [&](const PumpReport& p) {
            turnsOfA += p.peerPort == a.Port();
            return p.peerPort == b.Port();
        },
        &readOfB));
    EXPECT_LE(turnsOfA, 1);
    EXPECT_EQ(readOfB.bytesReceived, 10u);

    // Once the worker has found no more frames, A's bytes are read as before.
    bufferA->Scan().framesPending = false;
    EXPECT_NE(SendAndRead(a, {}, 150), nullptr);
    EXPECT_EQ(Contents(bufferA), Pattern(150));
}

TEST_F(FairServingTest, APeerThatClosedKeepsItsSlotUntilItsFramesAreDone) {
    StartServer();
    TestClient a;
    ASSERT_NE(ConnectAndAccept(server, a), 0u);
    CRecvBuffer* bufferA = SendAndRead(a, Pattern(100), 100);
    ASSERT_NE(bufferA, nullptr);
    bufferA->Scan().framesPending = true;
    a.Close();
    int turns = 0;
    for (int i = 0; i < 20; ++i) {
        const PumpReport r = Pump(server);
        EXPECT_EQ(r.events & FD_CLOSE, 0u) << "the close waits for the frames";
        if (r.recvBuffer != nullptr) {
            EXPECT_EQ(r.recvBuffer, bufferA) << i;
            ++turns;
        }
        ASSERT_EQ(server.Count(), 2u) << i;
    }
    EXPECT_GE(turns, 10) << "the frames get their turns";
    bufferA->Scan().framesPending = false;
    ASSERT_TRUE(PumpUntil(server, [](const PumpReport& p) { return (p.events & FD_CLOSE) != 0; }));
    Pump(server);
    EXPECT_EQ(server.Count(), 1u);
}

TEST_F(FairServingTest, TheConnectionWhoseGrowthWouldPassTheBudgetIsClosedAndTheOthersKeepTheirBytes) {
    server.SetRecvBudget(3 * RECV_CHUNK_SIZE + 1000);
    StartServer();
    TestClient a, b;
    ASSERT_NE(ConnectAndAccept(server, a), 0u);
    ASSERT_NE(ConnectAndAccept(server, b), 0u);
    ASSERT_NE(SendAndRead(b, Pattern(1000), 1000), nullptr);
    ASSERT_NE(SendAndRead(a, Pattern(10), 10), nullptr);
    EXPECT_EQ(server.RecvBytesHeld(), 2 * RECV_CHUNK_SIZE);

    // A's bytes make no frame and stay: its buffer would double, and the doubled block counts in full until
    // the one it replaces is given back, which passes the budget.
    const auto flood = Pattern(4 * RECV_CHUNK_SIZE);
    ASSERT_TRUE(a.Send(flood));
    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return p.result == WSAENOBUFS; }, &r));
    EXPECT_EQ(r.peerPort, a.Port()) << "the report names the connection";
    EXPECT_TRUE(Reported(server, ConnectionReportKind::Disconnected, a.Port(), RemoveReason::BufferLimit));
    EXPECT_NE(a.WaitForEnd(), -1);
    EXPECT_EQ(server.RecvBytesHeld(), RECV_CHUNK_SIZE) << "its block went back to the budget";

    CRecvBuffer* bufferB = SendAndRead(b, Pattern(500, 1000), 1500);
    ASSERT_NE(bufferB, nullptr);
    EXPECT_EQ(Contents(bufferB), Pattern(1500));
}

// Without a budget of their own, the servers of a process count against one: a host with a control per
// port holds no more than one budget's worth of receive buffers.
TEST_F(FairServingTest, ServersWithoutABudgetOfTheirOwnShareOne) {
    StartServer();
    CTcpEventServer second;
    ASSERT_EQ(second.Start(Loopback(), 0, kWaitMs, 0), 0u);
    const uint64_t before = SharedRecvBudget().Used();
    TestClient a, b;
    ASSERT_NE(ConnectAndAccept(server, a), 0u);
    ASSERT_NE(ConnectAndAccept(second, b), 0u);
    ASSERT_NE(SendAndRead(a, Pattern(10), 10), nullptr);
    ASSERT_TRUE(b.Send(Pattern(10)));
    ASSERT_TRUE(PumpUntil(second, [](const PumpReport& p) { return p.recvBuffer != nullptr; }));
    EXPECT_EQ(SharedRecvBudget().Used(), before + 2 * RECV_CHUNK_SIZE);
    EXPECT_EQ(server.RecvBytesHeld(), second.RecvBytesHeld());

    ASSERT_EQ(second.Stop(), 0u);
    Pump(second);  // frees what the stop left to the worker
    EXPECT_EQ(SharedRecvBudget().Used(), before + RECV_CHUNK_SIZE);
}

TEST_F(FairServingTest, ADeviceIsNeverRefusedForItsOwnClosedConnection) {
    StartServer();
    std::vector<std::unique_ptr<TestClient>> clients;
    Fill(clients);
    // The poll then looks at the listening socket before the first connection's close.
    ASSERT_NE(SendAndRead(*clients.back(), Pattern(1), 1), nullptr);
    clients[0]->Close();
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    for (DWORD wait : {1u, 2u}) {
        ASSERT_EQ(WaitForSingleObject(server.Table().waitHandles[wait], 20000), DWORD(WAIT_OBJECT_0)) << wait;
    }
    const PumpReport r = Pump(server);
    EXPECT_EQ(r.events, DWORD(FD_ACCEPT));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.peerPort, again.Port());
    EXPECT_EQ(server.Count(), MAX_TABLE_SLOTS);
}

}  // namespace

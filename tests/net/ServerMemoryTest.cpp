// Memory of the connection server: receive buffers that outlive a removal on another thread until the
// worker is done with them, and the bounds and allocation failures that close one connection alone.
#include <net/NetMemory.h>
#include <net/TcpEventServer.h>

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <thread>

#include "NetTestSupport.h"

namespace {

using namespace nettest;
using namespace std::chrono_literals;

constexpr DWORD kWaitMs = 50;

// Makes the server's allocations of at least `minBytes` fail for the life of the object.
class FailAllocationsFrom {
  public:
    explicit FailAllocationsFrom(size_t minBytes) { NetTestFailAllocationsFrom(minBytes); }
    ~FailAllocationsFrom() { NetTestFailAllocationsFrom(0); }
};

class ServerMemoryTest : public ::testing::Test {
  protected:
    void StartServer() {
        ASSERT_TRUE(winsock.started);
        ASSERT_EQ(server.Start(Loopback(), 0, kWaitMs, 0), 0u);
    }

    // Has the device send `bytes` and pumps until the pump hands out its buffer holding all of them.
    CRecvBuffer* DeliverAndHandOut(TestClient& client, const std::vector<BYTE>& bytes) {
        if (!client.Send(bytes))
            return nullptr;
        CRecvBuffer* handed = nullptr;
        PumpUntil(server, [&](const PumpReport& r) {
            if (r.recvBuffer != nullptr)
                handed = r.recvBuffer;
            return handed != nullptr && handed->Size() >= bytes.size();
        });
        return handed;
    }

    WinsockSession winsock;
    CTcpEventServer server;
};

TEST_F(ServerMemoryTest, StopOnAnotherThreadLeavesTheHandedOutBufferToTheWorker) {
    StartServer();
    TestClient client;
    ASSERT_NE(ConnectAndAccept(server, client), 0u);
    const auto bytes = Pattern(5000);
    CRecvBuffer* handed = DeliverAndHandOut(client, bytes);
    ASSERT_NE(handed, nullptr);

    // The worker is between two calls, decoding; the UI thread closes the network.
    auto stop = std::async(std::launch::async, [&] { return server.Stop(); });
    ASSERT_EQ(stop.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(stop.get(), 0u);
    EXPECT_EQ(server.Count(), 0u);
    EXPECT_NE(client.WaitForEnd(), -1);  // the socket went at once

    // The worker still reads and consumes the frame bytes (the sanitizer build stops on a freed block).
    EXPECT_EQ(Contents(handed), bytes);
    handed->Consume(1000);
    EXPECT_EQ(handed->Size(), 4000u);
    EXPECT_EQ(server.Table().RetiredCount(), 1u);

    // Its next call frees it and finds the server stopped.
    EXPECT_EQ(Pump(server).result, DWORD(WSAENOTCONN));
    EXPECT_EQ(server.Table().RetiredCount(), 0u);
}

TEST_F(ServerMemoryTest, FailedSendOnAnotherThreadLeavesTheHandedOutBufferToTheWorker) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    const auto bytes = Pattern(3000);
    CRecvBuffer* handed = DeliverAndHandOut(client, bytes);
    ASSERT_NE(handed, nullptr);

    // A reply handler on the UI thread sends to a device that never reads, until it is dropped.
    auto replies = std::async(std::launch::async, [&] {
        const auto chunk = Pattern(256 * 1024);
        DWORD rc = 0;
        for (int i = 0; i < 1024 && (rc == 0 || rc == WSAEWOULDBLOCK); ++i)
            rc = server.SendTo(s, chunk.data(), DWORD(chunk.size()));
        return rc;
    });
    ASSERT_EQ(replies.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(replies.get(), DWORD(WSAENOBUFS));
    EXPECT_EQ(server.Table().FindSocket(s), -1);

    EXPECT_EQ(Contents(handed), bytes);
    const PumpReport next = Pump(server);  // the one empty call the priority sends left behind
    EXPECT_EQ(next.result, 0u);
    EXPECT_TRUE(AllZero(next));
    EXPECT_EQ(server.Table().RetiredCount(), 0u);
}

TEST_F(ServerMemoryTest, SendErrorOnAnotherThreadLeavesTheHandedOutBufferToTheWorker) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    const auto bytes = Pattern(2000);
    CRecvBuffer* handed = DeliverAndHandOut(client, bytes);
    ASSERT_NE(handed, nullptr);
    // The device resets; its reset has reached the server's socket, but the pump has not looked.
    client.Reset();
    const int i = server.Table().FindSocket(s);
    ASSERT_GE(i, 0);
    ASSERT_EQ(WaitForSingleObject(server.Table().waitHandles[i + 1], 20000), DWORD(WAIT_OBJECT_0));

    // A reply from the UI thread fails on that socket and removes the connection there and then.
    auto reply = std::async(std::launch::async, [&] { return server.SendTo(s, "reply", 5); });
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    const DWORD rc = reply.get();
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, DWORD(WSAEWOULDBLOCK));
    EXPECT_EQ(server.Table().FindSocket(s), -1);

    EXPECT_EQ(Contents(handed), bytes);
    handed->Consume(500);
    EXPECT_EQ(handed->Size(), 1500u);
    EXPECT_EQ(server.Table().RetiredCount(), 1u);
    Pump(server);
    EXPECT_EQ(server.Table().RetiredCount(), 0u);
}

TEST_F(ServerMemoryTest, BufferLeftToAWorkerThatNeverCallsAgainGoesWithTheServer) {
    ASSERT_TRUE(winsock.started);
    TestClient client;
    auto owner = std::make_unique<CTcpEventServer>();
    ASSERT_EQ(owner->Start(Loopback(), 0, kWaitMs, 0), 0u);
    ASSERT_TRUE(client.Connect(ListeningPort(*owner)));
    ASSERT_TRUE(client.Send("frame", 5));
    ASSERT_TRUE(PumpUntil(*owner, [](const PumpReport& r) { return r.recvBuffer != nullptr; }));
    EXPECT_EQ(owner->Stop(), 0u);
    EXPECT_EQ(owner->Table().RetiredCount(), 1u);
    owner.reset();  // the leak checker of the sanitizer build sees whether it was freed
    EXPECT_NE(client.WaitForEnd(), -1);
}

TEST_F(ServerMemoryTest, ReceiveBufferMayHoldThirtyTwoMiBAndTheNextByteClosesThatConnectionAlone) {
    StartServer();
    TestClient other, flooder;
    const SOCKET so = ConnectAndAccept(server, other);
    const SOCKET sf = ConnectAndAccept(server, flooder);
    ASSERT_NE(so, 0u);
    ASSERT_NE(sf, 0u);

    // Bytes that no recogniser consumes, up to the bound exactly: all kept.
    auto sender = std::async(std::launch::async, [&] {
        const auto block = Pattern(1u << 20);
        for (DWORD sent = 0; sent < RECV_BUFFER_LIMIT; sent += DWORD(block.size()))
            if (!flooder.Send(block))
                return false;
        return true;
    });
    CRecvBuffer* buffer = nullptr;
    ASSERT_TRUE(PumpUntil(server, [&](const PumpReport& r) {
        EXPECT_EQ(r.result == 0 || r.result == ERROR_TIMEOUT, true) << r.result;
        if (r.recvBuffer != nullptr && r.sock == sf)
            buffer = r.recvBuffer;
        return buffer != nullptr && buffer->Size() == RECV_BUFFER_LIMIT;
    }));
    EXPECT_TRUE(sender.get());
    EXPECT_LE(buffer->Capacity(), RECV_BUFFER_LIMIT);

    // One byte more.
    ASSERT_TRUE(flooder.Send("!", 1));
    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server, [&](const PumpReport& p) { return p.sock == sf && (p.events & FD_READ) != 0; }, &r));
    EXPECT_EQ(r.result, DWORD(WSAENOBUFS));
    EXPECT_EQ(r.recvBuffer, nullptr);
    EXPECT_EQ(server.Table().FindSocket(sf), -1);
    EXPECT_NE(flooder.WaitForEnd(), -1);

    // The other device is served as before.
    ASSERT_TRUE(other.Send("ok", 2));
    ASSERT_TRUE(PumpUntil(
        server, [&](const PumpReport& p) { return p.sock == so && p.recvBuffer != nullptr; }, &r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(Contents(r.recvBuffer), (std::vector<BYTE>{'o', 'k'}));
}

// A receive buffer that cannot be created, or cannot grow, closes that connection alone.
struct AllocationFailureCase {
    const char* name;
    size_t bytesFirst;  // delivered before allocations start failing (0: none)
    size_t failFrom;    // allocations of this size and more fail
    size_t bytesThen;   // delivered while they fail
};

void PrintTo(const AllocationFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveAllocationFailure : public ServerMemoryTest,
                                 public ::testing::WithParamInterface<AllocationFailureCase> {};

TEST_P(ReceiveAllocationFailure, ClosesThatConnectionAloneWithNoBuffers) {
    const AllocationFailureCase& c = GetParam();
    StartServer();
    TestClient other, victim;
    const SOCKET so = ConnectAndAccept(server, other);
    const SOCKET sv = ConnectAndAccept(server, victim);
    ASSERT_NE(so, 0u);
    ASSERT_NE(sv, 0u);
    ASSERT_TRUE(other.Send("a", 1));
    ASSERT_TRUE(
        PumpUntil(server, [&](const PumpReport& p) { return p.sock == so && p.recvBuffer != nullptr; }));
    if (c.bytesFirst != 0) {
        ASSERT_NE(DeliverAndHandOut(victim, Pattern(c.bytesFirst)), nullptr);
    }

    {
        FailAllocationsFrom failing(c.failFrom);
        auto sender = std::async(std::launch::async, [&] { return victim.Send(Pattern(c.bytesThen)); });
        PumpReport r;
        ASSERT_TRUE(PumpUntil(
            server, [&](const PumpReport& p) { return p.result != 0 && p.result != ERROR_TIMEOUT; }, &r));
        EXPECT_EQ(r.result, DWORD(WSAENOBUFS));
        EXPECT_EQ(r.sock, sv);
        EXPECT_EQ(r.recvBuffer, nullptr);
        EXPECT_EQ(server.Table().FindSocket(sv), -1);
        sender.wait();
    }
    EXPECT_NE(victim.WaitForEnd(), -1);

    ASSERT_TRUE(other.Send("b", 1));
    PumpReport r;
    ASSERT_TRUE(PumpUntil(
        server, [&](const PumpReport& p) { return p.sock == so && p.recvBuffer != nullptr; }, &r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(Contents(r.recvBuffer), (std::vector<BYTE>{'a', 'b'}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveAllocationFailure,
    ::testing::Values(AllocationFailureCase{"NewBuffer", 0, RECV_CHUNK_SIZE, 10},
                      AllocationFailureCase{"Growth", 60000, RECV_CHUNK_SIZE + 1, 10000}),
    [](const ::testing::TestParamInfo<AllocationFailureCase>& info) { return info.param.name; });

TEST_F(ServerMemoryTest, ScratchBlockThatCannotBeAllocatedFailsStartWithAnEmptyTable) {
    ASSERT_TRUE(winsock.started);
    {
        FailAllocationsFrom failing(RECV_CHUNK_SIZE);
        EXPECT_EQ(server.Start(Loopback(), 0, kWaitMs, 0), DWORD(WSAENOBUFS));
        EXPECT_EQ(server.Count(), 0u);
        EXPECT_EQ(server.Table().state, 0u);
    }
    EXPECT_EQ(server.Start(Loopback(), 0, kWaitMs, 0), 0u);
    EXPECT_EQ(server.Count(), 1u);
}

TEST_F(ServerMemoryTest, PendingCopyThatCannotBeAllocatedClosesThatConnectionWithNoBuffers) {
    StartServer();
    TestClient client;
    const SOCKET s = ConnectAndAccept(server, client);
    ASSERT_NE(s, 0u);
    const auto chunk = Pattern(256 * 1024);
    FailAllocationsFrom failing(1);
    DWORD rc = 0;
    for (int i = 0; i < 1024 && rc == 0; ++i) rc = server.SendTo(s, chunk.data(), DWORD(chunk.size()));
    EXPECT_EQ(rc, DWORD(WSAENOBUFS));
    EXPECT_EQ(server.Table().FindSocket(s), -1);
}

}  // namespace

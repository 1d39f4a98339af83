// Stand-in only: the reclaim age of a slot is passed through the stand-in's tick offset, which Windows
// has no counterpart for.
#include <platform/testing.h>

#include "FairServingFixture.h"

namespace {

using namespace nettest;

class StandInSlotReclaimTest : public FairServingTest {
  protected:
    void TearDown() override { PlatformTestSetTickOffset(0); }
};

TEST_F(StandInSlotReclaimTest, ANewDeviceTakesTheSlotOfTheConnectionWithoutAFrameForTheReclaimAge) {
    StartServer();
    std::vector<std::unique_ptr<TestClient>> clients;
    Fill(clients);
    TestClient& trickler = *clients[0];  // accepted first, sends bytes that complete no frame
    TestClient& talker = *clients[1];    // completes frames
    CRecvBuffer* buffer = SendAndRead(talker, Pattern(20), 20);
    ASSERT_NE(buffer, nullptr);
    buffer->CountFrame();  // what the worker's recogniser does for a whole frame

    // Younger than the reclaim age: the newcomer is refused and everyone stays.
    TestClient early;
    ASSERT_TRUE(early.Connect(port));
    ASSERT_TRUE(PumpUntil(server, [](const PumpReport& p) { return p.result == WSAECONNREFUSED; }));
    EXPECT_EQ(server.Count(), MAX_TABLE_SLOTS);
    EXPECT_TRUE(Reported(server, ConnectionReportKind::Refused, early.Port())) << "with the refused address";

    PlatformTestSetTickOffset(SLOT_RECLAIM_AGE_MS + 1000);
    ASSERT_NE(SendAndRead(trickler, Pattern(5), 5), nullptr);
    buffer = SendAndRead(talker, Pattern(20), 40);
    ASSERT_NE(buffer, nullptr);
    buffer->CountFrame();
    Pump(server);  // the frame is noted at the next call

    TestClient late;
    ASSERT_NE(ConnectAndAccept(server, late), 0u);
    EXPECT_EQ(server.Count(), MAX_TABLE_SLOTS);
    EXPECT_NE(trickler.WaitForEnd(), -1) << "trickled bytes keep no slot";
    const DWORD tricklerPort = trickler.Port();
    EXPECT_TRUE(Reported(server, ConnectionReportKind::Disconnected, tricklerPort, RemoveReason::Evicted));
    EXPECT_FALSE(Holds(trickler));
    EXPECT_TRUE(Holds(talker)) << "a connection with a recent frame keeps its slot";
}

// The reclaim age lets a new device take a slot only when none is free: a device that is merely quiet
// keeps its connection while there is room, however long it has been quiet.
TEST_F(StandInSlotReclaimTest, AQuietDeviceKeepsItsSlotWhileThereIsRoom) {
    StartServer();
    std::vector<std::unique_ptr<TestClient>> quiet;
    for (DWORD i = 0; i + 1 < MAX_CONNECTIONS; ++i) {
        quiet.push_back(std::make_unique<TestClient>());
        ASSERT_NE(ConnectAndAccept(server, *quiet.back()), 0u) << i;
    }
    PlatformTestSetTickOffset(SLOT_RECLAIM_AGE_MS + 1000);

    TestClient last;
    ASSERT_NE(ConnectAndAccept(server, last), 0u);
    EXPECT_EQ(server.Count(), MAX_TABLE_SLOTS);
    for (const auto& client : quiet) EXPECT_TRUE(Holds(*client)) << client->Port();
    ConnectionReport reports[64];
    for (DWORD n; (n = server.TakeConnectionReports(reports, 64)) != 0;)
        for (DWORD k = 0; k < n; ++k)
            EXPECT_NE(reports[k].kind, ConnectionReportKind::Disconnected) << reports[k].peerPort;

    // With the table full, the next device takes the slot of the one quiet longest.
    TestClient next;
    ASSERT_NE(ConnectAndAccept(server, next), 0u);
    EXPECT_TRUE(
        Reported(server, ConnectionReportKind::Disconnected, quiet[0]->Port(), RemoveReason::Evicted));
    EXPECT_FALSE(Holds(*quiet[0]));
    EXPECT_TRUE(Holds(last)) << "a connection younger than the reclaim age stays";
}

}  // namespace

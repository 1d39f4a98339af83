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

}  // namespace

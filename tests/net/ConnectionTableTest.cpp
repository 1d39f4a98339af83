/*
 * Exercises the connection table directly, without a server or a peer: slots are filled with
 * unconnected sockets and events, then removed in various ways. Each slot carries a marker in its
 * port, so the tests can tell which slot ended up where after a removal. The layout they hold the
 * table to is that slots stay contiguous and that the event of slot i sits at wait handle i + 1,
 * behind the timer's place.
 */
#include <net/ConnectionTable.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "NetTestSupport.h"

namespace {

using nettest::WinsockSession;

class ConnectionTableTest : public ::testing::Test {
  protected:
    // Runs before the members are destroyed, so the sockets go while the Winsock session still
    // exists.
    ~ConnectionTableTest() override { table.RemoveAll(); }

    // Adds a slot with a real socket and event, marked by its port so that moves can be followed.
    ConnectionSlot* AddMarked(DWORD marker) {
        // After a successful Add the socket and event are left to the table; when it refuses, they
        // are still the caller's to close. The returned pointer names a place in the table, not a
        // connection: a later Remove may put another slot there.
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        const WSAEVENT e = WSACreateEvent();
        if (s == INVALID_SOCKET || e == WSA_INVALID_EVENT)
            return nullptr;
        ConnectionSlot* slot = table.Add(s, e);
        if (slot == nullptr) {
            closesocket(s);
            WSACloseEvent(e);
            return nullptr;
        }
        // Marker 0 leaves the address at 0, which is how a listening slot differs from a
        // connection.
        slot->peerAddress = marker == 0 ? 0 : nettest::Loopback();
        slot->peerPort = marker;
        return slot;
    }

    // In slot order, so a comparison also shows where each slot moved.
    std::vector<DWORD> Markers() const {
        std::vector<DWORD> m;
        for (DWORD i = 0; i < table.Count(); ++i) m.push_back(table.slots[i].peerPort);
        return m;
    }

    WinsockSession winsock;
    CConnectionTable table;
};

// With the timer's place, 63 events make 64 handles, the most one WaitForMultipleObjects call
// accepts.
TEST_F(ConnectionTableTest, HoldsSixtyThreeSlotsAndRefusesTheNextUnchanged) {
    ASSERT_TRUE(winsock.started);
    for (DWORD i = 0; i < MAX_TABLE_SLOTS; ++i) ASSERT_NE(AddMarked(i), nullptr) << i;
    EXPECT_EQ(table.Count(), 63u);

    const SOCKET extra = socket(AF_INET, SOCK_STREAM, 0);
    const WSAEVENT extraEvent = WSACreateEvent();
    EXPECT_EQ(table.Add(extra, extraEvent), nullptr);
    EXPECT_EQ(table.Count(), 63u);
    // The refused socket must leave no trace, and it stays with the test, which closes it below.
    EXPECT_EQ(table.FindSocket(extra), -1);
    EXPECT_EQ(table.slots[62].peerPort, 62u);
    closesocket(extra);
    WSACloseEvent(extraEvent);
}

TEST_F(ConnectionTableTest, AddStartsFromAClearSlotAndStoresTheEventAfterTheTimer) {
    ASSERT_TRUE(winsock.started);
    ConnectionSlot* first = AddMarked(7);
    ASSERT_NE(first, nullptr);
    // Leaves values behind in slot 0, so that the next Add into the same place shows whether they
    // were cleared.
    first->peerClosed = TRUE;
    first->pendingSize = 99;
    table.Remove(0);

    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    const WSAEVENT e = WSACreateEvent();
    ConnectionSlot* slot = table.Add(s, e);
    ASSERT_EQ(slot, &table.slots[0]);
    EXPECT_EQ(slot->sock, s);
    EXPECT_EQ(slot->peerAddress, 0u);
    EXPECT_EQ(slot->peerPort, 0u);
    EXPECT_FALSE(slot->peerClosed);
    EXPECT_EQ(slot->pendingSize, 0u);
    EXPECT_EQ(slot->recvBuffer, nullptr);
    EXPECT_EQ(table.waitHandles[1], e);
    EXPECT_EQ(table.waitHandles[0], nullptr);  // the timer's place, filled by the pump
    EXPECT_EQ(table.FindSocket(s), 0);
}

TEST_F(ConnectionTableTest, RemoveMovesTheLastSlotAndItsEventIntoTheHole) {
    ASSERT_TRUE(winsock.started);
    for (DWORD i = 0; i < 5; ++i) ASSERT_NE(AddMarked(100 + i), nullptr);
    const SOCKET lastSock = table.slots[4].sock;
    // Slot 4's event, at index 4 + 1.
    const HANDLE lastEvent = table.waitHandles[5];

    EXPECT_EQ(table.Remove(5), 0u);  // not in use: nothing changes
    EXPECT_EQ(table.Count(), 5u);

    // Slot 4, marked 104, fills the hole at 3, and its event goes from handle 5 to handle 4. If
    // the two did not move together, a wake-up would point at the wrong connection.
    EXPECT_EQ(table.Remove(3), 1u);
    EXPECT_EQ(table.Count(), 4u);
    EXPECT_EQ(Markers(), (std::vector<DWORD>{100, 101, 102, 104}));
    EXPECT_EQ(table.slots[3].sock, lastSock);
    EXPECT_EQ(table.waitHandles[4], lastEvent);
    EXPECT_EQ(table.waitHandles[5], nullptr);
    EXPECT_EQ(table.FindSocket(lastSock), 3);

    EXPECT_EQ(table.Remove(3), 1u);  // the last one: moves nothing
    EXPECT_EQ(Markers(), (std::vector<DWORD>{100, 101, 102}));
}

TEST_F(ConnectionTableTest, StateFollowsTheConnectionsLeft) {
    ASSERT_TRUE(winsock.started);
    ASSERT_NE(AddMarked(0), nullptr);  // the listening socket
    ASSERT_NE(AddMarked(1), nullptr);
    ASSERT_NE(AddMarked(2), nullptr);
    // Set by hand, since the slots were added straight to the table. Removing slot 2 leaves a
    // client and both flags, removing slot 1 leaves only the listener and its flag.
    table.state = STATE_LISTENING | STATE_HAS_CLIENTS;

    table.Remove(2);
    EXPECT_EQ(table.state, STATE_LISTENING | STATE_HAS_CLIENTS);
    table.Remove(1);
    EXPECT_EQ(table.state, STATE_LISTENING);
    table.RemoveAll();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.state, 0u);
}

// Slot 0 gets no special treatment from Remove, so code that takes slot 0 for the listener must
// look at its address.
TEST_F(ConnectionTableTest, RemovingTheListenerMovesTheLastConnectionIntoSlotZero) {
    ASSERT_TRUE(winsock.started);
    for (DWORD i = 0; i < 4; ++i) ASSERT_NE(AddMarked(i), nullptr);
    table.state = STATE_LISTENING | STATE_HAS_CLIENTS;
    table.Remove(0);
    EXPECT_EQ(Markers(), (std::vector<DWORD>{3, 1, 2}));
    EXPECT_NE(table.slots[0].peerAddress, 0u);  // a connection now, not a listener
}

TEST_F(ConnectionTableTest, RemoveClosedRemovesEachMarkedSlotOnce) {
    ASSERT_TRUE(winsock.started);
    for (DWORD i = 0; i < 6; ++i) ASSERT_NE(AddMarked(i), nullptr);
    // Marked: 1, 2 and the last, 5, which a downward walk meets first.
    for (DWORD i : {1u, 2u, 5u}) table.slots[i].peerClosed = TRUE;
    // Walking down, 5 goes without a move, then 4 fills slot 2 and 3 fills slot 1. Walking up, the
    // marked 5 would move into slot 1 just as the walk passes it.
    table.RemoveClosed();
    const std::vector<DWORD> left = Markers();
    // Compared without order, as only the survivors matter; a multiset still shows one that
    // appears twice.
    EXPECT_EQ(std::multiset<DWORD>(left.begin(), left.end()), (std::multiset<DWORD>{0, 3, 4}));
}

TEST_F(ConnectionTableTest, RemoveAllRemovesTheListenerLast) {
    ASSERT_TRUE(winsock.started);
    for (DWORD i = 0; i < 3; ++i) ASSERT_NE(AddMarked(i), nullptr);
    table.RemoveAll();
    EXPECT_EQ(table.Count(), 0u);
    // Three slots used handles 1 to 3; index 0 is the timer's.
    for (DWORD i = 1; i <= 3; ++i) EXPECT_EQ(table.waitHandles[i], nullptr);
}

TEST_F(ConnectionTableTest, RemovalOffThePumpKeepsTheReceiveBufferUntilTheRetiredAreFreed) {
    ASSERT_TRUE(winsock.started);
    ConnectionSlot* slot = AddMarked(1);
    ASSERT_NE(slot, nullptr);
    slot->recvBuffer = std::make_unique<CRecvBuffer>();
    ASSERT_TRUE(slot->recvBuffer->Init(64));
    const auto bytes = nettest::Pattern(64);
    ASSERT_TRUE(slot->recvBuffer->Append(bytes.data(), 64));
    slot->pendingData.reset(static_cast<BYTE*>(NetAlloc(16)));
    // A plain pointer like the one a pump's caller holds. It stays valid past Remove only because
    // of AtNextPump, and dangles once FreeRetired has run.
    const CRecvBuffer* handedOut = slot->recvBuffer.get();

    table.Remove(0, BufferRelease::AtNextPump);
    EXPECT_EQ(table.Count(), 0u);
    // One entry for the receive buffer; the pending data does not add to the count.
    EXPECT_EQ(table.RetiredCount(), 1u);
    // Still readable (the sanitizer build would stop on a freed block).
    EXPECT_EQ(nettest::Contents(handedOut), bytes);

    table.FreeRetired();
    EXPECT_EQ(table.RetiredCount(), 0u);
}

}  // namespace

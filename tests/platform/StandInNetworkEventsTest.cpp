// Stand-in only: FD_CLOSE after this side's own shutdown. The stand-in records it with 0 as soon as
// receiving has been shut down, so that a peer that never answers cannot keep the connection; Windows
// leaves it to the peer's FIN, and Wine records nothing after a local shutdown of both directions even
// once the peer has closed. Code above the platform must not wait for FD_CLOSE after its own shutdown.
#include <platform/kernel.h>
#include <platform/winsock.h>

#include <gtest/gtest.h>

#include "SocketTestSupport.h"

namespace {

class StandInNetworkEvents : public sockettest::WinsockTest {
  protected:
    WSAEVENT Select(SOCKET s, LONG events) {
        WSAEVENT event = KeepEvent(WSACreateEvent());
        EXPECT_EQ(WSAEventSelect(s, event, events), 0) << WSAGetLastError();
        return event;
    }
    static void Drain(SOCKET s, WSAEVENT event) {
        WSANETWORKEVENTS ignored;
        WSAEnumNetworkEvents(s, event, &ignored);
    }
    static bool Signalled(WSAEVENT event, DWORD ms = 0) {
        return WSAWaitForMultipleEvents(1, &event, FALSE, ms, FALSE) == WSA_WAIT_EVENT_0;
    }
};

TEST_F(StandInNetworkEvents, CloseFollowsAShutdownOfBothDirections) {
    SOCKET client, server;
    Pair(&client, &server);
    WSAEVENT event = Select(server, FD_ALL_EVENTS);
    Drain(server, event);
    ASSERT_EQ(shutdown(server, SD_BOTH), 0);
    // The peer sees the end and closes too, as a device does.
    char buffer[16];
    EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 0);
    CloseNow(client);

    auto seen = WaitForEvents(server, event, FD_CLOSE);
    ASSERT_TRUE(seen.events & FD_CLOSE);
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
    EXPECT_EQ(seen.events & FD_READ, 0);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    EXPECT_EQ(send(server, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
}

TEST_F(StandInNetworkEvents, CloseAfterShutdownDoesNotWaitForThePeerHere) {
    SOCKET client, server;
    Pair(&client, &server);
    WSAEVENT event = Select(server, FD_ALL_EVENTS);
    Drain(server, event);
    ASSERT_EQ(shutdown(server, SD_BOTH), 0);
    auto seen = WaitForEvents(server, event, FD_CLOSE);
    ASSERT_TRUE(seen.events & FD_CLOSE);
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
    ASSERT_TRUE(SendAll(client, "late"));
    EXPECT_FALSE(Signalled(event, 300)) << "nothing is recorded after FD_CLOSE";
}

}  // namespace

// Whether an error of the pump concerns the server itself or only one connection.
#include <net/TcpEventServer.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"

namespace {

using namespace nettest;

class PumpErrorKindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(winsock.started);
        ASSERT_EQ(server.Start(Loopback(), 0, 50, 0), 0u);
        port = ListeningPort(server);
    }
    WinsockSession winsock;
    CTcpEventServer server;
    DWORD port = 0;
};

TEST_F(PumpErrorKindTest, TimeOutsAcceptsAndAResetConnectionLeaveTheServerServing) {
    PumpReport r = Pump(server);
    EXPECT_EQ(r.result, DWORD(ERROR_TIMEOUT));
    EXPECT_FALSE(server.LastPumpErrorIsServerError());

    TestClient client;
    ASSERT_NE(ConnectAndAccept(server, client), 0u);
    EXPECT_FALSE(server.LastPumpErrorIsServerError());
    client.Reset();
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return (p.events & FD_CLOSE) != 0; }, &r));
    EXPECT_TRUE(IsResetResult(r.result)) << r.result;
    EXPECT_FALSE(server.LastPumpErrorIsServerError()) << "one connection's error";
}

TEST_F(PumpErrorKindTest, AStoppedServerIsAnErrorOfTheServer) {
    TestClient client;
    ASSERT_NE(ConnectAndAccept(server, client), 0u);
    ASSERT_EQ(server.Stop(), 0u);
    EXPECT_EQ(Pump(server).result, DWORD(WSAENOTCONN));
    EXPECT_TRUE(server.LastPumpErrorIsServerError());
}

TEST_F(PumpErrorKindTest, ALostListeningSocketIsAnErrorOfTheServerAndTheNextSuccessClearsIt) {
    TestClient client;
    ASSERT_NE(ConnectAndAccept(server, client), 0u);
    // The listening socket goes from under the server; its event still wakes the pump.
    closesocket(server.Table().slots[0].sock);
    WSASetEvent(server.Table().waitHandles[1]);
    PumpReport r;
    // Calls for the remaining connection's own events may come first.
    ASSERT_TRUE(PumpUntil(
        server, [](const PumpReport& p) { return p.result != ERROR_TIMEOUT && p.result != 0; }, &r));
    EXPECT_TRUE(server.LastPumpErrorIsServerError());
    // The connection that is left is still served, and a quiet call is no error.
    ASSERT_TRUE(PumpUntil(server, [](const PumpReport& p) { return p.result == ERROR_TIMEOUT; }));
    EXPECT_FALSE(server.LastPumpErrorIsServerError());
}

}  // namespace

// The server of the fair-serving tests, with the helpers that fill its table and feed its buffers.
#pragma once

#include <net/TcpEventServer.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "NetTestSupport.h"

namespace nettest {

constexpr DWORD kWaitMs = 50;

class FairServingTest : public ::testing::Test {
  protected:
    void StartServer() {
        ASSERT_TRUE(winsock.started);
        ASSERT_EQ(server.Start(Loopback(), 0, kWaitMs, 0), 0u);
        port = ListeningPort(server);
    }

    // Has `client` send `bytes` and pumps until its buffer is handed out holding at least `size` bytes.
    CRecvBuffer* SendAndRead(TestClient& client, const std::vector<BYTE>& bytes, size_t size) {
        if (!client.Send(bytes))
            return nullptr;
        const DWORD from = client.Port();
        PumpReport r;
        if (!PumpUntil(
                server,
                [&](const PumpReport& p) {
                    return p.peerPort == from && p.recvBuffer != nullptr && p.recvBuffer->Size() >= size;
                },
                &r))
            return nullptr;
        return r.recvBuffer;
    }

    // Fills the table with 62 accepted connections.
    void Fill(std::vector<std::unique_ptr<TestClient>>& clients) {
        for (DWORD i = 0; i < MAX_CONNECTIONS; ++i) {
            clients.push_back(std::make_unique<TestClient>());
            ASSERT_NE(ConnectAndAccept(server, *clients.back()), 0u) << i;
        }
        ASSERT_EQ(server.Count(), MAX_TABLE_SLOTS);
    }

    // Whether the table holds a connection from `client`.
    bool Holds(const TestClient& client) const {
        for (DWORD i = 0; i < server.Count(); ++i) {
            if (server.Table().slots[i].peerAddress != 0 && server.Table().slots[i].peerPort == client.Port())
                return true;
        }
        return false;
    }

    WinsockSession winsock;
    CTcpEventServer server;
    DWORD port = 0;
};

}  // namespace nettest

// Loopback sockets for the conformance tests of Windows Sockets.
#pragma once

#include <platform/kernel.h>
#include <platform/winsock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace sockettest {

// Generous: a slow or loaded machine still meets it; nothing is measured against it.
constexpr DWORD kDeadlineMs = 20000;

using Clock = std::chrono::steady_clock;

// Milliseconds left until `until`, 0 once it has passed.
inline DWORD Remaining(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : DWORD(left);
}

// Windows Sockets started for the life of a test.
class WinsockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    }
    void TearDown() override {
        for (SOCKET s : m_sockets) closesocket(s);
        for (WSAEVENT e : m_events) WSACloseEvent(e);
        WSACleanup();
    }

    // Sockets and events closed at the end of the test.
    SOCKET Keep(SOCKET s) {
        if (s != INVALID_SOCKET)
            m_sockets.push_back(s);
        return s;
    }
    WSAEVENT KeepEvent(WSAEVENT e) {
        if (e != WSA_INVALID_EVENT)
            m_events.push_back(e);
        return e;
    }
    // Closes a socket that Keep holds, now.
    void CloseNow(SOCKET s) {
        for (SOCKET& kept : m_sockets) {
            if (kept == s)
                kept = INVALID_SOCKET;
        }
        closesocket(s);
    }

    static sockaddr_in Loopback(u_short port) {
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_port = htons(port);
        name.sin_addr.S_un.S_addr = htonl(INADDR_LOOPBACK);
        return name;
    }

    static u_short PortOf(SOCKET s) {
        sockaddr_in name{};
        int length = sizeof name;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&name), &length) != 0)
            return 0;
        return ntohs(name.sin_port);
    }

    // A listening socket on 127.0.0.1 and a port of the system's choice.
    SOCKET Listen() {
        SOCKET s = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        EXPECT_NE(s, INVALID_SOCKET);
        sockaddr_in name = Loopback(0);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
        EXPECT_EQ(listen(s, 16), 0);
        return s;
    }

    // A blocking client connected to `listener`'s port.
    SOCKET Connect(SOCKET listener) {
        SOCKET s = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in name = Loopback(PortOf(listener));
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&name), sizeof name), 0) << WSAGetLastError();
        return s;
    }

    // Accepts on a listener, waiting through WSAEWOULDBLOCK on a non-blocking one.
    SOCKET AcceptWithin(SOCKET listener, DWORD ms = kDeadlineMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            SOCKET s = accept(listener, nullptr, nullptr);
            if (s != INVALID_SOCKET)
                return Keep(s);
            if (WSAGetLastError() != WSAEWOULDBLOCK || Remaining(until) == 0)
                return INVALID_SOCKET;
            Sleep(1);
        }
    }

    // A connected pair: a blocking client and the listener's accepted socket.
    void Pair(SOCKET* client, SOCKET* server) {
        SOCKET listener = Listen();
        *client = Connect(listener);
        *server = AcceptWithin(listener);
        ASSERT_NE(*server, INVALID_SOCKET);
    }

    // Collected network events of one socket: every bit seen and its error code.
    struct Collected {
        LONG events = 0;
        int errors[FD_MAX_EVENTS] = {};
    };

    // Waits for the socket's event and enumerates until one of `wanted` has come or the deadline passed;
    // every bit enumerated on the way is in the result.
    static Collected WaitForEvents(SOCKET s, WSAEVENT event, LONG wanted, DWORD ms = kDeadlineMs) {
        Collected seen;
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while ((seen.events & wanted) == 0) {
            if (WSAWaitForMultipleEvents(1, &event, FALSE, Remaining(until), FALSE) != WSA_WAIT_EVENT_0)
                break;
            WSANETWORKEVENTS got{};
            if (WSAEnumNetworkEvents(s, event, &got) != 0)
                break;
            for (int bit = 0; bit < FD_MAX_EVENTS; ++bit) {
                if (got.lNetworkEvents & (1 << bit))
                    seen.errors[bit] = got.iErrorCode[bit];
            }
            seen.events |= got.lNetworkEvents;
        }
        return seen;
    }

    // Sends all of `bytes` on a blocking socket.
    static bool SendAll(SOCKET s, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = send(s, bytes.data() + done, int(bytes.size() - done), 0);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

  private:
    std::vector<SOCKET> m_sockets;
    std::vector<WSAEVENT> m_events;
};

}  // namespace sockettest

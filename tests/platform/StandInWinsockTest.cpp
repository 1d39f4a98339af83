// Stand-in only: the test control that makes WSAStartup fail, the families the stand-in offers (IPv4
// alone; Windows offers AF_INET6 as well), and the overlapped operation it does not offer.
#include <platform/testing.h>
#include <platform/winsock.h>

#include <gtest/gtest.h>

#include <string>

#include "SocketTestSupport.h"

namespace {

TEST(WinsockStartup, TestControlMakesStartupFailWithTheChosenErrorAndVersion) {
    PlatformTestFailWSAStartup(WSAVERNOTSUPPORTED, MAKEWORD(1, 1));
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED) << "a failed start is not counted";
    PlatformTestFailWSAStartup(WSASYSNOTREADY, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), &data), WSASYSNOTREADY);
    PlatformTestFailWSAStartup(0, 0);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(StandInWinsock, OnlyIPv4IsOffered) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(socket(23, SOCK_STREAM, 0), INVALID_SOCKET);  // AF_INET6
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    EXPECT_EQ(WSACleanup(), 0);
}

class StandInWinsockCalls : public sockettest::WinsockTest {};

// Windows would start an overlapped transfer on such a socket; the stand-in refuses it, so that a caller
// that relies on one learns so at once.
TEST_F(StandInWinsockCalls, OverlappedTransfersAreRefused) {
    SOCKET client, server;
    Pair(&client, &server);
    char text[] = "abc";
    WSABUF buffer{3, text};
    DWORD count = 0;
    DWORD flags = 0;
    // The stand-in declares the record only; any block stands for one.
    alignas(8) char record[64] = {};
    const auto overlapped = reinterpret_cast<LPWSAOVERLAPPED>(record);
    EXPECT_EQ(WSASend(client, &buffer, 1, &count, 0, overlapped, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSARecv(server, &buffer, 1, &count, &flags, overlapped, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // Nothing was sent by the refused call.
    ASSERT_EQ(WSASend(client, &buffer, 1, &count, 0, nullptr, nullptr), 0);
    char in[3];
    ASSERT_EQ(recv(server, in, sizeof in, MSG_WAITALL), 3);
    EXPECT_EQ(std::string(in, 3), "abc");
}

}  // namespace

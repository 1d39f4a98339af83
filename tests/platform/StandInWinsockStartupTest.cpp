// Stand-in only: the test control that makes WSAStartup fail, and the families the stand-in offers:
// IPv4 alone (Windows offers AF_INET6 as well).
#include <platform/testing.h>
#include <platform/winsock.h>

#include <gtest/gtest.h>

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

}  // namespace

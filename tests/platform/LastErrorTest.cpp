/*
 * Checks that the last-error value belongs to the calling thread and is one value for both kernel
 * and Winsock calls.
 */
#include <platform/kernel.h>
#include <platform/winsock.h>

#include <gtest/gtest.h>

#include <thread>

TEST(LastError, IsKeptPerThreadAndSharedWithWindowsSockets) {
    SetLastError(ERROR_TIMEOUT);
    EXPECT_EQ(WSAGetLastError(), 1460);
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    WSASetLastError(WSAEWOULDBLOCK);
    EXPECT_EQ(GetLastError(), 10035u);
}

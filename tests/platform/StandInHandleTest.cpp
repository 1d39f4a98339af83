// Stand-in only: handle values are never reused, so a closed handle stays invalid. Windows gives a closed
// handle's value to later objects.
#include <platform/kernel.h>

#include <gtest/gtest.h>

namespace {

TEST(StandInHandles, AClosedHandleStaysInvalid) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    HANDLE next = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_NE(next, event);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(next);
}

}  // namespace

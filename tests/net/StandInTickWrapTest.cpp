// Stand-in only: the wrap of GetTickCount at 2^32 is brought close through the stand-in's tick offset,
// which Windows has no counterpart for.
#include <net/TcpEventServer.h>
#include <platform/testing.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"

namespace {

using namespace nettest;

TEST(TcpEventServerTick, CurrentTickKeepsRisingAcrossTheWrapOfTheTickCount) {
    CTcpEventServer server;
    // The wrap is brought 300 ms ahead; a thread held up past it before its first reading brings it ahead
    // again, so that the first reading is taken before the wrap however loaded the machine.
    ULONGLONG before = 0;
    for (int attempt = 0; attempt < 50 && before < 0x80000000u; ++attempt) {
        PlatformTestSetTickOffset(0);
        PlatformTestSetTickOffset(DWORD(0xFFFFFFFFu - 300u - GetTickCount()));
        before = server.CurrentTick();
    }
    ASSERT_GE(before, 0x80000000u) << "no reading before the wrap";
    const auto until = Clock::now() + kDeadline;
    while (GetTickCount() >= 0x80000000u && Clock::now() < until) Sleep(20);
    const ULONGLONG after = server.CurrentTick();
    PlatformTestSetTickOffset(0);

    EXPECT_LT(before, 0x100000000ull);
    EXPECT_GE(after, 0x100000000ull);  // one wrap counted
    EXPECT_GT(after, before);
    EXPECT_LT(after - before, 60000u);  // the elapsed milliseconds, not about 2^32
}

}  // namespace

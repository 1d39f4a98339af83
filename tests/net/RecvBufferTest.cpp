#include <net/NetMemory.h>
#include <net/RecvBuffer.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(RecvBuffer, AppendGrowsByDoublingOrToExactNeed) {
    CRecvBuffer b;
    ASSERT_TRUE(b.Init(16));
    auto bytes = Bytes(40);

    EXPECT_TRUE(b.Append(bytes.data(), 0));
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Capacity(), 16u);

    EXPECT_TRUE(b.Append(bytes.data(), 16));  // exactly fills: no growth
    EXPECT_EQ(b.Capacity(), 16u);
    EXPECT_TRUE(b.Append(bytes.data() + 16, 1));  // doubles
    EXPECT_EQ(b.Capacity(), 32u);
    EXPECT_TRUE(b.Append(bytes.data() + 17, 23));  // needs more than the double: exactly size + n
    EXPECT_EQ(b.Capacity(), 64u);
    EXPECT_EQ(b.Size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + b.Size()), bytes);

    CRecvBuffer c;
    ASSERT_TRUE(c.Init(16));
    auto big = Bytes(50);
    EXPECT_TRUE(c.Append(big.data(), 50));
    EXPECT_EQ(c.Capacity(), 50u);
}

TEST(RecvBuffer, ConsumeMovesTheRestToTheFront) {
    CRecvBuffer b;
    ASSERT_TRUE(b.Init(8));
    auto bytes = Bytes(20);
    ASSERT_TRUE(b.Append(bytes.data(), 20));
    const uint32_t capacity = b.Capacity();

    b.Consume(0);
    EXPECT_EQ(b.Size(), 20u);
    b.Consume(7);
    ASSERT_EQ(b.Size(), 13u);
    EXPECT_EQ(b.Data()[0], 7);
    EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + 13),
              std::vector<uint8_t>(bytes.begin() + 7, bytes.end()));
    b.Consume(1000);
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Capacity(), capacity);
}

TEST(RecvBuffer, AppendThatCannotGrowLeavesTheBufferAsItWas) {
    CRecvBuffer b;
    ASSERT_TRUE(b.Init(8));
    auto bytes = Bytes(5);
    ASSERT_TRUE(b.Append(bytes.data(), 5));
    // A size past what a 32-bit buffer can hold is refused before any allocation.
    EXPECT_FALSE(b.Append(bytes.data(), UINT32_MAX - 2));
    EXPECT_EQ(b.Size(), 5u);
    EXPECT_EQ(b.Capacity(), 8u);
    EXPECT_EQ(b.Data()[4], 4);
}

// Makes every block of at least `minBytes` fail for the life of the object.
class FailAllocationsFrom {
  public:
    explicit FailAllocationsFrom(size_t minBytes) { NetTestFailAllocationsFrom(minBytes); }
    ~FailAllocationsFrom() { NetTestFailAllocationsFrom(0); }
};

TEST(RecvBuffer, ReserveGrowsOnceToExactlyWhatIsAsked) {
    CRecvBuffer b;
    ASSERT_TRUE(b.Init(16));
    const auto bytes = Bytes(1000);
    ASSERT_TRUE(b.Append(bytes.data(), 10));
    const uint8_t* block = b.Data();

    EXPECT_TRUE(b.Reserve(0));
    EXPECT_TRUE(b.Reserve(16));  // already there: the block stays
    EXPECT_EQ(b.Capacity(), 16u);
    EXPECT_EQ(b.Data(), block);

    EXPECT_TRUE(b.Reserve(1000));
    EXPECT_EQ(b.Capacity(), 1000u);
    EXPECT_EQ(b.Size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + 10),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
    // The reserved bytes arrive without another block.
    block = b.Data();
    ASSERT_TRUE(b.Append(bytes.data() + 10, 990));
    EXPECT_EQ(b.Capacity(), 1000u);
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + b.Size()), bytes);

    CRecvBuffer empty;  // no block yet
    EXPECT_TRUE(empty.Reserve(100));
    EXPECT_EQ(empty.Capacity(), 100u);
    EXPECT_EQ(empty.Size(), 0u);
}

TEST(RecvBuffer, AReserveThatCannotBeHadLeavesTheBufferAsItWas) {
    struct Case {
        const char* what;
        uint32_t n;
        size_t failFrom;  // 0: allocation works
        bool granted;
    } cases[] = {
        {"the limit itself", RECV_BUFFER_LIMIT, 0, true},
        {"past the limit", RECV_BUFFER_LIMIT + 1, 0, false},
        {"a block that cannot be had", 4096, 4096, false},
    };
    for (const auto& c : cases) {
        CRecvBuffer b;
        ASSERT_TRUE(b.Init(8));
        const auto bytes = Bytes(6, 1);
        ASSERT_TRUE(b.Append(bytes.data(), 6));
        const uint8_t* block = b.Data();
        bool granted;
        {
            FailAllocationsFrom failing(c.failFrom);
            granted = b.Reserve(c.n);
        }
        EXPECT_EQ(granted, c.granted) << c.what;
        EXPECT_EQ(b.Capacity(), c.granted ? c.n : 8u) << c.what;
        if (!c.granted) {
            EXPECT_EQ(b.Data(), block) << c.what;
        }
        EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + b.Size()), bytes) << c.what;
    }
}

// After a reserve the capacity need not be a power of two; doubling it must still not pass the limit.
TEST(RecvBuffer, DoublingStopsAtTheLimit) {
    CRecvBuffer b;
    const uint32_t half = RECV_BUFFER_LIMIT / 2 + 4;
    ASSERT_TRUE(b.Reserve(half));
    const std::vector<uint8_t> bytes(half + 1, 7);
    ASSERT_TRUE(b.Append(bytes.data(), half));
    EXPECT_EQ(b.Capacity(), half);
    ASSERT_TRUE(b.Append(bytes.data(), 1));
    EXPECT_EQ(b.Capacity(), RECV_BUFFER_LIMIT);
    EXPECT_EQ(b.Size(), half + 1);
}

}  // namespace

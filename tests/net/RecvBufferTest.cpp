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

}  // namespace

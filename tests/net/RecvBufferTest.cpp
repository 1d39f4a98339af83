#include <net/NetMemory.h>
#include <net/RecvBuffer.h>

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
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

// Consuming moves no bytes: the rest stays where it is until an append needs the room.
TEST(RecvBuffer, ConsumeAdvancesAReadOffsetAndAppendReusesTheRoom) {
    CRecvBuffer b;
    ASSERT_TRUE(b.Init(64));
    const auto bytes = Bytes(64);
    ASSERT_TRUE(b.Append(bytes.data(), 64));
    const uint8_t* front = b.Data();
    b.Consume(40);
    EXPECT_EQ(b.Data(), front + 40) << "nothing moved";
    EXPECT_EQ(b.Data()[0], 40);
    // 24 held, 40 consumed before them: the held bytes go to the front and the append fits the block.
    ASSERT_TRUE(b.Append(bytes.data(), 30));
    EXPECT_EQ(b.Capacity(), 64u);
    EXPECT_EQ(b.Data(), front);
    ASSERT_EQ(b.Size(), 54u);
    EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + 24),
              std::vector<uint8_t>(bytes.begin() + 40, bytes.end()));
    EXPECT_EQ(std::vector<uint8_t>(b.Data() + 24, b.Data() + 54),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30));
}

// Any mix of appends and consumes holds exactly the bytes a plain queue would, and the block stays
// within a small multiple of the most that was held.
TEST(RecvBuffer, AppendsAndConsumesKeepTheBytesOfAQueue) {
    std::mt19937 random(11);
    CRecvBuffer b;
    ASSERT_TRUE(b.Init(256));
    std::deque<uint8_t> model;
    uint8_t next = 0;
    size_t most = 0;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2 == 0) {
            std::vector<uint8_t> chunk(random() % 300);
            for (auto& c : chunk) c = next++;
            ASSERT_TRUE(b.Append(chunk.data(), uint32_t(chunk.size())));
            model.insert(model.end(), chunk.begin(), chunk.end());
        } else {
            const uint32_t n = random() % 400;
            b.Consume(n);
            model.erase(model.begin(), model.begin() + std::min<size_t>(n, model.size()));
        }
        most = std::max(most, model.size());
        ASSERT_EQ(b.Size(), model.size()) << step;
        ASSERT_TRUE(std::equal(model.begin(), model.end(), b.Data())) << step;
        ASSERT_LE(b.Capacity(), std::max<size_t>(4 * most + 600, 256)) << step;
    }
}

TEST(RecvBuffer, ConsumingShiftsTheScanNotesOrForgetsThemWhenTheirBytesGo) {
    CRecvBuffer b;
    const auto bytes = Bytes(100);
    ASSERT_TRUE(b.Append(bytes.data(), 100));
    RecvScanState& notes = b.Scan();
    notes.scanned = 90;
    notes.firstStart = 30;
    notes.nearestEnd = 500;
    b.Consume(20);  // bytes before the first frame start: the notes move with the bytes
    EXPECT_EQ(notes.scanned, 70u);
    EXPECT_EQ(notes.firstStart, 10u);
    EXPECT_EQ(notes.nearestEnd, 480u);
    b.Consume(11);  // past the frame start: nothing the notes say holds any more
    EXPECT_EQ(notes.scanned, 0u);
    EXPECT_EQ(notes.firstStart, RecvScanState::NONE);
    EXPECT_EQ(notes.nearestEnd, RecvScanState::NONE);
}

TEST(RecvBuffer, BuffersSharingABudgetTakeNoMoreThanItTogether) {
    CRecvBudget budget(100000);
    CRecvBuffer a(&budget), b(&budget);
    ASSERT_TRUE(a.Init(65536));
    EXPECT_EQ(budget.Used(), 65536u);
    EXPECT_FALSE(b.Init(65536)) << "would pass the budget";
    EXPECT_EQ(budget.Used(), 65536u);
    ASSERT_TRUE(b.Init(30000));

    // A block that would pass the budget is not had: the buffer stays as it was.
    const auto bytes = Bytes(40000);
    ASSERT_TRUE(b.Append(bytes.data(), 30000));
    EXPECT_FALSE(b.Append(bytes.data(), 100));
    EXPECT_FALSE(b.Reserve(40000));
    EXPECT_EQ(b.Size(), 30000u);
    EXPECT_EQ(b.Capacity(), 30000u);
    // With consumed bytes before them the held ones fit the block they have.
    b.Consume(20000);
    EXPECT_TRUE(b.Append(bytes.data(), 15000));
    EXPECT_EQ(b.Size(), 25000u);
    EXPECT_EQ(budget.Used(), 65536u + 30000u);

    a.Free();
    EXPECT_EQ(budget.Used(), 30000u);
    EXPECT_TRUE(b.Append(bytes.data(), 40000)) << "the room given back can be had";
    EXPECT_EQ(budget.Used(), b.Capacity());
    {
        CRecvBuffer c(&budget);
        ASSERT_TRUE(c.Init(1000));
    }
    EXPECT_EQ(budget.Used(), b.Capacity()) << "a destroyed buffer gives its block back";
}

}  // namespace

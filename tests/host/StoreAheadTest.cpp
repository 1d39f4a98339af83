#include <host/StoreAhead.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The steps of one run, as the thread ran them.
struct Recorder {
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::function<StoreResult()> Step(int n, StoreResult result = STORE_OK) {
        return [this, n, result] {
            ran.push_back(n);
            threads.push_back(std::this_thread::get_id());
            return result;
        };
    }
};

TEST(StoreAheadTest, StepsRunInTheirOrderOnAThreadOfTheirOwnUntilOneFails) {
    CStoreAhead ahead;
    EXPECT_FALSE(ahead.Open());
    EXPECT_EQ(ahead.Finish(), STORE_OK) << "nothing given, nothing to wait for";
    Recorder recorder;
    for (int i = 0; i < 200; ++i) ahead.Add(recorder.Step(i));
    EXPECT_TRUE(ahead.Open());
    EXPECT_EQ(ahead.Finish(), STORE_OK);
    EXPECT_FALSE(ahead.Open());
    ASSERT_EQ(recorder.ran.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(recorder.ran[size_t(i)], i);
    for (const std::thread::id& id : recorder.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, recorder.threads.front()) << "one thread runs them all";
    }

    // The first step that does not succeed gives the run's result; the steps after it are passed over,
    // those given after it as well.
    for (StoreResult failure : {STORE_WAIT, STORE_ERROR}) {
        Recorder run;
        ahead.Add(run.Step(1));
        ahead.Add(run.Step(2, failure));
        ahead.Add(run.Step(3, STORE_ERROR));
        ahead.Add(run.Step(4));
        EXPECT_EQ(ahead.Finish(), failure);
        EXPECT_EQ(run.ran, (std::vector<int>{1, 2}));
    }
    // A new run begins anew.
    Recorder again;
    ahead.Add(again.Step(5));
    EXPECT_EQ(ahead.Finish(), STORE_OK);
    EXPECT_EQ(again.ran, std::vector<int>{5});
}

TEST(StoreAheadTest, StepsGivenWhileTheThreadWaitsOrWorksAreAllRunAndItsEndWaitsForThem) {
    std::atomic<int> ran{0};
    {
        CStoreAhead ahead;
        // One at a time, each after the thread ran dry, then many while it works on a slow one.
        for (int i = 0; i < 20; ++i) {
            ahead.Add([&ran] {
                ++ran;
                return STORE_OK;
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ran.load() != i + 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_EQ(ran.load(), i + 1) << "a step given to a thread that waits is run";
        }
        ahead.Add([&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ran;
            return STORE_OK;
        });
        for (int i = 0; i < 50; ++i)
            ahead.Add([&ran] {
                ++ran;
                return STORE_OK;
            });
    }  // never finished: the end waits for the steps given
    EXPECT_EQ(ran.load(), 71);
}

}  // namespace

// The hand-off of record batches from a worker to a window of the UI thread, on its own: one message per
// batch with its records in order, at once outside a batch, freed by the worker when no handler takes
// them, sent again to a window that replaced the one that went, and answered early on request.
#include <control/RecordDelivery.h>
#include <platform/winuser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ControlTestSupport.h"

namespace {

using ctltest::PumpUntil;

constexpr UINT WM_TEST_BATCH = WM_APP + 7;

// A record that counts its own end.
struct CountedRecord {
    int value;
    std::atomic<int>* freed;
    ~CountedRecord() { freed->fetch_add(1); }
};

using Handler = std::function<LRESULT(LPARAM)>;

LRESULT CALLBACK BatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_TEST_BATCH && handler != nullptr)
        return (*handler)(lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateBatchWindow(Handler* handler) {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &BatchWindowProc;
        wc.lpszClassName = "LumaroTestBatchWindow";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "LumaroTestBatchWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           handler);
}

class RecordDeliveryTest : public ::testing::Test {
  protected:
    CRecordDelivery delivery{WM_TEST_BATCH};
    std::atomic<int> freed{0};
    std::vector<std::vector<int>> batches;  // what the handler found, one entry per message; UI thread
    Handler takeAll = [this](LPARAM lParam) -> LRESULT {
        std::unique_ptr<CRecordBatch> batch = delivery.Take(lParam);
        if (batch == nullptr)
            return -1;
        std::vector<int> values;
        for (CQueuedRecord& entry : *batch) {
            EXPECT_EQ(entry.Kind(), WPARAM(5));
            auto* record = static_cast<CountedRecord*>(entry.Take());
            values.push_back(record->value);
            delete record;
        }
        batches.push_back(values);
        return 0;
    };

    CQueuedRecord Record(int value) { return CQueuedRecord(5, new CountedRecord{value, &freed}); }

    // Runs `work` on a worker thread while this thread handles messages, until the worker is done.
    void OnWorker(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done.store(true);
        });
        EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
        worker.join();
    }
};

TEST_F(RecordDeliveryTest, ABatchGoesInOneMessageInOrderAndARecordOutsideOneAtOnce) {
    const HWND window = CreateBatchWindow(&takeAll);
    delivery.SetWindow(window);
    size_t seenAfterEnd = 0;
    OnWorker([&] {
        delivery.BeginBatch();
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(delivery.Deliver(Record(i)));
        delivery.EndBatch();
        seenAfterEnd = batches.size();  // the handler has returned: the UI thread waits for this thread
        delivery.BeginBatch();
        delivery.EndBatch();  // nothing to send
        EXPECT_TRUE(delivery.Deliver(Record(4)));
        EXPECT_TRUE(delivery.Deliver(Record(5)));
    });
    EXPECT_EQ(seenAfterEnd, 1u);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0], (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(batches[1], (std::vector<int>{4}));
    EXPECT_EQ(batches[2], (std::vector<int>{5}));
    EXPECT_EQ(freed.load(), 5);
    DestroyWindow(window);
}

TEST_F(RecordDeliveryTest, RecordsThatReachNoHandlerAreFreedByTheWorker) {
    // No window at all.
    OnWorker([&] {
        delivery.BeginBatch();
        delivery.Deliver(Record(1));
        delivery.Deliver(Record(2));
        delivery.EndBatch();
        delivery.Deliver(Record(3));
    });
    EXPECT_EQ(freed.load(), 3);

    // The window goes while the batch waits in its queue.
    Handler never = [](LPARAM) -> LRESULT {
        ADD_FAILURE() << "no handler runs";
        return 0;
    };
    const HWND window = CreateBatchWindow(&never);
    delivery.SetWindow(window);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        delivery.BeginBatch();
        delivery.Deliver(Record(4));
        delivery.Deliver(Record(5));
        delivery.EndBatch();
        done.store(true);
    });
    // The window goes while the batch waits in this thread's queue, unhandled.
    const auto until = ctltest::Clock::now() + ctltest::kDeadline;
    while ((GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) == 0 && ctltest::Clock::now() < until) Sleep(1);
    delivery.SetWindow(nullptr);
    DestroyWindow(window);
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(freed.load(), 5);
}

TEST_F(RecordDeliveryTest, ABatchWhoseWindowWasReplacedGoesToTheNewOne) {
    Handler never = [](LPARAM) -> LRESULT { return 0; };  // leaves the batch to its sender
    const HWND first = CreateBatchWindow(&never);
    const HWND second = CreateBatchWindow(&takeAll);
    delivery.SetWindow(first);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        delivery.BeginBatch();
        delivery.Deliver(Record(1));
        delivery.EndBatch();
        done.store(true);
    });
    // The first window is replaced, and goes, while the batch is on its way to it.
    delivery.ChangeWindow([&] {
        DestroyWindow(first);
        return second;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], std::vector<int>{1});
    EXPECT_EQ(freed.load(), 1);
    DestroyWindow(second);
}

TEST_F(RecordDeliveryTest, OnlyTheBatchInFlightIsTaken) {
    CRecordBatch foreign;
    EXPECT_EQ(delivery.Take(0), nullptr);
    EXPECT_EQ(delivery.Take(reinterpret_cast<LPARAM>(&foreign)), nullptr) << "left alone, not freed";
}

TEST_F(RecordDeliveryTest, AnsweringEarlyLetsTheWorkerGoOnWhileTheHandlerStillHoldsTheBatch) {
    std::atomic<bool> workerBack{false};
    bool sawWorkerBack = false;
    Handler early = [&](LPARAM lParam) -> LRESULT {
        std::unique_ptr<CRecordBatch> batch = delivery.Take(lParam);
        delivery.AnswerPending();
        sawWorkerBack = PumpUntil([&] { return workerBack.load(); });
        EXPECT_EQ(batch->size(), 2u) << "the batch stays the handler's";
        return 0;
    };
    const HWND window = CreateBatchWindow(&early);
    delivery.SetWindow(window);
    OnWorker([&] {
        delivery.BeginBatch();
        delivery.Deliver(Record(1));
        delivery.Deliver(Record(2));
        delivery.EndBatch();
        workerBack.store(true);
    });
    EXPECT_TRUE(PumpUntil([&] { return freed.load() == 2; }));
    EXPECT_TRUE(sawWorkerBack);
    DestroyWindow(window);
}

// A record that notes which thread freed it.
struct ThreadNotingRecord {
    int value;
    std::atomic<DWORD>* freedOn;
    ~ThreadNotingRecord() { freedOn->store(GetCurrentThreadId()); }
};

// A batch the handler gives back goes, with the records it still holds, to the thread that sent it: once
// the handler has returned, the worker has freed it (the memory stays with the thread that allocates it).
// Answered early, or sent by the UI thread itself, the batch goes where the handler gives it back.
TEST_F(RecordDeliveryTest, ABatchGivenBackIsFreedByItsWorkerUnlessItsMessageWasAnsweredEarly) {
    const DWORD uiThread = GetCurrentThreadId();
    for (const bool answerEarly : {false, true}) {
        std::atomic<DWORD> freedOn{0};
        std::vector<int> seen;
        bool freedBeforeGiveBack = false;
        Handler giveBack = [&](LPARAM lParam) -> LRESULT {
            std::unique_ptr<CRecordBatch> batch = delivery.Take(lParam);
            if (batch == nullptr)
                return -1;
            if (answerEarly)
                delivery.AnswerPending();
            for (const CQueuedRecord& entry : *batch)
                seen.push_back(static_cast<const ThreadNotingRecord*>(entry.Record())->value);
            freedBeforeGiveBack = freedOn.load() != 0;
            delivery.GiveBack(std::move(batch));
            return 1;
        };
        const HWND window = CreateBatchWindow(&giveBack);
        delivery.SetWindow(window);
        DWORD worker = 0;
        DWORD freedWhenBack = 0;
        OnWorker([&] {
            worker = GetCurrentThreadId();
            delivery.BeginBatch("10.0.0.1", 4001);
            delivery.Deliver(CQueuedRecord(5, new ThreadNotingRecord{7, &freedOn}));
            delivery.Deliver(CQueuedRecord(5, new ThreadNotingRecord{8, &freedOn}));
            delivery.EndBatch();
            freedWhenBack = freedOn.load();
        });
        EXPECT_EQ(seen, (std::vector<int>{7, 8})) << answerEarly;
        EXPECT_FALSE(freedBeforeGiveBack) << answerEarly;
        if (answerEarly) {
            EXPECT_TRUE(PumpUntil([&] { return freedOn.load() != 0; }));
            EXPECT_EQ(freedOn.load(), uiThread) << "the worker may have gone on: the handler frees it";
        } else {
            EXPECT_EQ(freedWhenBack, worker) << "freed by the worker as soon as its message was answered";
        }
        DestroyWindow(window);
    }

    // Sent from the UI thread itself, there is no worker to wait for it: freed at once.
    std::atomic<DWORD> freedOn{0};
    Handler giveBack = [&](LPARAM lParam) -> LRESULT {
        std::unique_ptr<CRecordBatch> batch = delivery.Take(lParam);
        delivery.GiveBack(std::move(batch));
        EXPECT_EQ(freedOn.load(), uiThread);
        return 1;
    };
    const HWND window = CreateBatchWindow(&giveBack);
    delivery.SetWindow(window);
    EXPECT_TRUE(delivery.Deliver(CQueuedRecord(5, new ThreadNotingRecord{9, &freedOn})));
    EXPECT_EQ(freedOn.load(), uiThread);
    DestroyWindow(window);
}

TEST_F(RecordDeliveryTest, FramesOfSeveralConnectionsGoInOneMessageWhenTheBatchIsLeftOpen) {
    std::vector<std::vector<std::pair<std::string, int32_t>>> origins;  // each message's frames
    std::vector<std::vector<size_t>> firsts;
    Handler takeFrames = [&](LPARAM lParam) -> LRESULT {
        std::unique_ptr<CRecordBatch> batch = delivery.Take(lParam);
        if (batch == nullptr)
            return -1;
        origins.emplace_back();
        firsts.emplace_back();
        for (const CFrameOrigin& frame : batch->frames) {
            origins.back().emplace_back(frame.strClientIP, frame.nClientPort);
            firsts.back().push_back(frame.nFirst);
        }
        std::vector<int> values;
        for (CQueuedRecord& entry : *batch) {
            auto* record = static_cast<CountedRecord*>(entry.Take());
            values.push_back(record->value);
            delete record;
        }
        batches.push_back(values);
        // Back to the worker, which sends its next frames in it.
        delivery.GiveBack(std::move(batch));
        return 0;
    };
    const HWND window = CreateBatchWindow(&takeFrames);
    delivery.SetWindow(window);
    size_t sentBeforeSendOpen = 99;
    OnWorker([&] {
        delivery.BeginBatch("10.0.0.1", 4001);
        delivery.Deliver(Record(1));
        delivery.Deliver(Record(2));
        delivery.EndBatch(FALSE);
        EXPECT_EQ(delivery.OpenFrames(), 1u);
        // A record delivered between frames joins the open batch as a frame of its own, in its place.
        EXPECT_TRUE(delivery.Deliver(Record(3), "10.0.0.9", 4009));
        delivery.BeginBatch("10.0.0.2", 4002);
        delivery.EndBatch(FALSE);  // a frame without records takes no place
        delivery.BeginBatch("10.0.0.3", 4003);
        delivery.Deliver(Record(4));
        delivery.EndBatch(FALSE);
        sentBeforeSendOpen = batches.size();
        delivery.SendOpen();
        EXPECT_EQ(delivery.OpenFrames(), 0u);
        delivery.SendOpen();  // nothing open: nothing sent
        // The next batch starts empty, with its own frames.
        delivery.BeginBatch("10.0.0.4", 4004);
        delivery.Deliver(Record(10));
        delivery.EndBatch(FALSE);
        delivery.BeginBatch("10.0.0.5", 4005);
        delivery.Deliver(Record(11));
        delivery.Deliver(Record(12));
        delivery.EndBatch();
    });
    EXPECT_EQ(sentBeforeSendOpen, 0u);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::vector<int>{1, 2, 3, 4}));
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"10.0.0.1", 4001}, {"10.0.0.9", 4009}, {"10.0.0.3", 4003}};
    EXPECT_EQ(origins[0], expected);
    EXPECT_EQ(firsts[0], (std::vector<size_t>{0, 2, 3}));
    EXPECT_EQ(batches[1], (std::vector<int>{10, 11, 12}));
    const std::vector<std::pair<std::string, int32_t>> next = {{"10.0.0.4", 4004}, {"10.0.0.5", 4005}};
    EXPECT_EQ(origins[1], next);
    EXPECT_EQ(firsts[1], (std::vector<size_t>{0, 1}));
    EXPECT_EQ(freed.load(), 7);

    // An open batch that reaches no window is freed with all its frames.
    delivery.SetWindow(nullptr);
    OnWorker([&] {
        for (int i = 5; i <= 6; ++i) {
            delivery.BeginBatch("10.0.0.1", 4000 + i);
            delivery.Deliver(Record(i));
            delivery.EndBatch(FALSE);
        }
        delivery.SendOpen();
    });
    EXPECT_EQ(freed.load(), 9);
    EXPECT_EQ(batches.size(), 2u);
    DestroyWindow(window);
}

}  // namespace

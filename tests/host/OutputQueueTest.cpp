#include <host/OutputQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// An output that takes lines while open, holds the writer up while stuck, and fails once closed.
class CFakeOutput {
  public:
    OutputWriteFunction Function() {
        return [this](const std::string& bytes) {
            std::unique_lock<std::mutex> hold(m_mutex);
            ++m_nCalls;
            m_changed.notify_all();
            m_changed.wait(hold, [this] { return !m_bStuck; });
            if (m_nError)
                return m_nError;
            m_lines.push_back(bytes);
            return 0;
        };
    }
    void SetStuck(bool stuck) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bStuck = stuck;
        m_changed.notify_all();
    }
    void SetError(int error) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_nError = error;
    }
    // Waits until the writer has called the output count times.
    bool WaitCalls(int count) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_nCalls >= count; });
    }
    // The size of each write that succeeded.
    std::vector<size_t> WriteSizes() {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<size_t> sizes;
        for (const std::string& bytes : m_lines) sizes.push_back(bytes.size());
        return sizes;
    }
    // What was written, cut after each newline: the writer may put several lines in one write.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> lines;
        for (const std::string& bytes : m_lines) {
            for (size_t begin = 0; begin < bytes.size();) {
                const size_t end = std::min(bytes.find('\n', begin), bytes.size() - 1) + 1;
                lines.push_back(bytes.substr(begin, end - begin));
                begin = end;
            }
        }
        return lines;
    }
    int Calls() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_nCalls;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bStuck = false;
    int m_nError = 0;
    int m_nCalls = 0;
    std::vector<std::string> m_lines;
};

class OutputQueueTest : public testing::Test {
  protected:
    void SetUp() override {
        m_pErrors = std::tmpfile();
        ASSERT_NE(m_pErrors, nullptr);
    }
    void TearDown() override { std::fclose(m_pErrors); }
    std::string Errors() {
        std::fflush(m_pErrors);
        std::rewind(m_pErrors);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, m_pErrors)) text += buffer;
        return text;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }

    CFakeOutput m_output;
    std::FILE* m_pErrors = nullptr;
};

TEST_F(OutputQueueTest, WritesEveryLineInOrder) {
    COutputQueue queue(m_output.Function(), m_pErrors);
    for (int i = 0; i < 100; ++i) queue.Post("line " + std::to_string(i) + "\n");
    EXPECT_EQ(queue.PostAndWait("last\n", {}), 0);
    ASSERT_TRUE(queue.Finish(30000));
    std::vector<std::string> lines = m_output.Lines();
    ASSERT_EQ(lines.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(lines[size_t(i)], "line " + std::to_string(i) + "\n");
    EXPECT_EQ(lines.back(), "last\n");
    EXPECT_EQ(queue.Written(), 101u);
    EXPECT_EQ(queue.Dropped(), 0u);
    EXPECT_EQ(Errors(), "");
}

TEST_F(OutputQueueTest, LinesWaitedForTogetherGoInOneWriteAndCountEach) {
    COutputQueue queue(m_output.Function(), m_pErrors);
    std::vector<std::string> lines = {"a\n", "b\n", "c\n"};
    EXPECT_EQ(queue.PostAllAndWait(lines, {}), 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(m_output.Calls(), 1);
    EXPECT_EQ(m_output.Lines(), (std::vector<std::string>{"a\n", "b\n", "c\n"}));
    EXPECT_EQ(queue.Written(), 3u);
    // A write that fails loses all of its lines, each counted.
    m_output.SetError(EPIPE);
    lines = {"d\n", "e\n"};
    EXPECT_EQ(queue.PostAllAndWait(lines, {}), EPIPE);
    EXPECT_EQ(queue.Written(), 3u);
    EXPECT_EQ(queue.Dropped(), 2u);
}

TEST_F(OutputQueueTest, AStuckOutputCostsLinesNeverAWait) {
    m_output.SetStuck(true);
    COutputQueue queue(m_output.Function(), m_pErrors, 100);
    queue.Post(std::string(60, 'a'));  // taken by the writer, which sticks in it
    ASSERT_TRUE(m_output.WaitCalls(1));
    queue.Post(std::string(60, 'b'));  // waits alone, over the bound as the only one
    for (int i = 0; i < 1000; ++i) queue.Post(std::string(60, 'c'));
    EXPECT_EQ(queue.Dropped(), 1000u);
    EXPECT_EQ(Count(Errors(), "standard output is not being read"), 1u);

    // A stop does not wait for it: what is left is given up and counted.
    EXPECT_FALSE(queue.Finish(50));
    EXPECT_EQ(queue.Dropped(), 1002u);
    m_output.SetStuck(false);  // lets the writer go before the queue is destroyed
}

TEST_F(OutputQueueTest, ManyLinesWaitingGoInWritesOfABoundedSize) {
    // A write the reader holds up keeps its bytes beside what the queue holds: one write never takes
    // every line waiting, or a stuck reader would hold about twice the queue's bound.
    m_output.SetStuck(true);
    COutputQueue queue(m_output.Function(), m_pErrors);
    queue.Post("first\n");
    ASSERT_TRUE(m_output.WaitCalls(1));
    const std::string line = std::string(8191, 'x') + "\n";
    for (int i = 0; i < 256; ++i) queue.Post(line);  // 2 MiB waiting
    m_output.SetStuck(false);
    ASSERT_TRUE(queue.Finish(30000));
    EXPECT_EQ(queue.Written(), 257u);
    EXPECT_EQ(queue.Dropped(), 0u);
    std::vector<size_t> sizes = m_output.WriteSizes();
    EXPECT_GE(sizes.size(), 1u + 8u) << "the 2 MiB went in too few writes";
    for (size_t size : sizes) EXPECT_LE(size, 256u * 1024u);
    EXPECT_EQ(m_output.Lines().size(), 257u);
}

TEST_F(OutputQueueTest, AWaitForAStuckOutputEndsWhenAStopIsAsked) {
    m_output.SetStuck(true);
    COutputQueue queue(m_output.Function(), m_pErrors);
    std::atomic<bool> stop{false};
    std::thread asker([&] {
        m_output.WaitCalls(1);
        stop = true;
    });
    EXPECT_EQ(queue.PostAndWait("line\n", [&] { return stop.load(); }), ECANCELED);
    asker.join();
    EXPECT_EQ(queue.PostAndWait("next\n", [&] { return stop.load(); }), ECANCELED);
    m_output.SetStuck(false);
    EXPECT_TRUE(queue.Finish(30000));
}

TEST_F(OutputQueueTest, AFailedOutputIsSaidOnceAndDropsTheRest) {
    m_output.SetError(EPIPE);
    COutputQueue queue(m_output.Function(), m_pErrors);
    EXPECT_EQ(queue.PostAndWait("first\n", {}), EPIPE);
    EXPECT_EQ(queue.PostAndWait("second\n", {}), EPIPE);
    for (int i = 0; i < 10; ++i) queue.Post("more\n");
    EXPECT_TRUE(queue.Finish(30000));
    EXPECT_EQ(queue.OutputError(), EPIPE);
    EXPECT_EQ(queue.Written(), 0u);
    EXPECT_EQ(queue.Dropped(), 11u);  // the first, and the ten posted; the second was refused to its caller
    EXPECT_EQ(Count(Errors(), "cannot write to standard output"), 1u);
}

std::atomic<bool> s_bWaiting{false};
std::atomic<int> s_nHandledWhileWaiting{0};
std::atomic<int> s_nHandled{0};

// Counts the messages sent to the waiting thread, and those handled while it waited for a line.
LRESULT CALLBACK WaiterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP)
        return DefWindowProcA(window, message, wParam, lParam);
    if (s_bWaiting)
        ++s_nHandledWhileWaiting;
    ++s_nHandled;
    return 0;
}

// A line waited for while the output holds the writer up longer than one hand-off waits: the wait goes on
// until it is written, and no message sent to the waiting thread (the next device's log) is handled in
// the middle of it.
TEST_F(OutputQueueTest, AWaitOutlastsAHeldUpOutputWithoutHandlingSentMessages) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WaiterWindowProc;
    windowClass.lpszClassName = "OutputQueueTestWaiter";
    RegisterClassA(&windowClass);
    HWND waiter = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(waiter, nullptr);

    m_output.SetStuck(true);
    COutputQueue queue(m_output.Function(), m_pErrors);
    queue.Post("first\n");
    ASSERT_TRUE(m_output.WaitCalls(1));
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(waiter, WM_APP, 0, 0, SMTO_NORMAL, 30000, &ignored);
    });
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));  // past several hand-offs' time-outs
        m_output.SetStuck(false);
    });
    s_bWaiting = true;
    EXPECT_EQ(queue.PostAndWait("second\n", {}), 0);
    s_bWaiting = false;
    release.join();
    EXPECT_EQ(m_output.Lines(), (std::vector<std::string>{"first\n", "second\n"}));
    MSG message;
    for (int turns = 0; s_nHandled == 0 && turns < 30000; ++turns) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    EXPECT_EQ(s_nHandled, 1);
    EXPECT_EQ(s_nHandledWhileWaiting, 0);
    EXPECT_TRUE(queue.Finish(30000));
    EXPECT_EQ(queue.Written(), 2u);
    DestroyWindow(waiter);
}

}  // namespace

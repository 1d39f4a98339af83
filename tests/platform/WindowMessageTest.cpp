/*
 * Exercises windows and message queues: creating and destroying windows, sending and posting
 * messages, waiting for input, queue status, message boxes and sends with a time-out. Each test
 * window is created with a pointer to its Handler, which runs on the thread that made the window
 * and has to outlive it. A message sent from another thread runs only when the owning thread
 * retrieves messages or is itself waiting in a send, so many tests decide exactly when that thread
 * looks at its queue. Waits between threads mostly have a deadline, so that a lost message fails
 * the test instead of hanging it. The tests share the main thread's queue and therefore have to
 * leave it empty.
 */
#include <platform/kernel.h>
#include <platform/winuser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "PlatformUnderTest.h"
#include "WindowTestSupport.h"

using namespace window_test;
using platformtest::RunningUnderWine;

namespace {
// Messages from WM_APP on are left to applications, so neither of these two is ever sent by the
// system itself.
constexpr UINT WM_TEST = WM_APP + 1;
constexpr UINT WM_TEST_FORWARD = WM_APP + 2;

// A window of a UI thread of the test; the handler runs on that thread.
struct CRemoteWindow {
    // The window is given this member's address, so the struct must neither move nor end while the
    // window exists.
    Handler handler;
    HWND hwnd = nullptr;
};
}  // namespace

TEST(WindowCreation, BelongsToTheCreatingThreadAndGetsItsCreationMessages) {
    std::vector<UINT> messages;
    LPVOID createParam = nullptr;
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        messages.push_back(message);
        // The lParam of WM_CREATE points to a structure valid only during the message, so the one
        // pointer needed is copied out of it.
        if (message == WM_CREATE)
            createParam = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
        // The default procedure has to see the creation messages: it answers WM_NCCREATE with
        // TRUE, and a zero there would refuse the window.
        return DefWindowProcA(w, message, wParam, lParam);
    };
    HWND window = CreateTestWindow(&handler);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(window, &process), GetCurrentThreadId());
    EXPECT_NE(process, 0u);
    EXPECT_EQ(createParam, &handler);
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_FALSE(IsWindowVisible(window));  // message-only
    // WM_NCCREATE first; WM_NCCALCSIZE lets the window size its client area before WM_CREATE.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], UINT(WM_NCCREATE));
    EXPECT_EQ(messages[1], UINT(WM_NCCALCSIZE));
    EXPECT_EQ(messages[2], UINT(WM_CREATE));

    // Drops the creation messages, so the next comparison sees those of the destruction alone.
    messages.clear();
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(messages, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), 0u);
    // The handle no longer names a window, so a second destruction fails and sends nothing.
    EXPECT_FALSE(DestroyWindow(window));
    // Wine answers ERROR_ACCESS_DENIED for every window that is not the calling thread's, gone or not.
    EXPECT_EQ(GetLastError(),
              RunningUnderWine() ? DWORD(ERROR_ACCESS_DENIED) : DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(WindowCreation, ProcedureMayRefuseTheWindow) {
    for (UINT refusing : {UINT(WM_NCCREATE), UINT(WM_CREATE)}) {
        std::vector<UINT> messages;
        Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            messages.push_back(message);
            // The two messages refuse in different ways: WM_NCCREATE with FALSE, WM_CREATE with
            // -1. A 0 from WM_CREATE would let the creation go on.
            if (message == refusing)
                return message == WM_NCCREATE ? FALSE : -1;
            return DefWindowProcA(w, message, wParam, lParam);
        };
        EXPECT_EQ(CreateTestWindow(&handler), nullptr);
        // Even a refused window ends with WM_NCDESTROY, so a procedure can free there what it set
        // up during creation.
        EXPECT_EQ(messages.back(), UINT(WM_NCDESTROY));
    }
    // Cleared first, so the error checked below has to come from the call under test.
    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    // Wine answers ERROR_CLASS_DOES_NOT_EXIST, the error of the class functions.
    EXPECT_EQ(GetLastError(),
              RunningUnderWine() ? DWORD(ERROR_CLASS_DOES_NOT_EXIST) : DWORD(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(WindowCreation, ClassesAreKnownByNameOnce) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &DefWindowProcA;
    windowClass.lpszClassName = "LumaroOnceClass";
    ATOM atom = RegisterClassA(&windowClass);
    ASSERT_NE(atom, 0);
    // Class names ignore case, so this is the same class again and the second registration fails.
    windowClass.lpszClassName = "lumaroonceclass";
    EXPECT_EQ(RegisterClassA(&windowClass), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
    // A class atom may take the place of the name, passed as a small number in the pointer
    // argument.
    HWND window = CreateWindowExA(0, reinterpret_cast<LPCSTR>(UINT_PTR(atom)), "", 0, 0, 0, 1, 1,
                                  HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // A class cannot be removed while one of its windows exists; after the DestroyWindow below the
    // same call succeeds, and a further one fails because the class is gone.
    EXPECT_FALSE(UnregisterClassA("LumaroOnceClass", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA("LUMAROONCECLASS", nullptr));
    EXPECT_FALSE(UnregisterClassA("LumaroOnceClass", nullptr));
}

TEST(WindowCreation, DestroyingAParentDestroysItsChildrenBetweenItsTwoMessages) {
    std::vector<std::pair<char, UINT>> log;
    // Makes a handler that writes to the shared log under its own letter. The letter is captured
    // by value because the parameter ends with this call, while the log outlives both windows.
    auto logger = [&](char who) {
        return [&log, who](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_DESTROY || message == WM_NCDESTROY)
                log.emplace_back(who, message);
            return DefWindowProcA(w, message, wParam, lParam);
        };
    };
    Handler parentHandler = logger('p');
    Handler childHandler = logger('c');
    // The parent is an ordinary visible window and not a message-only one, because IsWindowVisible
    // answers for a child only if its parents are visible too.
    HWND parent = CreateWindowExA(0, ClassName(), "", WS_VISIBLE, 0, 0, 100, 50, nullptr, nullptr, nullptr,
                                  &parentHandler);
    ASSERT_NE(parent, nullptr);
    HWND child = CreateTestWindow(&childHandler, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_FALSE(IsWindowVisible(child));
    ShowWindow(child, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    // The children go completely between the parent's two messages: at WM_DESTROY a parent can
    // still reach them, at WM_NCDESTROY they are gone.
    EXPECT_EQ(log, (std::vector<std::pair<char, UINT>>{
                       {'p', WM_DESTROY}, {'c', WM_DESTROY}, {'c', WM_NCDESTROY}, {'p', WM_NCDESTROY}}));
}

TEST(WindowCreation, OnlyTheOwnerThreadDestroysAWindow) {
    Handler handler;
    HWND window = CreateTestWindow(&handler);
    BOOL destroyed = TRUE;
    DWORD error = 0;
    std::thread([&] {
        destroyed = DestroyWindow(window);
        // Read inside the thread, because the last error is kept per thread and the test's own
        // thread would not see it.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
}

TEST(SendMessage, ToAWindowOfTheCallingThreadCallsItsProcedureAtOnce) {
    DWORD handledOn = 0;
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_TEST)
            return DefWindowProcA(w, message, wParam, lParam);
        handledOn = GetCurrentThreadId();
        return LRESULT(wParam + lParam);
    };
    HWND window = CreateTestWindow(&handler);
    // 40 and 2 arrive as wParam and lParam, and their sum comes back as the result of the call.
    EXPECT_EQ(SendMessageA(window, WM_TEST, 40, 2), 42);
    EXPECT_EQ(handledOn, GetCurrentThreadId());
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // nothing was queued
    DestroyWindow(window);
}

TEST(SendMessage, ToAnInvalidWindowAnswersZero) {
    SetLastError(0);
    // A result of 0 could also come from a window procedure, so it is the last error that tells
    // the failure.
    EXPECT_EQ(SendMessageA(reinterpret_cast<HWND>(UINT_PTR(0x1234)), WM_TEST, 1, 1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(UINT_PTR(0x1234)), WM_TEST, 1, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

// How the receiving thread of a cross-thread SendMessage retrieves its messages.
enum class ERetrieval { GetMessage, PeekMessage, MsgWait };

// Holds no state of its own; the parameter selects which branch of the receiver's loop the test
// runs.
class CrossThreadSend : public testing::TestWithParam<ERetrieval> {};

TEST_P(CrossThreadSend, BlocksUntilTheOwnerHasHandledIt) {
    std::atomic<DWORD> handledOn{0};
    std::atomic<bool> stop{false};
    std::vector<UINT> retrieved;  // receiver thread only
    // Hands the window to the sending thread, which waits for it and so cannot send before the
    // window exists.
    std::promise<HWND> created;
    std::thread receiver([&] {
        Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_TEST) {
                handledOn = GetCurrentThreadId();
                return LRESULT(wParam * 2);
            }
            // Ends the receiver's loop. The default procedure answers WM_CLOSE by destroying the
            // window, so the window is gone when the loop is left.
            if (message == WM_CLOSE)
                stop = true;
            return DefWindowProcA(w, message, wParam, lParam);
        };
        HWND window = CreateTestWindow(&handler);
        // Never signalled, so the wait below can end only for input. With one handle, input is
        // reported as WAIT_OBJECT_0 + 1.
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        created.set_value(window);
        MSG msg;
        while (!stop) {
            switch (GetParam()) {
                case ERetrieval::GetMessage:
                    // GetMessage answers 0 for WM_QUIT and -1 for an error; both end the loop. A
                    // sent message is run inside the call, which then goes on waiting for a posted
                    // one.
                    if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
                        stop = true;
                    retrieved.push_back(msg.message);
                    DispatchMessageA(&msg);
                    break;
                case ERetrieval::PeekMessage:
                    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                        retrieved.push_back(msg.message);
                        DispatchMessageA(&msg);
                    }
                    // PeekMessage does not block, so the loop rests between two rounds to keep
                    // from using up a processor.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    break;
                case ERetrieval::MsgWait:
                    // The wait reports the sent message, PeekMessage handles it; only the posted one is
                    // retrieved.
                    if (MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_ALLINPUT) ==
                        WAIT_OBJECT_0 + 1) {
                        // The queue is emptied before the next wait, since the wait ends only for
                        // new input and would sleep past a message left behind.
                        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                            retrieved.push_back(msg.message);
                            DispatchMessageA(&msg);
                        }
                    }
                    break;
            }
        }
        CloseHandle(never);
        DestroyWindow(window);
    });
    HWND window = created.get_future().get();
    LRESULT result = RunWithDeadline<LRESULT>([&] { return SendMessageA(window, WM_TEST, 21, 0); });
    EXPECT_EQ(result, 42);
    EXPECT_NE(handledOn.load(), 0u);
    EXPECT_NE(handledOn.load(), GetCurrentThreadId());
    // Posted and not sent, so it comes out of the queue as an ordinary message and is the single
    // entry in the retrieved list.
    PostMessageA(window, WM_CLOSE, 0, 0);
    receiver.join();
    // Sent messages never come out of GetMessage or PeekMessage.
    EXPECT_EQ(retrieved, std::vector<UINT>{WM_CLOSE});
}

INSTANTIATE_TEST_SUITE_P(Retrieval, CrossThreadSend,
                         testing::Values(ERetrieval::GetMessage, ERetrieval::PeekMessage,
                                         ERetrieval::MsgWait),
                         [](const testing::TestParamInfo<ERetrieval>& info) {
                             // The returned text becomes the end of the test's name, so it has to
                             // be unique and made of letters and digits.
                             switch (info.param) {
                                 case ERetrieval::GetMessage:
                                     return "GetMessage";
                                 case ERetrieval::PeekMessage:
                                     return "PeekMessage";
                                 default:
                                     return "MsgWaitForMultipleObjects";
                             }
                         });

TEST(SendMessage, AThreadWaitingForItsOwnSendHandlesWhatIsSentToIt) {
    // A's handler sends to B; B's handler sends back to A, which is still waiting inside its send.
    std::atomic<bool> aInsideSend{false};
    std::atomic<bool> handledWhileWaiting{false};
    CRemoteWindow a, b;
    // Both handlers read the other window's handle only when a message arrives, so they can be set
    // up before either window exists.
    a.handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST) {
            aInsideSend = true;
            LRESULT r = SendMessageA(b.hwnd, WM_TEST_FORWARD, wParam + 1, 0);
            // Cleared only after the send has returned, so a forwarded message that finds the flag
            // set is running on this thread from within that send.
            aInsideSend = false;
            return r + 1;
        }
        if (message == WM_TEST_FORWARD) {
            handledWhileWaiting = aInsideSend.load();
            return LRESULT(wParam * 10);
        }
        return DefWindowProcA(w, message, wParam, lParam);
    };
    b.handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST_FORWARD)
            return SendMessageA(a.hwnd, WM_TEST_FORWARD, wParam + 1, 0) + 1;
        return DefWindowProcA(w, message, wParam, lParam);
    };
    CUiThread threadA([&] { a.hwnd = CreateTestWindow(&a.handler); });
    CUiThread threadB([&] { b.hwnd = CreateTestWindow(&b.handler); });
    // 1 -> A sends 2 to B -> B sends 3 to A -> 30 -> B answers 31 -> A answers 32.
    EXPECT_EQ(RunWithDeadline<LRESULT>([&] { return SendMessageA(a.hwnd, WM_TEST, 1, 0); }), 32);
    EXPECT_TRUE(handledWhileWaiting);
}

TEST(SendMessage, TwoThreadsSendingToEachOtherAtOnceBothGoOn) {
    CRemoteWindow a, b;
    // These counters keep counting over all rounds, and each round adds one message per window, so
    // after round n both stand at n.
    std::atomic<int> handledByA{0}, handledByB{0};
    auto answer = [](LRESULT value, std::atomic<int>& handled) {
        return [value, &handled](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message != WM_TEST)
                return DefWindowProcA(w, message, wParam, lParam);
            ++handled;
            return value;
        };
    };
    a.handler = answer(1, handledByA);
    b.handler = answer(2, handledByB);
    // Each thread sends once both windows are there, then keeps answering until the other's message has
    // reached it. The start is a counter that each thread polls, not a std::latch: the Windows build's C++
    // library (GCC 12 without a futex) can lose the wake-up of a std::atomic wait, std::latch's among them,
    // and a thread left in the latch never answers the other's message.
    auto sendAndAnswer = [](std::atomic<int>& start, HWND& own, Handler& handler, HWND& other,
                            std::atomic<int>& handled, int round) {
        // The handle is stored before the counter goes up, so a thread that sees the count reach 2
        // can read the other's handle.
        own = CreateTestWindow(&handler);
        ++start;
        EXPECT_TRUE(WaitUntil([&] { return start.load() == 2; }));
        // Both threads may be waiting here at once; each has to run the other's message from
        // within its own send, or neither would return.
        LRESULT r = SendMessageA(other, WM_TEST, 0, 0);
        MSG msg;
        EXPECT_TRUE(WaitUntil([&] {
            // Removes nothing, but runs messages sent from other threads. It is needed when this
            // thread's own send has returned before the other's message arrived.
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            return handled.load() == round;
        }));
        return r;
    };
    // Repeated with new threads and windows, because the order of the two sends varies from round
    // to round.
    for (int round = 1; round <= 50; ++round) {
        std::atomic<int> start{0};
        LRESULT fromB = 0, fromA = 0;
        std::thread ta([&] { fromB = sendAndAnswer(start, a.hwnd, a.handler, b.hwnd, handledByA, round); });
        std::thread tb([&] { fromA = sendAndAnswer(start, b.hwnd, b.handler, a.hwnd, handledByB, round); });
        // std::thread has no join with a time limit, so the joining is moved to a helper whose
        // future can be waited for with a deadline.
        auto joined = std::async(std::launch::async, [&] {
            ta.join();
            tb.join();
        });
        ASSERT_EQ(joined.wait_for(kDeadline), std::future_status::ready) << "round " << round;
        // B's handler answers 2 and A's answers 1, so a mixed-up reply would show.
        EXPECT_EQ(fromB, 2) << "round " << round;
        EXPECT_EQ(fromA, 1) << "round " << round;
    }
}

// Senders without limit, senders with a short time-out and posters at once, to a thread that handles what
// it has with PeekMessage and then waits in MsgWaitForMultipleObjects: every message waited for without
// limit is handled once and answered with its own result; one with a time-out either is answered with its
// own result or times out; every posted message is dispatched once; the pump never sleeps through input.
TEST(SendMessage, ManySendersAndPostersToAPumpThatPeeksAndWaitsLoseNothing) {
    // Thread 0 sends with a time-out, thread 1 posts, and threads 2 and 3 send without limit, each
    // 2000 times.
    constexpr int kThreads = 4, kEach = 2000;
    std::atomic<int> sentHandled{0}, posted{0};
    std::atomic<bool> finished{false};
    std::atomic<int> wrongAnswers{0}, wrongErrors{0}, answeredInTime{0};
    HWND window = nullptr;
    std::promise<HWND> created;
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST) {
            ++sentHandled;
            // The answer is different for each value sent, so a reply that reached the wrong
            // sender is noticed: 4000 has to come back as 12001.
            return LRESULT(wParam) * 3 + 1;
        }
        if (message == WM_TEST_FORWARD) {
            ++posted;
            return 0;
        }
        return DefWindowProcA(w, message, wParam, lParam);
    };
    // A wait that outlasts the test's deadline slept through input that was there.
    std::atomic<int> waitsTimedOut{0};
    std::thread pump([&] {
        const HWND own = CreateTestWindow(&handler);
        created.set_value(own);
        MSG msg;
        while (!finished.load()) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            // Checked again after the queue is emptied. The WM_NULL that ends the test may just
            // have been taken out, and a wait begun then would find nothing more to wake it.
            if (!finished.load() &&
                MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                          DWORD(std::chrono::milliseconds(kDeadline).count()),
                                          QS_ALLINPUT) == WAIT_TIMEOUT)
                ++waitsTimedOut;
        }
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        DestroyWindow(own);
    });
    window = created.get_future().get();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Thread 1
        // repeats a refused post, since a queue takes only a limited number of messages.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives every thread its own range, so no value occurs twice: thread 2 counts from
                // 4000 to 5999.
                const WPARAM value = WPARAM(t * kEach + i);
                if (t == 0) {
                    DWORD_PTR r = 0;
                    SetLastError(0);
                    // A limit of one millisecond makes both outcomes likely, and a zero is
                    // accepted only together with ERROR_TIMEOUT.
                    if (SendMessageTimeoutA(window, WM_TEST, value, 0, SMTO_NORMAL, 1, &r) != 0) {
                        ++answeredInTime;
                        if (r != DWORD_PTR(value * 3 + 1))
                            ++wrongAnswers;
                    } else if (GetLastError() != DWORD(ERROR_TIMEOUT)) {
                        ++wrongErrors;
                    }
                } else if (t == 1) {
                    while (!PostMessageA(window, WM_TEST_FORWARD, value, 0)) std::this_thread::yield();
                } else if (SendMessageA(window, WM_TEST, value, 0) != LRESULT(value * 3 + 1)) {
                    ++wrongAnswers;
                }
            }
        });
    }
    auto joined = std::async(std::launch::async, [&] {
        for (auto& thread : threads) thread.join();
    });
    ASSERT_EQ(joined.wait_for(kDeadline), std::future_status::ready) << "a sender was left waiting";
    // A post returns before its message is handled, so the last ones may still be in the queue
    // when all senders have ended.
    EXPECT_TRUE(WaitUntil([&] { return posted.load() == kEach; })) << posted.load();
    // Set before the wake-up message is posted: in the other order the pump could take the
    // message, find the flag still false and go back to waiting.
    finished = true;
    PostMessageA(window, WM_NULL, 0, 0);
    pump.join();
    EXPECT_EQ(waitsTimedOut.load(), 0);
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(wrongErrors.load(), 0);
    EXPECT_EQ(posted.load(), kEach);
    // The senders without limit all ran; of the others, those answered in time did, and those that timed
    // out may have run before the sender gave up.
    EXPECT_GE(sentHandled.load(), 2 * kEach + answeredInTime.load());
    EXPECT_LE(sentHandled.load(), 3 * kEach);
}

TEST(SendMessage, AWindowDestroyedBeforeItsMessageIsHandledAnswersItsSenderZero) {
    std::atomic<bool> handled{false};
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST)
            handled = true;
        return message == WM_TEST ? 7 : DefWindowProcA(w, message, wParam, lParam);
    };
    HWND window = CreateTestWindow(&handler);
    auto sender = std::async(std::launch::async, [window] { return SendMessageA(window, WM_TEST, 0, 0); });
    // GetQueueStatus shows that the message has arrived without running it, as PeekMessage would,
    // so the window can be destroyed with the message still pending.
    ASSERT_TRUE(WaitUntil([] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
    EXPECT_TRUE(DestroyWindow(window));
    ASSERT_EQ(sender.wait_for(kDeadline), std::future_status::ready);
    // The handler would have answered 7, so the 0 comes from the destruction.
    EXPECT_EQ(sender.get(), 0);
    EXPECT_FALSE(handled);
    EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE), 0u);
}

TEST(SendMessage, AThreadThatEndsAnswersItsSendersZero) {
    std::promise<HWND> created;
    std::promise<void> release;
    std::thread owner([&] {
        Handler handler;  // never called: the thread does not retrieve messages
        created.set_value(CreateTestWindow(&handler));
        // Holds the thread until the message waits in its queue; ending earlier would test a send
        // to a window that is already gone.
        ASSERT_TRUE(WaitUntil([] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
        release.get_future().wait();
    });
    HWND window = created.get_future().get();
    auto sender = std::async(std::launch::async, [window] { return SendMessageA(window, WM_TEST, 0, 0); });
    // May come before the message has arrived, because the owner waits for the message first and
    // for this release second.
    release.set_value();
    owner.join();
    ASSERT_EQ(sender.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(sender.get(), 0);
    EXPECT_FALSE(IsWindow(window));
}

TEST(PostMessage, MessagesArriveInOrderAndPassTheirFilters) {
    Handler handler;
    HWND first = CreateTestWindow(&handler);
    HWND second = CreateTestWindow(&handler);
    // The wParam numbers the messages in the order of posting, so the checks below can name them.
    PostMessageA(first, WM_APP + 1, 1, 0);
    PostMessageA(second, WM_APP + 2, 2, 0);
    PostMessageA(nullptr, WM_APP + 3, 3, 0);  // a thread message
    PostThreadMessageA(GetCurrentThreadId(), WM_APP + 4, 4, 0);
    PostMessageA(first, WM_USER, 5, 0);
    MSG msg;
    // A window filter takes the second message out of the middle and leaves the older first one
    // where it is.
    ASSERT_TRUE(PeekMessageA(&msg, second, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    // A window handle of -1 selects messages that belong to no window, of which number 3 is the
    // older.
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(LONG_PTR(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(msg.hwnd, nullptr);
    // Looks at number 5 past the older messages and leaves it in the queue, so it still appears in
    // the final order.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 5u);
    std::vector<WPARAM> order;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) order.push_back(msg.wParam);
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 4, 5}));
    // A window's posted messages go with it.
    PostMessageA(first, WM_APP, 6, 0);
    DestroyWindow(first);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(second);
    // A filter naming a destroyed window is an error and not just an empty result, as the last
    // error shows.
    EXPECT_FALSE(PeekMessageA(&msg, second, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(PostMessage, DispatchCallsTheProcedureOfTheMessagesWindow) {
    std::vector<WPARAM> seen;
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST)
            seen.push_back(wParam);
        return message == WM_TEST ? 99 : DefWindowProcA(w, message, wParam, lParam);
    };
    HWND window = CreateTestWindow(&handler);
    PostMessageA(window, WM_TEST, 8, 0);
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, window);
    // DispatchMessage returns what the window procedure answered.
    EXPECT_EQ(DispatchMessageA(&msg), 99);
    EXPECT_EQ(seen, std::vector<WPARAM>{8});
    // Only key messages are translated, so any other kind gives FALSE.
    EXPECT_FALSE(TranslateMessage(&msg));
    DestroyWindow(window);
    // The answer for an invalid window is -1, which a loop testing for non-zero would take for a
    // message.
    EXPECT_EQ(GetMessageA(&msg, window, 0, 0), -1);
}

TEST(PostMessage, ToAThreadWithoutQueueFails) {
    SetLastError(0);
    // The test relies on no thread having this ID.
    EXPECT_FALSE(PostThreadMessageA(0xFFFFFFF0u, WM_TEST, 0, 0));
    // PostThreadMessage is documented to fail with ERROR_INVALID_THREAD_ID; Wine answers
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLastError(),
              RunningUnderWine() ? DWORD(ERROR_INVALID_PARAMETER) : DWORD(ERROR_INVALID_THREAD_ID));
}

TEST(PostQuitMessage, EndsTheLoopAfterThePostedMessages) {
    PostMessageA(nullptr, WM_APP, 1, 0);
    PostQuitMessage(3);
    // Posted after the quit request and still delivered before it, because WM_QUIT is produced
    // only when no posted message is left.
    PostMessageA(nullptr, WM_APP, 2, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));  // seen, and kept
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_EQ(GetMessageA(&msg, nullptr, WM_USER, WM_USER), FALSE);  // WM_QUIT passes every filter
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    // WM_QUIT is delivered once; after that the queue is empty.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    CUiThread loop;
    // The exit code travels in wParam. This WM_QUIT is posted before Quit is called, and its 5 is
    // the code the loop has to end with.
    PostThreadMessageA(loop.ThreadId(), WM_QUIT, 5, 0);
    loop.Quit();
    EXPECT_EQ(loop.ExitCode(), 5);
}

TEST(MsgWaitForMultipleObjects, AnswersForHandlesInputAndTimeOut) {
    // Both reset themselves, so a wait that reports one also takes its signal away.
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));
    SetEvent(events[1]);
    // The answer is the index of the signalled handle, here 1. Input is reported one past the last
    // handle, so with two handles it is WAIT_OBJECT_0 + 2.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT),
              DWORD(WAIT_TIMEOUT));  // auto reset

    PostMessageA(nullptr, WM_APP, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
    // Posted messages are not what QS_SENDMESSAGE waits for; reported once, they stay until retrieved
    // but no longer end a wait (Wine: they do, while they wait in the queue).
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_SENDMESSAGE), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE),
              RunningUnderWine() ? WAIT_OBJECT_0 : DWORD(WAIT_TIMEOUT));
    // The high word tells which kinds of message are in the queue, the low word which of them are
    // new since the last look.
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_POSTMESSAGE)), DWORD(QS_POSTMESSAGE));
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), 0u);

    // A handle signalled from another thread while the wait blocks.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SetEvent(events[0]);
    });
    // The limit of 20 seconds only keeps a missed signal from blocking the test forever; the event
    // is set after a few milliseconds.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();
    // A message posted from another thread while the wait blocks.
    DWORD self = GetCurrentThreadId();
    // The ID is taken outside the lambda, because inside it GetCurrentThreadId would name the
    // posting thread.
    std::thread poster([&] { PostThreadMessageA(self, WM_APP, 0, 0); });
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 20000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 2);
    poster.join();
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    for (HANDLE e : events) CloseHandle(e);
}

TEST(MsgWaitForMultipleObjects, ReportsSentMessagesAndLeavesThemToPeekMessage) {
    // The owner waits for a thread that sends to it before it ends: the wait reports each message and
    // PeekMessage handles it, as a wait that only waited for the thread would never end.
    std::atomic<int> handled{0};
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST)
            ++handled;
        return message == WM_TEST ? 1 : DefWindowProcA(w, message, wParam, lParam);
    };
    HWND window = CreateTestWindow(&handler);
    // Stays signalled once set, so the loop below finds it even if the worker ended before the
    // wait began.
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LRESULT sum = 0;
        for (int i = 0; i < 10; ++i) sum += SendMessageA(window, WM_TEST, 0, 0);
        EXPECT_EQ(sum, 10);
        SetEvent(finished);
    });
    MSG msg;
    // Makes the thread's queue old before the worker may send, so the first message counts as new
    // input.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue has been looked at
    go = true;

    // The first message is reported, not handled; once reported it is no longer new, so a second wait
    // does not end for it (Wine: it does, while the message waits).
    ASSERT_EQ(MsgWaitForMultipleObjects(1, &finished, FALSE, 20000, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &finished, FALSE, 0, QS_SENDMESSAGE),
              RunningUnderWine() ? WAIT_OBJECT_0 + 1 : DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(handled, 0);
    EXPECT_NE(HIWORD(GetQueueStatus(QS_SENDMESSAGE)), 0u) << "still waiting in the queue";

    DWORD result;
    int waits = 0;
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    do {
        // Runs the message that the last wait reported, which lets the worker send the next one.
        // Without it the worker would stay in its send and never set the event.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        result = MsgWaitForMultipleObjects(1, &finished, FALSE, 20000, QS_SENDMESSAGE);
        ++waits;
    } while (result == WAIT_OBJECT_0 + 1 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(result, WAIT_OBJECT_0);
    // Ten waits for ten messages and one for the finished event make 11; more would mean that a
    // wait ended without new input.
    EXPECT_LE(waits, 11) << "one wait per message at most: the wait never spins";
    worker.join();
    EXPECT_EQ(handled, 10);
    CloseHandle(finished);
    DestroyWindow(window);
}

// Wine does not tell new input from old here: every wait ends while input waits in the queue.
TEST(MsgWaitForMultipleObjects, EndsOnlyForInputNewSinceTheQueueWasLookedAt) {
    MSG msg;
    PostMessageA(nullptr, WM_APP, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE),
              RunningUnderWine() ? WAIT_OBJECT_0 : DWORD(WAIT_TIMEOUT));
    // This flag makes the wait end for input that is already in the queue, even if it has been
    // reported before.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    PostMessageA(nullptr, WM_APP, 0, 0);  // new again
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
    // Takes out both messages posted above, as the next tests expect an empty queue.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(GetQueueStatus, ReportsWhatWaitsWithoutHandlingIt) {
    // Holds only if the tests before this one have left nothing in the queue of this thread.
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    PostMessageA(nullptr, WM_APP, 0, 0);
    // The message is both present, in the high word, and new, in the low word. Asking resets the
    // low word, so the same question gives a different answer next time.
    EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), DWORD(QS_POSTMESSAGE) << 16 | QS_POSTMESSAGE);
    // Looked at: still there, no longer new.
    EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), DWORD(QS_POSTMESSAGE) << 16);
    EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE), 0u);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
}

namespace {
class CRecordingPresenter : public IMessagePresenter {
  public:
    int PresentMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // The texts are copied into strings, so the record does not depend on how long the caller
        // keeps its own. A null text could not be stored this way.
        m_calls.push_back({owner, text, caption, type});
        return m_answer;
    }
    struct Call {
        HWND owner;
        std::string text;
        std::string caption;
        UINT type;
    };
    std::mutex m_lock;
    std::vector<Call> m_calls;
    // What every message box answers; a test can set another button before the call.
    int m_answer = IDCANCEL;
};

class MessageBoxTest : public testing::Test {
  protected:
    // One call both takes out the current presenter and returns it, so each test starts without
    // one and TearDown can put the old one back.
    void SetUp() override { m_previous = SetMessagePresenter(nullptr); }
    void TearDown() override { SetMessagePresenter(m_previous); }
    IMessagePresenter* m_previous = nullptr;
};
}  // namespace

TEST_F(MessageBoxTest, GoesThroughTheInstalledPresenter) {
    CRecordingPresenter presenter;
    EXPECT_EQ(SetMessagePresenter(&presenter), nullptr);
    EXPECT_EQ(GetMessagePresenter(), &presenter);
    Handler handler;
    HWND owner =
        CreateWindowExA(0, ClassName(), "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, &handler);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(MessageBoxA(owner, "Critical", "Caption", MB_OKCANCEL | MB_ICONERROR), IDCANCEL);
    // A null caption has to reach the presenter as "Error", the default title of a message box, as
    // checked below.
    EXPECT_EQ(MessageBoxA(nullptr, "No caption", nullptr, MB_OK), IDCANCEL);
    ASSERT_EQ(presenter.m_calls.size(), 2u);
    EXPECT_EQ(presenter.m_calls[0].owner, owner);
    EXPECT_EQ(presenter.m_calls[0].text, "Critical");
    EXPECT_EQ(presenter.m_calls[0].caption, "Caption");
    EXPECT_EQ(presenter.m_calls[0].type, UINT(MB_OKCANCEL | MB_ICONERROR));
    EXPECT_EQ(presenter.m_calls[1].caption, "Error");
    EXPECT_EQ(presenter.m_calls[1].type, UINT(MB_OK));
    // Takes the presenter out before it goes out of scope; otherwise a later message box would
    // call a destroyed object.
    EXPECT_EQ(SetMessagePresenter(nullptr), &presenter);
    DestroyWindow(owner);
}

TEST(SendMessageTimeout, TellsWhetherTheProcedureRan) {
    Handler handler = [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return message == WM_TEST ? 0 : DefWindowProcA(w, message, wParam, lParam);
    };
    HWND window = CreateTestWindow(&handler);
    // Starts at a value the handler never answers, so the 0 found below was written by the call.
    DWORD_PTR result = 99;
    EXPECT_TRUE(SendMessageTimeoutA(window, WM_TEST, 0, 0, SMTO_NORMAL, INFINITE, &result));
    EXPECT_EQ(result, 0u);

    // Handled on another thread, with a result of 0: still handled.
    auto handled = std::async(std::launch::async, [window] {
        DWORD_PTR r = 99;
        // Success and result are checked apart: the return value tells that the procedure ran, r
        // what it answered, and here that is 0.
        return SendMessageTimeoutA(window, WM_TEST, 0, 0, SMTO_NORMAL, INFINITE, &r) != 0 && r == 0;
    });
    MSG msg;
    ASSERT_TRUE(WaitUntil([&] {
        // The sender waits without limit for this thread, so the test has to look at its queue
        // while it waits for the sender's end.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        return handled.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(handled.get());

    // Not handled, because the window went first.
    auto lost = std::async(std::launch::async, [window] {
        DWORD_PTR r = 99;
        LRESULT ok = SendMessageTimeoutA(window, WM_TEST, 0, 0, SMTO_NORMAL, INFINITE, &r);
        // The error is collected on the sending thread, since the test's own thread has a last
        // error of its own.
        return std::make_pair(ok, GetLastError());
    });
    // Waits until the message is pending without running it, so the window goes before its message
    // is handled.
    ASSERT_TRUE(WaitUntil([] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
    DestroyWindow(window);
    ASSERT_EQ(lost.wait_for(kDeadline), std::future_status::ready);
    auto [ok, error] = lost.get();
    EXPECT_EQ(ok, 0);
    // Wine answers a sender whose window went while its message waited with ERROR_ACCESS_DENIED.
    EXPECT_EQ(error, RunningUnderWine() ? DWORD(ERROR_ACCESS_DENIED) : DWORD(ERROR_INVALID_WINDOW_HANDLE));

    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(window, WM_TEST, 0, 0, SMTO_NORMAL, INFINITE, &result), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(SendMessageTimeout, AMessageNotTakenUpInTimeIsWithdrawn) {
    std::atomic<int> calls{0};
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST)
            ++calls;
        return DefWindowProcA(w, message, wParam, lParam);
    };
    HWND window = CreateTestWindow(&handler);
    auto sender = std::async(std::launch::async, [window] {
        DWORD_PTR r;
        LRESULT ok = SendMessageTimeoutA(window, WM_TEST, 0, 0, SMTO_NORMAL, 20, &r);
        return std::make_pair(ok, GetLastError());
    });
    // Waiting for the future retrieves no messages, so the sender's 20 milliseconds pass without
    // the message being taken up.
    ASSERT_EQ(sender.wait_for(kDeadline),
              std::future_status::ready);  // this thread handles nothing meanwhile
    auto [ok, error] = sender.get();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error, DWORD(ERROR_TIMEOUT));
    MSG msg;
    // Would run the message if it were still in the queue; the count of 0 shows that the time-out
    // took it out.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(calls, 0);
    DestroyWindow(window);
}

TEST(SendMessageTimeout, ASenderThatGaveUpWhileItsMessageIsHandledIsLetGo) {
    std::atomic<bool> senderReturned{false};
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_TEST)
            return DefWindowProcA(w, message, wParam, lParam);
        // Keeps the handler busy until the sender has given up, so the time-out falls into the
        // handling and not into the time before it.
        EXPECT_TRUE(WaitUntil([&] { return senderReturned.load(); }));
        return 1;
    };
    HWND window = CreateTestWindow(&handler);
    std::pair<LRESULT, DWORD> outcome;
    std::thread sender([&] {
        DWORD_PTR r;
        LRESULT ok = SendMessageTimeoutA(window, WM_TEST, 0, 0, SMTO_NORMAL, 20, &r);
        // Stored before the flag is set and read after the join, so the pair itself needs no lock.
        outcome = {ok, GetLastError()};
        senderReturned = true;
    });
    ASSERT_TRUE(WaitUntil([] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // handles it, and answers a sender that is gone
    sender.join();
    EXPECT_EQ(outcome.first, 0);
    EXPECT_EQ(outcome.second, DWORD(ERROR_TIMEOUT));
    DestroyWindow(window);
}

TEST(SendMessageTimeout, ABlockingSenderHandlesNothingWhileItWaits) {
    CRemoteWindow a, b;
    std::atomic<bool> aHandled{false};
    // Starts at -1, so the 0 checked at the end must come from the inner send.
    std::pair<LRESULT, DWORD> inner{-1, 0};
    a.handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_TEST_FORWARD)
            aHandled = true;
        return DefWindowProcA(w, message, wParam, lParam);
    };
    b.handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_TEST)
            return DefWindowProcA(w, message, wParam, lParam);
        DWORD_PTR r;
        // Runs on b's thread while a's thread waits for the outer answer. The time limit is what
        // ends this: without it both threads would wait for each other forever.
        LRESULT ok = SendMessageTimeoutA(a.hwnd, WM_TEST_FORWARD, 0, 0, SMTO_NORMAL, 20, &r);
        inner = {ok, GetLastError()};
        return 7;
    };
    CUiThread threadB([&] { b.hwnd = CreateTestWindow(&b.handler); });
    // a's thread sends without handling what is sent to it: b's message to a runs out of time.
    auto outer = RunWithDeadline<std::pair<LRESULT, DWORD_PTR>>([&] {
        // Created on the thread that makes the blocking send, because that thread has to be the
        // owner of the window b sends to.
        a.hwnd = CreateTestWindow(&a.handler);
        DWORD_PTR r = 0;
        // SMTO_BLOCK keeps this thread from handling messages sent to it during the wait; a plain
        // send would let b's message in, and b's send would then not time out.
        LRESULT ok = SendMessageTimeoutA(b.hwnd, WM_TEST, 0, 0, SMTO_BLOCK, INFINITE, &r);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the withdrawn message is not handled later either
        DestroyWindow(a.hwnd);
        return std::make_pair(ok, r);
    });
    EXPECT_NE(outer.first, 0);
    // The outer send still succeeds with b's answer of 7, given after the inner one ran out of
    // time.
    EXPECT_EQ(outer.second, 7u);
    EXPECT_EQ(inner.first, 0);
    EXPECT_EQ(inner.second, DWORD(ERROR_TIMEOUT));
    EXPECT_FALSE(aHandled);
}

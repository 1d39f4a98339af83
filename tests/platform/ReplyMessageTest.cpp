// Answering a message sent from another thread before its handler has returned.
#include "WindowTestSupport.h"

using namespace window_test;

namespace {

constexpr UINT WM_TEST = WM_APP + 11;

TEST(ReplyMessage, OutsideASentMessageThereIsNothingToAnswer) {
    EXPECT_FALSE(InSendMessage());
    EXPECT_EQ(InSendMessageEx(nullptr), DWORD(ISMEX_NOSEND));
    EXPECT_FALSE(ReplyMessage(1));
    // A message of the thread's own window is a call, not a sent message from another thread.
    BOOL inside = TRUE, replied = TRUE;
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_TEST)
            return DefWindowProcA(w, message, wParam, lParam);
        inside = InSendMessage();
        replied = ReplyMessage(5);
        return 7;
    };
    HWND window = CreateTestWindow(&handler);
    EXPECT_EQ(SendMessageA(window, WM_TEST, 0, 0), 7);
    EXPECT_FALSE(inside);
    EXPECT_FALSE(replied);
    DestroyWindow(window);
}

TEST(ReplyMessage, TheSenderGoesOnWithTheAnswerWhileTheHandlerStillRuns) {
    HANDLE handlerMayEnd = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> handlerState{
        0};  // 1 answered (set just after the answer, maybe after the sender went on), 2 ended
    // Answered, the message is still the one being handled: InSendMessage stays TRUE and InSendMessageEx
    // adds ISMEX_REPLIED; a second answer is accepted and goes nowhere.
    std::atomic<BOOL> insideBefore{FALSE}, insideAfter{FALSE}, secondReply{FALSE};
    std::atomic<DWORD> stateBefore{0}, stateAfter{0};
    HWND window = nullptr;
    Handler handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_TEST)
            return DefWindowProcA(w, message, wParam, lParam);
        insideBefore = InSendMessage();
        stateBefore = InSendMessageEx(nullptr);
        ReplyMessage(LRESULT(wParam) + 1);
        insideAfter = InSendMessage();
        stateAfter = InSendMessageEx(nullptr);
        secondReply = ReplyMessage(99);
        handlerState = 1;
        WaitForSingleObject(handlerMayEnd, INFINITE);
        handlerState = 2;
        return 1000;  // no longer passed on
    };
    CUiThread owner([&] { window = CreateTestWindow(&handler); });
    const LRESULT answer = RunWithDeadline<LRESULT>([&] { return SendMessageA(window, WM_TEST, 41, 0); });
    EXPECT_EQ(answer, 42);
    EXPECT_NE(handlerState.load(), 2) << "the sender went on only when the handler ended";
    SetEvent(handlerMayEnd);
    EXPECT_TRUE(WaitUntil([&] { return handlerState.load() == 2; }));
    EXPECT_TRUE(insideBefore.load());
    EXPECT_EQ(stateBefore.load() & (ISMEX_SEND | ISMEX_REPLIED), DWORD(ISMEX_SEND));
    EXPECT_TRUE(insideAfter.load());
    EXPECT_EQ(stateAfter.load() & (ISMEX_SEND | ISMEX_REPLIED), DWORD(ISMEX_SEND | ISMEX_REPLIED));
    EXPECT_TRUE(secondReply.load());

    // The next message is answered as usual, by what its handler returns.
    handler = [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return message == WM_TEST ? 3 : DefWindowProcA(w, message, wParam, lParam);
    };
    EXPECT_EQ(RunWithDeadline<LRESULT>([&] { return SendMessageA(window, WM_TEST, 0, 0); }), 3);
    PostMessageA(window, WM_CLOSE, 0, 0);
    owner.Quit();
    CloseHandle(handlerMayEnd);
}

}  // namespace

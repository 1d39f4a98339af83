/*
 * Tests the window of a control: how it is created and destroyed, how messages reach the control's
 * handlers, and which thread runs them. A window is made either by in-place activation inside a
 * container's form or directly as a message-only window, and GetSafeHwnd is null whenever there is
 * none. The last test covers AfxMessageBox by putting a recording presenter in place of the
 * current one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "TestControl.h"

namespace {
// Bounds the message loop below, so that a lost message ends in a failed assertion after the loop.
constexpr auto kDeadline = std::chrono::seconds(20);

LRESULT CALLBACK PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A container's window on the test thread.
HWND CreateContainerWindow() {
    // The static initializer registers the class once for the process; a second registration of
    // the same name would fail.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &PlainProcedure;
        windowClass.lpszClassName = "LumaroTestContainer";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "LumaroTestContainer", "form", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                           nullptr, nullptr);
}
}  // namespace

TEST(ControlWindow, ContainerActivationCreatesAVisibleChildAndDeactivationRemovesIt) {
    CControlRef control(new CTestCtrl);
    EXPECT_EQ(control->GetSafeHwnd(), nullptr);
    HWND form = CreateContainerWindow();
    // 42 - 10 and 52 - 20 give the 32 x 32 client area checked below.
    RECT position{10, 20, 42, 52};
    ASSERT_EQ(control->InPlaceActivate(form, &position), S_OK);
    HWND window = control->GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), form);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 32);
    EXPECT_EQ(client.bottom, 32);
    EXPECT_EQ(control->InPlaceActivate(form, &position), S_OK);  // already active: the same window
    EXPECT_EQ(control->GetSafeHwnd(), window);

    EXPECT_EQ(control->InPlaceDeactivate(), S_OK);
    EXPECT_EQ(control->GetSafeHwnd(), nullptr);
    // The handle was copied before deactivation, so the test can still ask whether that window
    // exists.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(control->InPlaceActivate(nullptr, &position), E_INVALIDARG);
    DestroyWindow(form);
}

TEST(ControlWindow, GoesWithItsParentAndWithTheControl) {
    HWND form = CreateContainerWindow();
    CControlRef control(new CTestCtrl);
    // Without a position the activation still succeeds.
    ASSERT_EQ(control->InPlaceActivate(form, nullptr), S_OK);
    HWND window = control->GetSafeHwnd();
    DestroyWindow(form);
    EXPECT_FALSE(IsWindow(window));
    // The container destroyed the child along with its form, without telling the control through
    // InPlaceDeactivate; the control must drop its handle all the same.
    EXPECT_EQ(control->GetSafeHwnd(), nullptr);

    auto* other = new CTestCtrl;
    // A child of HWND_MESSAGE is a message-only window: it receives messages but is never shown.
    ASSERT_TRUE(other->CreateControlWindow(HWND_MESSAGE, RECT{}));
    HWND hidden = other->GetSafeHwnd();
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_FALSE(other->CreateControlWindow(HWND_MESSAGE, RECT{}));  // one window per control
    // The only reference goes, and the control takes its window with it.
    other->Release();
    EXPECT_FALSE(IsWindow(hidden));
}

TEST(ControlWindow, MessagesGoThroughTheMessageTable) {
    CControlRef control(new CTestCtrl);
    ASSERT_TRUE(control->CreateControlWindow(HWND_MESSAGE, RECT{}));
    HWND window = control->GetSafeHwnd();
    // The handler adds its two parameters: 40 + 2 = 42.
    EXPECT_EQ(SendMessageA(window, WM_TEST_ADD, 40, 2), 42);
    EXPECT_EQ(control->SendMessage(WM_TEST_ADD, 1, 1), 2);
    EXPECT_EQ(SendMessageA(window, WM_APP + 99, 1, 1), 0);  // not in the table: the default
    // Posting only queues the message. The handler runs in DispatchMessageA below, which returns
    // the window procedure's answer, 5 + 5 = 10.
    EXPECT_TRUE(control->PostMessage(WM_TEST_ADD, 5, 5));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&msg), 10);
}

TEST(ControlWindow, AMessageFromAWorkerIsHandledOnTheControlsThread) {
    CControlRef control(new CTestCtrl);
    ASSERT_TRUE(control->CreateControlWindow(HWND_MESSAGE, RECT{}));
    HWND window = control->GetSafeHwnd();
    CTestSink sink;
    IConnectionPointContainer* container = nullptr;
    control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    IConnectionPoint* point = nullptr;
    container->FindConnectionPoint(IID_DTestCtrlEvents, &point);
    DWORD cookie = 0;
    // The sink is declared after the control and so is destroyed before it. The Unadvise at the
    // end keeps the control from holding a sink that no longer exists.
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // The worker waits in SendMessage while this thread runs the handler, which fires an event.
    auto worker =
        std::async(std::launch::async, [window] { return SendMessageA(window, WM_TEST_FIRE, 3, 0); });
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        // Nothing is posted here, yet the loop is needed: a message sent from another thread is
        // delivered only when the receiving thread enters a call such as PeekMessageA.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    // Tells an answered message from a loop that ran into the deadline; get() would otherwise
    // block.
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(worker.get(), S_OK);
    ASSERT_EQ(sink.m_calls.size(), 1u);
    // The 3 sent as wParam arrives as the event's second argument.
    EXPECT_EQ(sink.m_calls[0].texts,
              (std::vector<std::basic_string<OLECHAR>>{OLESTR("from the window"), OLESTR("3")}));
    point->Unadvise(cookie);
    point->Release();
    container->Release();
}

TEST(ControlWindow, AHandlerMayReleaseTheLastReference) {
    int before = CTestCtrl::s_nAlive;
    auto* control = new CTestCtrl;
    ASSERT_TRUE(control->CreateControlWindow(HWND_MESSAGE, RECT{}));
    // Kept in a local variable because the control is gone when the window is checked.
    HWND window = control->GetSafeHwnd();
    // The handler drops the only reference and still answers 5, so the object has to last until
    // the message has been handled and is destroyed before SendMessageA returns.
    EXPECT_EQ(SendMessageA(window, WM_TEST_RELEASE_SELF, 0, 0), 5);
    EXPECT_EQ(CTestCtrl::s_nAlive, before);
    EXPECT_FALSE(IsWindow(window));
}

namespace {
// Copies what a message box would show and answers IDOK at once, so that no test waits for a user.
class CRecordingPresenter : public IMessagePresenter {
  public:
    int PresentMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) override {
        m_text = text;
        m_caption = caption;
        m_type = type;
        return IDOK;
    }
    std::string m_text, m_caption;
    // Starts with a value no test expects, so a presenter that was not called is noticed.
    UINT m_type = 0xFFFF;
};
}  // namespace

TEST(AfxMessageBox, ShowsTheTextUnderTheApplicationsName) {
    CRecordingPresenter presenter;
    IMessagePresenter* previous = SetMessagePresenter(&presenter);
    EXPECT_EQ(AfxMessageBox("Critical Error ! Fail to allocate memory for one Log data."), IDOK);
    EXPECT_EQ(presenter.m_text, "Critical Error ! Fail to allocate memory for one Log data.");
    EXPECT_EQ(presenter.m_caption, "Lumaro");
    EXPECT_EQ(presenter.m_type, UINT(MB_OK));
    AfxSetAppName("Other");
    AfxMessageBox("x", MB_ICONERROR);
    EXPECT_EQ(presenter.m_caption, "Other");
    EXPECT_EQ(presenter.m_type, UINT(MB_ICONERROR));
    // Name and presenter are set for the whole program, so both are put back for the tests that
    // follow.
    AfxSetAppName("Lumaro");
    SetMessagePresenter(previous);
}

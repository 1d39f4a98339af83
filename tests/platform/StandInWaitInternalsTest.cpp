// The wait machinery's building block for waits on handles or a condition of the library's own (as the
// message queue's MsgWaitForMultipleObjects uses it).
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel_internal.h"

namespace {

// A condition of its own: ready once raised, consumed by the wait it ends.
class CRaisedFlag : public platform::CWaitableObject {
  public:
    CRaisedFlag() : CWaitableObject(platform::EObjectType::Other) {}
    bool IsSignalledFor(DWORD) const override { return m_raised; }
    bool Satisfy(DWORD) override {
        m_raised = false;
        return false;
    }
    void Raise() {
        platform::ChangeWaitableState(*this, [this] { m_raised = true; });
    }

  private:
    bool m_raised = false;  // wait lock held
};

TEST(WaitForHandlesOrObject, TheConditionEndsAWaitWithTheIndexAfterTheHandles) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CRaisedFlag flag;
    EXPECT_EQ(platform::WaitForHandlesOrObject(1, &event, FALSE, 0, &flag), WAIT_TIMEOUT);

    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = platform::WaitForHandlesOrObject(1, &event, FALSE, INFINITE, &flag); });
    Sleep(20);
    flag.Raise();
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(platform::WaitForHandlesOrObject(1, &event, FALSE, 0, &flag), WAIT_TIMEOUT) << "consumed";

    // Handles come first when both are ready, as the lower index.
    SetEvent(event);
    flag.Raise();
    EXPECT_EQ(platform::WaitForHandlesOrObject(1, &event, FALSE, 0, &flag), WAIT_OBJECT_0);
    EXPECT_EQ(platform::WaitForHandlesOrObject(1, &event, FALSE, 0, &flag), WAIT_OBJECT_0 + 1);
    CloseHandle(event);
}

TEST(WaitForHandlesOrObject, NoHandlesAtAllButTheCondition) {
    CRaisedFlag flag;
    std::thread raiser([&] {
        Sleep(20);
        flag.Raise();
    });
    EXPECT_EQ(platform::WaitForHandlesOrObject(0, nullptr, FALSE, 20000, &flag), WAIT_OBJECT_0);
    raiser.join();
    SetLastError(0);
    EXPECT_EQ(platform::WaitForHandlesOrObject(0, nullptr, FALSE, 0, nullptr), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace

// The stand-in's message boxes without a presenter: no one is there to answer, so the box is written to
// standard error and answered with its default button. (Windows shows the box and waits for a user.)
#include <platform/kernel.h>
#include <platform/winuser.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class StandInMessageBox : public testing::Test {
  protected:
    void SetUp() override { m_previous = SetMessagePresenter(nullptr); }
    void TearDown() override { SetMessagePresenter(m_previous); }
    IMessagePresenter* m_previous = nullptr;
};

TEST_F(StandInMessageBox, WithoutPresenterWritesToStandardErrorAndAnswersTheDefaultButton) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        MessageBoxA(nullptr, "Critical Error ! Fail to allocate memory for one Log data.", "Lumaro", MB_OK),
        IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "text", nullptr, MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "c", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3), IDIGNORE);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "c", MB_OK | MB_DEFBUTTON4), IDOK);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Lumaro: Critical Error ! Fail to allocate memory for one Log data.\n"),
              std::string::npos);
    EXPECT_NE(written.find("Error: text\n"), std::string::npos);
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "c", 0x0F), 0);
    EXPECT_EQ(GetLastError(), 1438u);
}

}  // namespace

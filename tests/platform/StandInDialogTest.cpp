// Stand-in only: a dialog that no presenter shows writes its texts to standard error and closes with OK,
// and the property frame's dialog frame.
#include <platform/dialog.h>

#include "DialogTestSupport.h"
#include "TestModule.h"
#include "dialog_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace dialogtest;

// Runs dialogs from the IDD_SAMPLE template with nobody to answer them, checking the returned
// value and what reached standard error. Where RecordingProcedure is passed, m_log holds the
// messages it received, in order. Capturing starts before the modal call, because the texts are
// written while it runs.
TEST_F(DialogTest, WithoutPresenterTheTextsGoToStandardErrorAndOkClosesIt) {
    testing::internal::CaptureStderr();
    INT_PTR result =
        DialogBoxParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), nullptr, RecordingProcedure, 1234);
    std::string written = testing::internal::GetCapturedStderr();
    // The result is the value the procedure ended the dialog with: 7, not IDOK, which is 1.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(m_log.messages, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND}));
    EXPECT_EQ(m_log.initParam, 1234);
    EXPECT_EQ(m_log.captionAtInit, "Sample");
    ASSERT_EQ(m_log.commands.size(), 1u);
    EXPECT_EQ(m_log.commands[0], MAKEWPARAM(IDOK, BN_CLICKED));
    EXPECT_NE(written.find("Sample"), std::string::npos);
    EXPECT_NE(written.find("Line one"), std::string::npos);
}

TEST_F(DialogTest, EndingInsideInitialisationShowsNothing) {
    m_log.endAtInit = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DialogBoxParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), nullptr, RecordingProcedure, 0), 42);
    // The texts are written only after WM_INITDIALOG returns with the dialog still open, so ending
    // there leaves the output empty.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m_log.messages, (std::vector<UINT>{WM_INITDIALOG}));
}

TEST_F(DialogTest, ADialogWithoutProcedureEndsWithTheButton) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DialogBoxParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), nullptr, nullptr, 0), IDOK);
    // Ends the capture and drops its text; googletest allows only one standard error capture at a
    // time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(DialogBoxParamA(m_module, MAKEINTRESOURCE(99), nullptr, nullptr, 0), -1);
}

TEST_F(DialogTest, AFrameShowsItsTitledPages) {
    HWND frame = PlatformCreateDialogFrame(nullptr, "Object Properties");
    // Passing the frame as parent is what makes this dialog one of its pages.
    HWND page = CreateDialogParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), frame, nullptr, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PlatformNewestDialogChild(frame), page);
    PlatformSetDialogPageTitle(page, "General");
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlatformRunDialogFrame(frame), IDOK);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Object Properties"), std::string::npos);
    EXPECT_NE(written.find("[General]"), std::string::npos);
    EXPECT_NE(written.find("Line one"), std::string::npos);
    // Only the frame is destroyed here; the page needs no call of its own.
    EXPECT_TRUE(DestroyDialog(frame));
    EXPECT_FALSE(IsDialog(page));  // the pages go with their frame
}

}  // namespace

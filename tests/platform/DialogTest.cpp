#include <platform/dialog.h>

#include "TempRegistry.h"
#include "TestModule.h"
#include "dialog_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ProcedureLog {
    std::vector<UINT> messages;
    std::vector<WPARAM> commands;
    LPARAM initParam = 0;
    bool endAtInit = false;
    std::string captionAtInit;
};

ProcedureLog* g_log = nullptr;

INT_PTR RecordingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    g_log->messages.push_back(message);
    if (message == WM_INITDIALOG) {
        g_log->initParam = lParam;
        char caption[64];
        GetDialogCaptionA(dialog, caption, sizeof caption);
        g_log->captionAtInit = caption;
        if (g_log->endAtInit)
            EndDialog(dialog, 42);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        g_log->commands.push_back(wParam);
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 7 : 8);
        return TRUE;
    }
    return FALSE;
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryA("TestModule.dll");
        ASSERT_NE(m_module, nullptr);
        g_log = &m_log;
    }
    void TearDown() override {
        g_log = nullptr;
        FreeLibrary(m_module);
    }
    HMODULE m_module = nullptr;
    ProcedureLog m_log;
};

TEST_F(DialogTest, WithoutPresenterTheTextsGoToStandardErrorAndOkClosesIt) {
    testing::internal::CaptureStderr();
    INT_PTR result =
        DialogBoxParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), nullptr, RecordingProcedure, 1234);
    std::string written = testing::internal::GetCapturedStderr();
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m_log.messages, (std::vector<UINT>{WM_INITDIALOG}));
}

TEST_F(DialogTest, ADialogWithoutProcedureEndsWithTheButton) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DialogBoxParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), nullptr, nullptr, 0), IDOK);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(DialogBoxParamA(m_module, MAKEINTRESOURCE(99), nullptr, nullptr, 0), -1);
}

TEST_F(DialogTest, TemplatesKeepTheirControls) {
    HWND dialog = CreateDialogParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    char text[32];
    EXPECT_EQ(GetDlgItemTextA(dialog, IDOK, text, sizeof text), 2u);
    EXPECT_STREQ(text, "OK");
    EXPECT_TRUE(SetDlgItemTextA(dialog, IDCANCEL, "Stop"));
    GetDlgItemTextA(dialog, IDCANCEL, text, sizeof text);
    EXPECT_STREQ(text, "Stop");
    EXPECT_TRUE(IsDialog(dialog));
    EXPECT_TRUE(DestroyDialog(dialog));
    EXPECT_FALSE(IsDialog(dialog));
    EXPECT_FALSE(EndDialog(dialog, 1));
}

TEST_F(DialogTest, AFrameShowsItsTitledPages) {
    HWND frame = PlatformCreateDialogFrame(nullptr, "Object Properties");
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
    EXPECT_TRUE(DestroyDialog(frame));
    EXPECT_FALSE(IsDialog(page));  // the pages go with their frame
}

}  // namespace

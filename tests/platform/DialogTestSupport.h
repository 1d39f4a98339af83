// The test module's dialogs, run with a procedure that records what it receives.
#pragma once

#include <platform/dialog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialogtest {

// What the procedure saw, in order of arrival; endAtInit is set by a test beforehand to make it
// end the dialog during WM_INITDIALOG.
struct ProcedureLog {
    std::vector<UINT> messages;
    std::vector<WPARAM> commands;
    LPARAM initParam = 0;
    bool endAtInit = false;
    std::string captionAtInit;
};

// The procedure gets no pointer to the fixture, so it finds the log here; it must be set whenever
// a dialog runs.
inline ProcedureLog* g_log = nullptr;

inline INT_PTR CALLBACK RecordingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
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
        // OK ends with 7 and every other command with 8, so the result tells which was sent.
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
        // Cleared because m_log dies with the fixture.
        g_log = nullptr;
        FreeLibrary(m_module);
    }
    HMODULE m_module = nullptr;
    ProcedureLog m_log;
};

}  // namespace dialogtest

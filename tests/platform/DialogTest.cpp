/*
 * Runs the test module's sample dialog once modally and once modeless. In the modal run a
 * presenter installed for the test stands in for the user: it copies what it is shown and answers
 * IDCANCEL, which reaches the recording procedure as a command and makes it end the dialog. The
 * modeless run reads and changes control texts directly, then checks that a destroyed dialog is
 * refused.
 */
#include <platform/dialog.h>

#include "DialogTestSupport.h"
#include "TempRegistry.h"
#include "TestModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace dialogtest;

class CShowingPresenter : public IMessagePresenter {
  public:
    // The presenter before this one is kept and put back by the destructor, so installations nest
    // by scope.
    CShowingPresenter() { m_previous = SetMessagePresenter(this); }
    ~CShowingPresenter() { SetMessagePresenter(m_previous); }
    int PresentMessageBox(HWND, LPCSTR, LPCSTR, UINT) override { return IDOK; }
    INT_PTR PresentDialog(const DIALOG_VIEW& view) override {
        caption = view.caption ? view.caption : "";
        // A null text is stored as an empty string, since std::string cannot be built from null.
        for (UINT i = 0; i < view.itemCount; ++i)
            texts.push_back(view.items[i].text ? view.items[i].text : "");
        return IDCANCEL;
    }
    std::string caption;
    std::vector<std::string> texts;

  private:
    IMessagePresenter* m_previous;
};

TEST_F(DialogTest, AModalDialogIsShownThroughThePresenterAndClosedWithItsAnswer) {
    CShowingPresenter presenter;
    INT_PTR result =
        DialogBoxParamA(m_module, MAKEINTRESOURCE(IDD_SAMPLE), nullptr, RecordingProcedure, 1234);
    EXPECT_EQ(result, 8);  // the procedure ends the dialog on IDCANCEL with 8
    EXPECT_EQ(m_log.initParam, 1234);
    EXPECT_EQ(m_log.captionAtInit, "Sample");
    ASSERT_FALSE(m_log.commands.empty());
    EXPECT_EQ(LOWORD(m_log.commands.back()), IDCANCEL);
    EXPECT_EQ(presenter.caption, "Sample");
    EXPECT_NE(std::find(presenter.texts.begin(), presenter.texts.end(), "Line one"), presenter.texts.end());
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
    // Ending a dialog that is already destroyed fails.
    EXPECT_FALSE(EndDialog(dialog, 1));
}

}  // namespace

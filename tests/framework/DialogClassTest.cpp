/*
 * Tests CDialog::DoModal without a visible dialog: a presenter takes the place of the user
 * interface, counts the dialogs it is given and answers with a chosen button. One test uses a
 * template that cannot be found, the others a sample dialog from the test module, which the
 * fixture attaches first.
 */
#include <framework/afxdlgs.h>
#include <platform/winuser.h>

#include <gtest/gtest.h>

namespace {

// Installs itself for its own lifetime and then restores the presenter it found, so instances must
// end in the reverse order of their creation.
class CShown : public IMessagePresenter {
  public:
    CShown() { m_previous = SetMessagePresenter(this); }
    ~CShown() { SetMessagePresenter(m_previous); }
    int PresentMessageBox(HWND, LPCSTR, LPCSTR, UINT) override { return IDOK; }
    INT_PTR PresentDialog(const DIALOG_VIEW& view) override {
        ++shown;
        return answer;
    }
    int shown = 0;
    INT_PTR answer = IDOK;

  private:
    IMessagePresenter* m_previous;
};

TEST(DialogClass, AMissingTemplateFailsWithoutShowingAnything) {
    CShown presenter;
    CDialog dialog(4242);
    // DoModal reports failure as -1, which is neither IDOK nor IDCANCEL.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(presenter.shown, 0);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

}  // namespace

namespace {

// Counts the calls to the virtual handlers and passes each on to CDialog, so the dialog still
// starts and closes as usual.
class CCounting : public CDialog {
  public:
    CCounting() : CDialog(7) {}  // the test module's sample dialog
    int inits = 0, oks = 0, cancels = 0;

  protected:
    BOOL OnInitDialog() override {
        ++inits;
        return CDialog::OnInitDialog();
    }
    void OnOK() override {
        ++oks;
        CDialog::OnOK();
    }
    void OnCancel() override {
        ++cancels;
        CDialog::OnCancel();
    }
};

// The dialog comes from the resources of the module the framework serves.
class DialogFromModule : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryA("TestModule.dll");
        ASSERT_NE(m_module, nullptr);
        AfxDllMain(m_module, DLL_PROCESS_ATTACH, nullptr);
    }
    void TearDown() override {
        AfxDllMain(m_module, DLL_PROCESS_DETACH, nullptr);
        FreeLibrary(m_module);
    }
    HMODULE m_module = nullptr;
};

TEST_F(DialogFromModule, DoModalReturnsTheClosingButtonOnceTheDialogIsClosed) {
    struct Case {
        INT_PTR answer;
        int oks, cancels;
    } cases[] = {{IDOK, 1, 0}, {IDCANCEL, 0, 1}};
    for (const Case& c : cases) {
        // Made anew for each case, so the counts start at 0, and declared before the dialog, so it
        // outlasts it.
        CShown presenter;
        presenter.answer = c.answer;
        CCounting dialog;
        // The presenter's answer must reach the matching handler: IDCANCEL gives no OnOK and one
        // OnCancel, and DoModal returns IDCANCEL.
        EXPECT_EQ(dialog.DoModal(), c.answer);
        EXPECT_EQ(presenter.shown, 1);
        EXPECT_EQ(dialog.inits, 1);
        EXPECT_EQ(dialog.oks, c.oks);
        EXPECT_EQ(dialog.cancels, c.cancels);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
    }
}

}  // namespace

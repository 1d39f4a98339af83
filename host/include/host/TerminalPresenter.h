// Shows the control's message boxes and dialogs (its About box) on the terminal.
#pragma once

#include <platform/dialog.h>
#include <platform/winuser.h>

#include <cstdio>
#include <string>

// The dialog as text: its caption, then each text it shows, then its buttons, "[OK]".
std::string FormatDialogView(const DIALOG_VIEW& view);

class CTerminalPresenter : public IMessagePresenter {
  public:
    // Dialogs go to dialogs (standard output for --about), message boxes to messages (standard error).
    CTerminalPresenter(std::FILE* dialogs, std::FILE* messages)
        : m_pDialogs(dialogs), m_pMessages(messages) {}
    virtual ~CTerminalPresenter() = default;

    // "lumaro-host: caption: text" as one line; answers the box's default button.
    int PresentMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override;
    // Writes FormatDialogView and answers the dialog's default push button (IDOK when it has none).
    INT_PTR PresentDialog(const DIALOG_VIEW& view) override;

    // How many dialogs it has shown: a dialog that the system could not open (no display driver, say)
    // never reaches it, though the control goes on as if it had been shown.
    unsigned DialogsShown() const { return m_nDialogsShown; }

  private:
    std::FILE* m_pDialogs;
    std::FILE* m_pMessages;
    unsigned m_nDialogsShown = 0;
};

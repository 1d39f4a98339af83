/*
 * Checks how dialogs and message boxes come out as plain text, and which button each call answers
 * with. Temporary files take the place of the two output streams. After the calls both are read
 * back, so that text on the wrong stream is noticed too.
 */
#include <host/TerminalPresenter.h>

#include <gtest/gtest.h>

namespace {

std::string ReadAll(std::FILE* file) {
    // The writes leave the position at the end, and C wants a flush or a reposition before a
    // stream just written is read.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

TEST(TerminalPresenter, ShowsTheAboutBoxAsText) {
    // Four items give three lines: the icon has none, && becomes one &, and the & that marks the
    // shortcut in &OK is dropped.
    const DIALOG_ITEM_VIEW items[] = {
        {"STATIC", "#201", IDC_STATIC, SS_ICON, {}},
        {"STATIC", "Lumaro ActiveX Control, Version 1.0", IDC_STATIC, SS_LEFT, {}},
        {"STATIC", "Copyright (C) 2026 R&&D", IDC_STATIC, SS_LEFT, {}},
        {"Button", "&OK", IDOK, BS_DEFPUSHBUTTON, {}},
    };
    DIALOG_VIEW view{};
    view.caption = "About Lumaro Control";
    view.items = items;
    view.itemCount = 4;
    EXPECT_EQ(
        FormatDialogView(view),
        "About Lumaro Control\n  Lumaro ActiveX Control, Version 1.0\n  Copyright (C) 2026 R&D\n  [OK]\n");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CTerminalPresenter presenter(out, err);
    EXPECT_EQ(presenter.PresentDialog(view), IDOK);
    EXPECT_EQ(ReadAll(out), FormatDialogView(view));
    EXPECT_EQ(ReadAll(err), "");
    std::fclose(out);
    std::fclose(err);
}

TEST(TerminalPresenter, MessageBoxesGoToTheMessagesWithTheirDefaultButton) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CTerminalPresenter presenter(out, err);
    // Without a caption the title reads Error.
    EXPECT_EQ(presenter.PresentMessageBox(
                  nullptr, "Critical Error ! Fail to allocate memory for one Log data.", nullptr, MB_OK),
              IDOK);
    // MB_DEFBUTTON2 makes the second of Yes and No the answer; the next call has no such flag and
    // gets its first button, OK.
    EXPECT_EQ(presenter.PresentMessageBox(nullptr, "Go on?", "Question", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(presenter.PresentMessageBox(nullptr, "x", "y", MB_OKCANCEL), IDOK);
    EXPECT_EQ(ReadAll(err),
              "lumaro-host: Error: Critical Error ! Fail to allocate memory for one Log data.\n"
              "lumaro-host: Question: Go on?\nlumaro-host: y: x\n");
    EXPECT_EQ(ReadAll(out), "");
    std::fclose(out);
    std::fclose(err);
}

}  // namespace

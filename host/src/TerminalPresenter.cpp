/*
 * Answers message boxes and dialogs without a window: it writes their content to a stream and at
 * once returns a button's id, as if that button had been pressed.
 */
#include <host/TerminalPresenter.h>

#include <cctype>

namespace {

// Window class names are compared without regard to case.
bool IsButton(const DIALOG_ITEM_VIEW& item) {
    if (!item.className)
        return false;
    const char* name = item.className;
    // A shorter name fails at its terminating zero, before the loop could read past it; the check
    // after the loop rejects a longer one.
    for (const char* want = "button"; *want; ++want, ++name)
        if (std::tolower(static_cast<unsigned char>(*name)) != *want)
            return false;
    return *name == 0;
}

// Dialog texts mark their access key with '&'; "&&" is a '&' of its own.
std::string WithoutAccessKeys(const char* text) {
    std::string result;
    for (const char* p = text; *p; ++p) {
        // "&Save && exit" becomes "Save & exit"; a lone '&' at the end is dropped.
        if (*p == '&' && p[1] != '&')
            continue;
        if (*p == '&')
            ++p;
        result += *p;
    }
    return result;
}

// The button a box without a choice of its own answers with: its first button, or the one MB_DEFBUTTONn
// names.
int DefaultButton(UINT type) {
    // The row is the MB_ type value, from MB_OK at 0 to MB_CANCELTRYCONTINUE at 6; zeros fill
    // unused places.
    static const int kButtons[][4] = {
        {IDOK, 0, 0, 0},
        {IDOK, IDCANCEL, 0, 0},
        {IDABORT, IDRETRY, IDIGNORE, 0},
        {IDYES, IDNO, IDCANCEL, 0},
        {IDYES, IDNO, 0, 0},
        {IDRETRY, IDCANCEL, 0, 0},
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE, 0},
    };
    UINT kind = type & MB_TYPEMASK;
    if (kind >= sizeof kButtons / sizeof kButtons[0])
        kind = 0;
    // MB_YESNO with MB_DEFBUTTON2 gives row 4, index 1: IDNO. An index beyond the row's buttons
    // falls back to the first.
    UINT index = (type & MB_DEFMASK) >> 8;
    int button = index < 4 ? kButtons[kind][index] : 0;
    return button ? button : kButtons[kind][0];
}

}  // namespace

std::string FormatDialogView(const DIALOG_VIEW& view) {
    std::string text = view.caption ? view.caption : "";
    text += '\n';
    // Buttons are gathered apart so that they form one last line, wherever they stand among the
    // items.
    std::string buttons;
    for (UINT i = 0; i < view.itemCount; ++i) {
        const DIALOG_ITEM_VIEW& item = view.items[i];
        if (!item.text || !*item.text)
            continue;
        if (IsButton(item)) {
            buttons += (buttons.empty() ? "[" : " [") + WithoutAccessKeys(item.text) + "]";
        } else if (item.text[0] != '#') {  // "#201" is an icon
            text += "  " + WithoutAccessKeys(item.text) + '\n';
        }
    }
    if (!buttons.empty())
        text += "  " + buttons + '\n';
    return text;
}

int CTerminalPresenter::PresentMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::fprintf(m_pMessages, "lumaro-host: %s: %s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(m_pMessages);
    return DefaultButton(type);
}

INT_PTR CTerminalPresenter::PresentDialog(const DIALOG_VIEW& view) {
    ++m_nDialogsShown;
    std::string text = FormatDialogView(view);
    std::fputs(text.c_str(), m_pDialogs);
    std::fflush(m_pDialogs);
    // The low four bits of a button's style hold its kind. Without a default push button the
    // answer is IDOK.
    for (UINT i = 0; i < view.itemCount; ++i)
        if (IsButton(view.items[i]) && (view.items[i].style & 0x0F) == BS_DEFPUSHBUTTON)
            return view.items[i].id;
    return IDOK;
}

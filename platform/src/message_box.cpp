// Message boxes, shown through the presenter that the process installs.
#include <platform/winuser.h>

#include <atomic>
#include <cstdio>

namespace {
constexpr DWORD kErrorInvalidMsgBoxStyle = 1438;

std::atomic<IMessagePresenter*> g_presenter{nullptr};

// The buttons of each box type, in the order they are shown.
struct Buttons {
    int ids[3];
    int count;
};
const Buttons kButtons[] = {
    {{IDOK}, 1},                              // MB_OK
    {{IDOK, IDCANCEL}, 2},                    // MB_OKCANCEL
    {{IDABORT, IDRETRY, IDIGNORE}, 3},        // MB_ABORTRETRYIGNORE
    {{IDYES, IDNO, IDCANCEL}, 3},             // MB_YESNOCANCEL
    {{IDYES, IDNO}, 2},                       // MB_YESNO
    {{IDRETRY, IDCANCEL}, 2},                 // MB_RETRYCANCEL
    {{IDCANCEL, IDTRYAGAIN, IDCONTINUE}, 3},  // MB_CANCELTRYCONTINUE
};
}  // namespace

IMessagePresenter* SetMessagePresenter(IMessagePresenter* presenter) {
    return g_presenter.exchange(presenter);
}

IMessagePresenter* GetMessagePresenter() {
    return g_presenter.load();
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    UINT buttons = type & MB_TYPEMASK;
    if (buttons >= sizeof kButtons / sizeof kButtons[0]) {
        SetLastError(kErrorInvalidMsgBoxStyle);
        return 0;
    }
    if (text == nullptr)
        text = "";
    if (caption == nullptr)
        caption = "Error";
    if (IMessagePresenter* presenter = g_presenter.load())
        return presenter->PresentMessageBox(owner, text, caption, type);
    // Nobody to ask: the box is reported, and answered as a user pressing Enter would, with its default
    // button.
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    const Buttons& b = kButtons[buttons];
    int index = int((type & MB_DEFMASK) >> 8);
    return b.ids[index < b.count ? index : 0];
}

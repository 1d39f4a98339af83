// Stand-ins for the message presenter and message boxes that dialogs and the module call, defined weak so
// that the window layer's own definitions take precedence wherever they are linked into this library.
#include <platform/winuser.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<IMessagePresenter*> g_presenter{nullptr};
}  // namespace

__attribute__((weak)) IMessagePresenter* SetMessagePresenter(IMessagePresenter* presenter) {
    return g_presenter.exchange(presenter);
}

__attribute__((weak)) IMessagePresenter* GetMessagePresenter() { return g_presenter.load(); }

__attribute__((weak)) int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (IMessagePresenter* presenter = GetMessagePresenter()) {
        if (int answer = presenter->PresentMessageBox(owner, text, caption, type)) return answer;
    }
    fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
    return IDOK;
}

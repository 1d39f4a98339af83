// The message presenter of the Windows build. Message boxes and modal dialogs are the system's own here;
// while a presenter is installed, each one that a thread of the process opens is handed to it instead of
// waiting for a user: a CBT hook on every thread sees the dialog-class window being made and sets a timer
// on it, and when the dialog's modal loop runs that timer (its controls are made by then) the box or the
// dialog is described to the presenter and closed with the button it answers.
#include <platform/dialog.h>
#include <platform/winuser.h>

#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::atomic<IMessagePresenter*> g_presenter{nullptr};
HINSTANCE g_instance = nullptr;
thread_local HHOOK t_hook = nullptr;

constexpr UINT_PTR kPresentTimer = 0x4C4D;  // "LM"
constexpr int kMessageBoxTextId = 0xFFFF;   // the static control that holds a message box's text
constexpr ATOM kDialogClassAtom = 32770;

std::string WindowText(HWND window) {
    int length = ::GetWindowTextLengthA(window);
    std::string text(size_t(length > 0 ? length : 0) + 1, '\0');
    int copied = ::GetWindowTextA(window, text.data(), int(text.size()));
    text.resize(size_t(copied > 0 ? copied : 0));
    return text;
}

struct Control {
    HWND window;
    std::string className, text;
    int id;
    DWORD style;
    RECT rect;
};

// A control's text; the resource ordinal of an icon or a picture as "#number", the way a resource script
// names it. A template gives it as 0xFFFF and the number; a dialog made through the ANSI functions can
// hold it as 0xFF and the number, converted.
std::string ControlText(HWND control, const char* className, DWORD style) {
    WCHAR head[3] = {};
    const DWORD kind = style & SS_TYPEMASK;
    const bool picture = lstrcmpiA(className, "Static") == 0 &&
                         (kind == SS_ICON || kind == SS_BITMAP || kind == SS_ENHMETAFILE);
    if (::GetWindowTextW(control, head, 3) >= 2 && (head[0] == 0xFFFF || (picture && head[0] == 0xFF))) {
        char ordinal[8];
        std::snprintf(ordinal, sizeof ordinal, "#%u", unsigned(head[1]));
        return ordinal;
    }
    return WindowText(control);
}

BOOL CALLBACK CollectControl(HWND child, LPARAM param) {
    auto* controls = reinterpret_cast<std::vector<Control>*>(param);
    Control c{};
    c.window = child;
    char name[64] = "";
    ::GetClassNameA(child, name, sizeof name);
    c.className = name;
    c.id = ::GetDlgCtrlID(child);
    c.style = DWORD(::GetWindowLongPtrA(child, GWL_STYLE));
    c.text = ControlText(child, name, c.style);
    ::GetWindowRect(child, &c.rect);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&c.rect), 2);
    controls->push_back(std::move(c));
    return TRUE;
}

bool HasButton(const std::vector<Control>& controls, int id) {
    for (const Control& c : controls)
        if (c.id == id && lstrcmpiA(c.className.c_str(), "Button") == 0)
            return true;
    return false;
}

// The MB_ICON type of a message box: the icon its icon control shows, matched to the system's icons
// (LoadIcon hands out one shared handle for each); 0 for none, or one not known.
UINT MessageBoxIcon(const std::vector<Control>& controls) {
    static const struct {
        LPCSTR icon;
        UINT type;
    } kIcons[] = {{IDI_HAND, MB_ICONHAND},
                  {IDI_QUESTION, MB_ICONQUESTION},
                  {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                  {IDI_ASTERISK, MB_ICONASTERISK}};
    for (const Control& c : controls) {
        if (lstrcmpiA(c.className.c_str(), "Static") != 0 || (c.style & SS_TYPEMASK) != SS_ICON)
            continue;
        auto shown = reinterpret_cast<HICON>(::SendMessageA(c.window, STM_GETICON, 0, 0));
        if (!shown)
            continue;
        for (const auto& known : kIcons)
            if (::LoadIconA(nullptr, known.icon) == shown)
                return known.type;
    }
    return 0;
}

// The MB_ type of a message box, read back from its buttons, its default button and its icon.
UINT MessageBoxType(HWND box, const std::vector<Control>& controls) {
    UINT type = MB_OK;
    if (HasButton(controls, IDABORT))
        type = MB_ABORTRETRYIGNORE;
    else if (HasButton(controls, IDTRYAGAIN))
        type = MB_CANCELTRYCONTINUE;
    else if (HasButton(controls, IDYES))
        type = HasButton(controls, IDCANCEL) ? MB_YESNOCANCEL : MB_YESNO;
    else if (HasButton(controls, IDRETRY))
        type = MB_RETRYCANCEL;
    else if (HasButton(controls, IDCANCEL))
        type = MB_OKCANCEL;
    static const int kOrder[][3] = {
        {IDOK},        {IDOK, IDCANCEL},    {IDABORT, IDRETRY, IDIGNORE},      {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO}, {IDRETRY, IDCANCEL}, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
    int defaultId = LOWORD(::SendMessageA(box, DM_GETDEFID, 0, 0));
    for (int i = 1; i < 3; ++i)
        if (kOrder[type][i] != 0 && kOrder[type][i] == defaultId)
            type |= UINT(i) << 8;
    return type | MessageBoxIcon(controls);
}

std::vector<DIALOG_ITEM_VIEW> ItemViews(const std::vector<Control>& controls) {
    std::vector<DIALOG_ITEM_VIEW> items;
    for (const Control& c : controls)
        items.push_back(DIALOG_ITEM_VIEW{c.className.c_str(), c.text.c_str(), c.id, c.style, c.rect});
    return items;
}

// The pages of a property sheet (a dialog with a tab control): each tab's title and the controls of its
// page dialog, for the pages the sheet has made (it makes a page when it is first shown).
struct SheetPages {
    std::vector<std::string> titles;
    std::vector<std::vector<Control>> controls;
    std::vector<std::vector<DIALOG_ITEM_VIEW>> items;
    std::vector<DIALOG_PAGE_VIEW> views;
};

void CollectPages(HWND sheet, const std::vector<Control>& controls, SheetPages& pages) {
    HWND tab = nullptr;
    for (const Control& c : controls)
        if (lstrcmpiA(c.className.c_str(), WC_TABCONTROLA) == 0)
            tab = c.window;
    if (!tab)
        return;
    const int count = int(::SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char title[256] = "";
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = title;
        item.cchTextMax = sizeof title;
        ::SendMessageA(tab, TCM_GETITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        pages.titles.push_back(title);
        pages.controls.emplace_back();
        std::vector<Control> found;
        if (HWND page = reinterpret_cast<HWND>(::SendMessageA(sheet, PSM_INDEXTOHWND, WPARAM(i), 0)))
            ::EnumChildWindows(page, CollectControl, reinterpret_cast<LPARAM>(&found));
        // A property frame's page holds the property page's own dialog: a container, not a control.
        for (Control& c : found)
            if (lstrcmpA(c.className.c_str(), "#32770") != 0)
                pages.controls.back().push_back(std::move(c));
    }
    for (size_t i = 0; i < pages.titles.size(); ++i)
        pages.items.push_back(ItemViews(pages.controls[i]));
    for (size_t i = 0; i < pages.titles.size(); ++i)
        pages.views.push_back(
            DIALOG_PAGE_VIEW{pages.titles[i].c_str(), pages.items[i].data(), UINT(pages.items[i].size())});
}

void CALLBACK PresentOpenedDialog(HWND dialog, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(dialog, timer);
    IMessagePresenter* presenter = g_presenter.load();
    if (!presenter || !::IsWindow(dialog))
        return;
    // The dialog's own controls; a property sheet's pages hold theirs.
    std::vector<Control> all, controls;
    ::EnumChildWindows(dialog, CollectControl, reinterpret_cast<LPARAM>(&all));
    for (Control& c : all)
        if (::GetParent(c.window) == dialog)
            controls.push_back(std::move(c));
    HWND owner = ::GetWindow(dialog, GW_OWNER);
    std::string caption = WindowText(dialog);
    INT_PTR answer = 0;
    if (HWND text = ::GetDlgItem(dialog, kMessageBoxTextId)) {
        answer = presenter->PresentMessageBox(owner, WindowText(text).c_str(), caption.c_str(),
                                              MessageBoxType(dialog, controls));
    } else {
        std::vector<DIALOG_ITEM_VIEW> items = ItemViews(controls);
        SheetPages pages;
        CollectPages(dialog, controls, pages);
        DIALOG_VIEW view{};
        view.dialog = dialog;
        view.owner = owner;
        view.caption = caption.c_str();
        view.fontName = "";
        view.style = DWORD(::GetWindowLongPtrA(dialog, GWL_STYLE));
        GetDialogRect(dialog, &view.rect);
        view.items = items.data();
        view.itemCount = UINT(items.size());
        view.pages = pages.views.data();
        view.pageCount = UINT(pages.views.size());
        answer = presenter->PresentDialog(view);
        if (answer == 0)
            answer = IDOK;
    }
    if (!::IsWindow(dialog))
        return;
    ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(WORD(answer), BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, int(answer))));
    // A dialog procedure that does not end its dialog on the button leaves it to the platform, as the
    // stand-in does.
    if (::IsWindow(dialog) && ::IsWindowVisible(dialog))
        ::EndDialog(dialog, answer);
}

LRESULT CALLBACK WatchDialogs(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && g_presenter.load()) {
        auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam);
        LPCSTR className = create->lpcs->lpszClass;
        bool dialogClass = IS_INTRESOURCE(className)
                               ? LOWORD(reinterpret_cast<ULONG_PTR>(className)) == kDialogClassAtom
                               : lstrcmpA(className, "#32770") == 0;
        if (dialogClass && !(create->lpcs->style & WS_CHILD))
            ::SetTimer(reinterpret_cast<HWND>(wParam), kPresentTimer, 0, PresentOpenedDialog);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void WatchThread() {
    if (!t_hook)
        t_hook = ::SetWindowsHookExA(WH_CBT, WatchDialogs, g_instance, ::GetCurrentThreadId());
}

void StopWatchingThread() {
    if (t_hook)
        ::UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
}

}  // namespace

IMessagePresenter* SetMessagePresenter(IMessagePresenter* presenter) {
    WatchThread();
    return g_presenter.exchange(presenter);
}

IMessagePresenter* GetMessagePresenter() {
    return g_presenter.load();
}

// Every thread of the process gets the hook when it starts; the thread that loads this library gets it
// here too.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_instance = instance;
            WatchThread();
            break;
        case DLL_THREAD_ATTACH:
            WatchThread();
            break;
        case DLL_THREAD_DETACH:
            StopWatchingThread();
            break;
        default:
            break;
    }
    return TRUE;
}

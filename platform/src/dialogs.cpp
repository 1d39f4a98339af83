// Dialogs built from the dialog templates of a module (resource_format.h). A dialog here is a record of
// its caption and controls; showing it means handing that record to the message presenter, which answers
// the button that closed it.
#include <platform/dialog.h>
#include <platform/resource.h>
#include <platform/resource_format.h>

#include "byte_reader.h"
#include "dialog_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps each dialog as a heap record whose address is its HWND, with a locked set telling which
// handles are alive. Make parses a template, registers the record and sends WM_INITDIALOG;
// RunModal then shows it once through the presenter and passes the closing button to the dialog
// procedure as WM_COMMAND. EndDialog merely records a result, which RunModal reads when the
// procedure returns. Child dialogs hang on their parent as pages and are destroyed with it. A
// dialog frame is the same record built by hand instead of from a template.
struct DialogItem {
    std::string className, text;
    int id;
    DWORD style;
    RECT rect;
};

// `owner` keeps the handle as it was passed and goes to the presenter. `parent` is set only when
// that handle is a live dialog, which then lists this one among its children.
struct DialogWindow {
    std::string caption, fontName, pageTitle;
    WORD pointSize = 0;
    DWORD style = 0;
    RECT rect{};
    std::vector<DialogItem> items;
    DialogWindow* parent = nullptr;
    std::vector<DialogWindow*> children;
    HWND owner = nullptr;
    DLGPROC procedure = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

// Dialogs live on the thread that made them; the lock guards the table, never a callback.
std::mutex g_dialogsLock;
std::set<DialogWindow*> g_dialogs;

// The handle is only compared with the set, not dereferenced, so a stale or foreign one answers
// null. The lock is gone on return: the pointer holds only until the dialog is destroyed.
DialogWindow* AsDialog(HWND handle) {
    std::lock_guard<std::mutex> guard(g_dialogsLock);
    auto* dialog = static_cast<DialogWindow*>(handle);
    return g_dialogs.count(dialog) ? dialog : nullptr;
}

HWND HandleOf(DialogWindow* dialog) {
    return static_cast<HWND>(dialog);
}

// The template stores position and size, RECT stores edges: 10, 20, 100, 14 becomes {10, 20, 110,
// 34}. Adding as LONG keeps the sum from overflowing 16 bits.
bool ReadRect(CByteReader& in, RECT& rect) {
    int16_t x = in.Read<int16_t>(), y = in.Read<int16_t>(), cx = in.Read<int16_t>(), cy = in.Read<int16_t>();
    rect = RECT{x, y, LONG(x) + cx, LONG(y) + cy};
    return in.Ok();
}

// Fields are found purely by position, so the reads must keep this order. On failure the record
// may be partly filled, and Make discards it.
bool ParseTemplate(HINSTANCE instance, LPCSTR name, DialogWindow& dialog) {
    HRSRC resource = FindResourceA(instance, name, RT_DIALOG);
    if (!resource)
        return false;
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, resource)));
    DWORD size = SizeofResource(instance, resource);
    if (!data)
        return false;
    CByteReader in(data, size);
    if (!in.Magic(LUMARO_DIALOG_MAGIC))
        return false;
    dialog.style = in.Read<uint32_t>();
    // Read only to step past it.
    in.Read<uint32_t>();
    ReadRect(in, dialog.rect);
    dialog.caption = in.Text();
    dialog.pointSize = in.Read<uint16_t>();
    dialog.fontName = in.Text();
    uint32_t count = in.Read<uint32_t>();
    // Testing Ok() in each round ends the loop when the data runs out, however large the stored
    // count is.
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        DialogItem item;
        item.style = in.Read<uint32_t>();
        in.Read<uint32_t>();
        ReadRect(in, item.rect);
        item.id = in.Read<int32_t>();
        item.className = in.Text();
        item.text = in.Text();
        dialog.items.push_back(std::move(item));
    }
    // The template must be used up exactly; leftover bytes make it invalid too.
    return in.Ok() && in.Position() == size;
}

// Children are appended, so their order is that of creation. PlatformNewestDialogChild and the
// order of pages depend on this.
DialogWindow* Register(DialogWindow* dialog, HWND parent) {
    std::lock_guard<std::mutex> guard(g_dialogsLock);
    g_dialogs.insert(dialog);
    auto* parentDialog = static_cast<DialogWindow*>(parent);
    if (parent && g_dialogs.count(parentDialog)) {
        dialog->parent = parentDialog;
        parentDialog->children.push_back(dialog);
    }
    return dialog;
}

void Destroy(DialogWindow* dialog) {
    std::vector<DialogWindow*> children;
    {
        std::lock_guard<std::mutex> guard(g_dialogsLock);
        // A dialog that is already gone is noticed here, before its memory is touched.
        if (!g_dialogs.erase(dialog))
            return;
        children = dialog->children;
        if (dialog->parent) {
            auto& siblings = dialog->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), dialog), siblings.end());
        }
        // Children are detached under the lock but destroyed after it is released, because each
        // nested Destroy takes the same non-recursive lock.
        for (DialogWindow* child : children) child->parent = nullptr;
    }
    for (DialogWindow* child : children) Destroy(child);
    delete dialog;
}

// The views borrow the items' strings, so they hold only while the items stay unchanged.
std::vector<DIALOG_ITEM_VIEW> ItemViews(const DialogWindow& dialog) {
    std::vector<DIALOG_ITEM_VIEW> views;
    for (const DialogItem& item : dialog.items)
        views.push_back({item.className.c_str(), item.text.c_str(), item.id, item.style, item.rect});
    return views;
}

void WriteToStandardError(const DialogWindow& dialog) {
    std::string out = dialog.caption + "\n";
    auto texts = [&out](const DialogWindow& d, const char* indent) {
        for (const DialogItem& item : d.items)
            if (!item.text.empty() && item.text[0] != '#')
                out += indent + item.text + "\n";
    };
    texts(dialog, "  ");
    for (const DialogWindow* page : dialog.children) {
        out += "  [" + page->pageTitle + "]\n";
        texts(*page, "    ");
    }
    fputs(out.c_str(), stderr);
}

// Shows the dialog once and answers the button that closed it.
INT_PTR Present(DialogWindow& dialog) {
    std::vector<DIALOG_ITEM_VIEW> items = ItemViews(dialog);
    std::vector<std::vector<DIALOG_ITEM_VIEW>> pageItems;
    std::vector<DIALOG_PAGE_VIEW> pages;
    for (const DialogWindow* page : dialog.children) pageItems.push_back(ItemViews(*page));
    for (size_t i = 0; i < dialog.children.size(); ++i)
        pages.push_back(
            {dialog.children[i]->pageTitle.c_str(), pageItems[i].data(), UINT(pageItems[i].size())});
    // The view points into local vectors and the dialogs' own strings, so it is valid only during
    // the PresentDialog call.
    DIALOG_VIEW view{
        HandleOf(&dialog), dialog.owner, dialog.caption.c_str(), dialog.fontName.c_str(), dialog.pointSize,
        dialog.style,      dialog.rect,  items.data(),           UINT(items.size()),      pages.data(),
        UINT(pages.size())};
    INT_PTR answer = 0;
    if (IMessagePresenter* presenter = GetMessagePresenter())
        answer = presenter->PresentDialog(view);
    // With no presenter, or one that answers 0, the texts go to standard error and the dialog
    // counts as closed with OK, so the caller still gets a result.
    if (answer == 0) {
        WriteToStandardError(dialog);
        answer = IDOK;
    }
    return answer;
}

INT_PTR RunModal(DialogWindow* dialog) {
    // The procedure may already have called EndDialog during WM_INITDIALOG. Then nothing is shown
    // and its result is returned.
    if (!dialog->ended) {
        INT_PTR button = Present(*dialog);
        // The procedure may end the dialog with a value of its own: EndDialog(handle, 5) on IDOK
        // makes the result 5. If it doesn't, the button itself is the result.
        if (dialog->procedure)
            dialog->procedure(HandleOf(dialog), WM_COMMAND, MAKEWPARAM(WORD(button), BN_CLICKED), 0);
        // A procedure that keeps the dialog open after its closing button would keep it forever.
        if (!dialog->ended) {
            dialog->ended = true;
            dialog->result = button;
        }
    }
    return dialog->result;
}

DialogWindow* Make(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure, LPARAM param) {
    auto* dialog = new DialogWindow;
    if (!ParseTemplate(instance, templateName, *dialog)) {
        // Not registered yet, so a plain delete is enough.
        delete dialog;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    dialog->procedure = procedure;
    dialog->owner = parent;
    // Registration comes before WM_INITDIALOG because the procedure usually fills in its controls
    // there, and calls such as SetDlgItemTextA accept only registered handles.
    Register(dialog, parent);
    if (procedure)
        procedure(HandleOf(dialog), WM_INITDIALOG, 0, param);
    return dialog;
}

}  // namespace

// Answers -1 when the template cannot be found or parsed. While it runs, the box is listed among
// the children of an owner that is itself a dialog; Destroy takes it off again.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM param) {
    DialogWindow* dialog = Make(instance, templateName, owner, procedure, param);
    if (!dialog)
        return -1;
    INT_PTR result = RunModal(dialog);
    Destroy(dialog);
    return result;
}

// Answers null on failure. The dialog lives until DestroyDialog is called for it or for its
// parent.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param) {
    return HandleOf(Make(instance, templateName, parent, procedure, param));
}

// Nothing is destroyed here, so the procedure can go on using the handle after this call.
BOOL EndDialog(HWND handle, INT_PTR result) {
    DialogWindow* dialog = AsDialog(handle);
    if (!dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    dialog->ended = true;
    dialog->result = result;
    return TRUE;
}

BOOL DestroyDialog(HWND handle) {
    DialogWindow* dialog = AsDialog(handle);
    if (!dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Destroy(dialog);
    return TRUE;
}

BOOL MapDialogRect(HWND handle, LPRECT rect) {
    if (!AsDialog(handle) || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;  // base units of 4 by 8: the rectangle is its own pixels
}

BOOL IsDialog(HWND handle) {
    return AsDialog(handle) != nullptr;
}

// The first item with the id counts. Text is cut to leave room for the terminator: "Cancel" with a
// size of 5 gives "Canc" and the answer 4. An unknown id gives an empty string.
UINT GetDlgItemTextA(HWND handle, int id, LPSTR text, int size) {
    DialogWindow* dialog = AsDialog(handle);
    if (!dialog || !text || size <= 0)
        return 0;
    for (const DialogItem& item : dialog->items) {
        if (item.id != id)
            continue;
        size_t n = std::min(item.text.size(), size_t(size - 1));
        memcpy(text, item.text.data(), n);
        text[n] = 0;
        return UINT(n);
    }
    text[0] = 0;
    return 0;
}

// Changes only the record. A dialog shows the new text if it is set before Present builds its
// views; null is stored as empty text.
BOOL SetDlgItemTextA(HWND handle, int id, LPCSTR text) {
    DialogWindow* dialog = AsDialog(handle);
    if (!dialog)
        return FALSE;
    for (DialogItem& item : dialog->items) {
        if (item.id != id)
            continue;
        item.text = text ? text : "";
        return TRUE;
    }
    return FALSE;
}

BOOL GetDialogRect(HWND handle, LPRECT rect) {
    DialogWindow* dialog = AsDialog(handle);
    if (!dialog || !rect)
        return FALSE;
    *rect = dialog->rect;
    return TRUE;
}

int GetDialogCaptionA(HWND handle, LPSTR text, int size) {
    DialogWindow* dialog = AsDialog(handle);
    if (!dialog || !text || size <= 0)
        return 0;
    size_t n = std::min(dialog->caption.size(), size_t(size - 1));
    memcpy(text, dialog->caption.data(), n);
    text[n] = 0;
    return int(n);
}

// No procedure is attached, so running the frame answers the button itself.
HWND PlatformCreateDialogFrame(HWND owner, LPCSTR caption) {
    auto* frame = new DialogWindow;
    frame->caption = caption ? caption : "";
    frame->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    frame->owner = owner;
    frame->items.push_back({"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, {}});
    frame->items.push_back({"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, {}});
    // Registered without a parent, so an owner that is a dialog does not take the frame for one of
    // its pages.
    return HandleOf(Register(frame, nullptr));
}

BOOL PlatformSetDialogPageTitle(HWND page, LPCSTR title) {
    DialogWindow* dialog = AsDialog(page);
    if (!dialog)
        return FALSE;
    dialog->pageTitle = title ? title : "";
    return TRUE;
}

HWND PlatformNewestDialogChild(HWND handle) {
    DialogWindow* dialog = AsDialog(handle);
    // Taken only after AsDialog has released the same lock; nesting the two would deadlock.
    std::lock_guard<std::mutex> guard(g_dialogsLock);
    return dialog && !dialog->children.empty() ? HandleOf(dialog->children.back()) : nullptr;
}

INT_PTR PlatformRunDialogFrame(HWND handle) {
    DialogWindow* frame = AsDialog(handle);
    if (!frame)
        return -1;
    // Cleared so that a frame can be run again. The frame is not destroyed afterwards: that is
    // left to the caller, through DestroyDialog.
    frame->ended = false;
    return RunModal(frame);
}

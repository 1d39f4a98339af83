// Loading Lumaro.OCX as a container does, and a presenter that records what the module shows.
#pragma once

#include <control/LumaroIds.h>
#include <platform/com.h>
#include <platform/dialog.h>
#include <platform/module.h>
#include <platform/winuser.h>

#include "TempRegistry.h"

#include <string>
#include <vector>

inline std::string ModulePath() {
    return ProgramFolder() + "Lumaro.OCX";
}

// COM initialised on the calling thread for the object's life, as a container does before it creates a
// class (CoCreateInstance answers CO_E_NOTINITIALIZED before).
struct CComInitialised {
    CComInitialised() { CoInitialize(nullptr); }
    ~CComInitialised() { CoUninitialize(); }
    CComInitialised(const CComInitialised&) = delete;
    CComInitialised& operator=(const CComInitialised&) = delete;
};

inline std::basic_string<OLECHAR> Wide(const std::string& text) {
    return std::basic_string<OLECHAR>(text.begin(), text.end());
}

inline std::string Narrow(BSTR text) {
    std::string out;
    for (UINT i = 0; text && i < SysStringLen(text); ++i) out += char(text[i]);
    return out;
}

// Records every message box and dialog; answers each dialog with its default button.
class CRecordingPresenter : public IMessagePresenter {
  public:
    struct Dialog {
        std::string caption;
        std::vector<std::string> texts;  // every control's text, in template order
        std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    };
    struct Box {
        std::string text, caption;
        UINT type;
    };

    CRecordingPresenter() { m_previous = SetMessagePresenter(this); }
    ~CRecordingPresenter() { SetMessagePresenter(m_previous); }

    int PresentMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) override {
        boxes.push_back({text ? text : "", caption ? caption : "", type});
        return IDOK;
    }
    INT_PTR PresentDialog(const DIALOG_VIEW& view) override {
        Dialog d;
        d.caption = view.caption;
        for (UINT i = 0; i < view.itemCount; ++i) d.texts.push_back(view.items[i].text);
        for (UINT p = 0; p < view.pageCount; ++p) {
            std::vector<std::string> texts;
            for (UINT i = 0; i < view.pages[p].itemCount; ++i) texts.push_back(view.pages[p].items[i].text);
            d.pages.push_back({view.pages[p].title, texts});
        }
        dialogs.push_back(d);
        return answer;
    }

    std::vector<Box> boxes;
    std::vector<Dialog> dialogs;
    INT_PTR answer = IDOK;

  private:
    IMessagePresenter* m_previous = nullptr;
};

// Stand-in only: the properties verb through the stand-in's property frame. On Windows the frame is the
// system's, and so is what it does with a page class that cannot be made, with no pages at all, and how
// its caption names the object (Wine: a frame without the page that no button closes, E_FAIL for no
// pages, "Properties for First").
#include "ControlClassInfoTestSupport.h"

#include <platform/dialog.h>

namespace {

using namespace controlclassinfo;

TEST_F(ControlClassInfoTest, ThePropertiesVerbShowsTheFrameWithTheControlsName) {
    struct CFrames : IMessagePresenter {
        int PresentMessageBox(HWND, LPCSTR, LPCSTR, UINT) override { return IDOK; }
        INT_PTR PresentDialog(const DIALOG_VIEW& view) override {
            captions.push_back(view.caption);
            return IDOK;
        }
        std::vector<std::string> captions;
    } frames;
    IMessagePresenter* previous = SetMessagePresenter(&frames);
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    CTempRegistry registry;
    // The page class is not registered: the frame cannot be made and the verb fails.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), E_FAIL);
    EXPECT_TRUE(frames.captions.empty());
    ole->Release();

    struct CNoPages : CTestCtrl {
        LPCLSID GetPropPageIDs(ULONG& count) override {
            count = 0;
            return nullptr;
        }
    };
    CNoPages* plain = new CNoPages;
    IOleObject* plainOle = nullptr;
    ASSERT_EQ(plain->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&plainOle)), S_OK);
    EXPECT_EQ(plainOle->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(frames.captions, std::vector<std::string>{"First Properties"});
    plainOle->Release();
    plain->Release();
    SetMessagePresenter(previous);
}

}  // namespace

// The control inside its module, as a container reaches it: registered, created by ProgID through the
// registry and the class factory, asked for its class information, connected to an event sink, drawn,
// saved and loaded, shown its properties and About box.
#include <frames/FrameEncoder.h>
#include <platform/classobject.h>
#include <platform/gdi.h>
#include <platform/objidl.h>
#include <platform/olectl.h>
#include <platform/winsock.h>

#include "LoopbackClient.h"
#include "ModuleTestSupport.h"
#include "PlatformUnderTest.h"
#include "WinsockTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An event sink that records each call: DISPID and arguments in parameter order, as text.
class CEventSink : public IDispatch {
  public:
    struct Call {
        DISPID dispid;
        std::vector<std::string> args;
    };
    // The out pointer is cleared before the check, so a refused caller holds null. Answering to
    // the event interface's own IID matters because a connection point may ask its sink for
    // exactly that one, and Advise would then fail without it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
            !IsEqualIID(riid, DIID__DLumaroEvents))
            return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }  // lives on the test's stack
    // Zero agrees with GetTypeInfo below, which returns E_NOTIMPL: a caller that checks the count
    // first does not go on to ask.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        Call call{dispid, {}};
        // The index is tested before it is decremented, so an unsigned zero count ends the loop at
        // once. With two arguments it reads rgvarg[1], then rgvarg[0], which puts the first
        // declared parameter at args[0].
        for (UINT i = params->cArgs; i-- > 0;) {  // arguments come last first
            const VARIANT& v = params->rgvarg[i];
            // A type other than BSTR or I4 still takes its place as "?", so the later arguments
            // keep their positions and the tests can index by parameter.
            call.args.push_back(v.vt == VT_BSTR ? Narrow(v.bstrVal)
                                : v.vt == VT_I4 ? std::to_string(v.lVal)
                                                : "?");
        }
        calls.push_back(call);
        return S_OK;
    }
    std::vector<Call> calls;

  private:
    ULONG m_references = 1;
};

// Takes the arguments in declared order and reverses them, since DISPPARAMS wants the last one
// first: {ip, 7005, text} travels as {text, 7005, ip}. The copies are shallow, so a BSTR stays the
// caller's to free after the call. A result that is not VT_I4 comes back as -999, which none of
// the tests expect.
LONG InvokeLong(IDispatch* control, DISPID dispid, std::vector<VARIANT> args) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    VARIANT result;
    // A call that fails without writing a result leaves VT_EMPTY here, which gives -999 instead of
    // reading an uninitialised variant.
    VariantInit(&result);
    HRESULT hr = control->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a void
    // function.
    EXPECT_EQ(hr, S_OK) << dispid;
    return result.vt == VT_I4 ? result.lVal : -999;
}

VARIANT Long(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// Handles the test thread's messages until `done` or ten seconds have passed.
template <class Done>
bool PumpUntil(Done done) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // waiting or handling a message.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The 50 ms limit lets the condition and the deadline be checked even when no message
        // arrives. The queue is emptied after each wait because this call wakes for new input
        // only; a message left behind would not end the next wait.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    return true;
}

class ControlTest : public ::testing::Test {
  protected:
    // The order is fixed: COM must be running before the control is created, and the ProgID
    // resolves only after DllRegisterServer has written its entries. A failed ASSERT here skips
    // the test body, but TearDown still runs, which is why m_control starts as null and is checked
    // there.
    void SetUp() override {
        CoInitialize(nullptr);
        m_module = LoadLibraryA(ModulePath().c_str());
        ASSERT_NE(m_module, nullptr);
        auto registerServer = reinterpret_cast<HRESULT (*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(m_module, "DllRegisterServer")));
        ASSERT_EQ(registerServer(), S_OK);
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(OLESTR("Lumaro.LumaroCtrl.1"), &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&m_control)),
                  S_OK);
    }
    // Release must come first, as its code lives in the module. A count other than zero means that
    // a test kept an interface it got from the control. COM then gets the chance to drop its own
    // hold on the module before the test drops the one from LoadLibraryA, and COM itself closes
    // last.
    void TearDown() override {
        if (m_control) {
            EXPECT_EQ(m_control->Release(), 0u);
        }
        CoFreeUnusedLibraries();
        FreeLibrary(m_module);
        CoUninitialize();
    }
    template <class I>
    I* Query(REFIID iid) {
        I* p = nullptr;
        EXPECT_EQ(m_control->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    // As a member it is constructed before SetUp registers the module and destroyed after TearDown
    // has finished.
    CTempRegistry m_registry;
    HMODULE m_module = nullptr;
    IDispatch* m_control = nullptr;
};

TEST_F(ControlTest, ReportsItsMiscellaneousStatusAndExactlyOnePropertyPage) {
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    CLSID clsid;
    EXPECT_EQ(ole->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Lumaro));
    LPOLESTR type;
    // ASSERT, because on failure the pointer would be uninitialised and the next lines read and
    // free it. On success the string belongs to the caller, who returns it with CoTaskMemFree.
    ASSERT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
    EXPECT_EQ(std::basic_string<OLECHAR>(type), OLESTR("Lumaro Control"));
    CoTaskMemFree(type);
    ole->Release();

    ISpecifyPropertyPages* specify = Query<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], CLSID_LumaroPropPage));
    // GetPages allocates the array and the caller frees it, so this follows the last use of
    // pElems.
    CoTaskMemFree(pages.pElems);
    specify->Release();

    // Its type information: the dispatch interface, and the class through IProvideClassInfo.
    UINT count = 0;
    m_control->GetTypeInfoCount(&count);
    EXPECT_EQ(count, 1u);
    IProvideClassInfo* provide = Query<IProvideClassInfo>(IID_IProvideClassInfo);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(provide->GetClassInfo(&coclass), S_OK);
    BSTR name;
    // MEMBERID_NIL asks for the name of the type itself and not of one of its members. The name
    // comes as a BSTR and therefore goes back through SysFreeString, unlike the user type above.
    coclass->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    EXPECT_EQ(Narrow(name), "Lumaro");
    SysFreeString(name);
    coclass->Release();
    provide->Release();
}

TEST_F(ControlTest, RaisesItsEventsIntoASinkConnectedThroughItsConnectionPoint) {
    IConnectionPointContainer* container = Query<IConnectionPointContainer>(IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__DLumaroEvents, &point), S_OK);
    CEventSink sink;
    DWORD cookie = 0;
    // The cookie names this one connection and is what Unadvise needs at the end.
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    WinsockSession winsock;
    ASSERT_TRUE(winsock.started);
    const DWORD port = FreePort();
    ASSERT_EQ(InvokeLong(m_control, DISPID_OPENNETWORK, {Long(LONG(port))}), 1);

    {
        // The control's worker delivers to this thread: every wait of the device handles its messages.
        LoopbackClient device([] {
            // Pending messages are handled before the wait, since the wait wakes only for new
            // input. It lasts 5 ms at most, so the device soon looks at its socket again.
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        });
        ASSERT_TRUE(device.Connect(port));
        // The greeting is read in full before the device sends its frame, so the control speaks
        // first on a new connection.
        ASSERT_EQ(device.Receive(GLOG_GREETING_SIZE), GLogGreeting());
        // An "RTLOG003" door-open message with the text "hello" and no image.
        ASSERT_TRUE(device.Send(RtLogFrame(RTLOG_MAGIC_V3, TextImageBody("hello"))));
        // The wait ends at three or more calls and the next line demands exactly three: a surplus
        // event dispatched in the same round is caught instead of ignored.
        ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() >= 3; }));
        ASSERT_EQ(sink.calls.size(), 3u);
        // OnDeviceConnected, with the device's address and port.
        EXPECT_EQ(sink.calls[0].dispid, DISPID_ONDEVICECONNECTED);
        EXPECT_EQ(sink.calls[0].args, (std::vector<std::string>{"127.0.0.1", std::to_string(device.Port())}));
        EXPECT_EQ(sink.calls[1].dispid, DISPID_ONRECEIVEGLOGTEXTONDOOROPEN);
        // The count is asserted before the elements are indexed. An empty string at index 3, and
        // not "?", also shows that an absent image still arrives as a BSTR.
        ASSERT_EQ(sink.calls[1].args.size(), 4u);
        EXPECT_EQ(sink.calls[1].args[0], "127.0.0.1");
        EXPECT_EQ(sink.calls[1].args[2], "hello");
        EXPECT_EQ(sink.calls[1].args[3], "");
        // OnFrameDelivered: the frame's one log has been raised.
        EXPECT_EQ(sink.calls[2].dispid, DISPID_ONFRAMEDELIVERED);
        EXPECT_EQ(sink.calls[2].args,
                  (std::vector<std::string>{"127.0.0.1", std::to_string(device.Port()), "1"}));

        EXPECT_EQ(InvokeLong(m_control, DISPID_CLOSENETWORK, {Long(0)}), 0);
    }
    // The sink lives on this function's stack while the control lives until TearDown, so the
    // connection has to end here, before the sink is gone.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point->Release();
    container->Release();
}

TEST_F(ControlTest, DrawsItsIconAtTheTopLeftAndAsksFor32By32) {
    // A colour bitmap: one compatible with the memory device context itself would be monochrome.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 100, 50);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 100, 50};
    // Known white pixels make it possible to tell below what the control painted and what it left
    // alone.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    // Extents are in hundredths of a millimetre. At 96 dots per inch, 100 pixels are 100 * 2540 /
    // 96 = 2645.8, rounded to 2646, and 50 pixels are 1323.
    SIZEL extent{2646, 1323};  // the container sizes it to 100 x 50 pixels
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
    IViewObject* view = Query<IViewObject>(IID_IViewObject);
    RECTL bounds{0, 0, 100, 50};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              S_OK);
    // Read after Draw on purpose: an extent set without drawing is kept, as the save test shows,
    // so it is drawing that brings back the control's own size. 32 * 2540 / 96 = 846.7, rounded to
    // 847.
    ole->GetExtent(DVASPECT_CONTENT, &extent);
    EXPECT_EQ(extent.cx, 847);  // 32 pixels
    EXPECT_EQ(extent.cy, 847);
    // The terminal picture: a transparent corner, its grey frame, its silver face; nothing right of it.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(128, 128, 128));
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(192, 192, 192));
    EXPECT_EQ(GetPixel(dc, 31, 31), RGB(255, 255, 255));
    // ASSERT stops at the first painted column, and the streamed x names it, instead of reporting
    // up to 68 failures for one cause.
    for (int x = 32; x < 100; ++x) ASSERT_EQ(GetPixel(dc, x, 10), RGB(255, 255, 255)) << x;
    view->Release();
    ole->Release();
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(ControlTest, SavingAndLoadingRestoresOnlyTheFrameworksData) {
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    // Different from the 847 by 847 a fresh control reports, so finding it in the second control
    // proves that it came from the stream.
    SIZEL extent{1000, 500};
    ole->SetExtent(DVASPECT_CONTENT, &extent);
    ole->Release();
    IPersistStreamInit* persist = Query<IPersistStreamInit>(IID_IPersistStreamInit);
    IStream* stream = nullptr;
    // With TRUE the stream owns its memory and frees it on the last Release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    persist->Release();
    // Version 1.0 and the extent: nothing of the control's own.
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_END, &end);
    // Four bytes of version and two four-byte extents make 12; any data added by the control would
    // raise this.
    EXPECT_EQ(end.QuadPart, 12u);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    DWORD version = 0;
    stream->Read(&version, 4, nullptr);
    // The major version is in the high word and the minor in the low word, so 1.0 reads as
    // 0x00010000.
    EXPECT_EQ(version, 0x00010000u);

    IDispatch* loaded = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Lumaro, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&loaded)),
              S_OK);
    IPersistStreamInit* other = nullptr;
    ASSERT_EQ(loaded->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&other)), S_OK);
    // Reading the version left the position at 4, and Load has to start at the beginning.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(other->Load(stream), S_OK);
    IOleObject* otherOle = nullptr;
    loaded->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&otherOle));
    otherOle->GetExtent(DVASPECT_CONTENT, &extent);
    EXPECT_EQ(extent.cx, 1000);
    EXPECT_EQ(extent.cy, 500);
    // The loaded control's network is closed: nothing to close, nobody to answer.
    BSTR ip = SysAllocString(OLESTR("127.0.0.1"));
    BSTR text = SysAllocString(OLESTR("x"));
    VARIANT args[3];
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = ip;
    args[1] = Long(7005);
    VariantInit(&args[2]);
    args[2].vt = VT_BSTR;
    args[2].bstrVal = text;
    EXPECT_EQ(InvokeLong(loaded, 3, {args[0], args[1], args[2]}), -1);
    EXPECT_EQ(InvokeLong(loaded, 2, {Long(0)}), 0);
    // The variants passed to InvokeLong only borrowed these strings, so they are freed once the
    // calls are over.
    SysFreeString(ip);
    SysFreeString(text);
    otherOle->Release();
    other->Release();
    loaded->Release();
    stream->Release();
}

TEST_F(ControlTest, ThePropertiesVerbShowsOnePageTitledGeneralAndApplyingChangesNothing) {
    // Nothing passes the presenter to the control: its mere existence puts it in place, so it must
    // be declared before the verb runs.
    CRecordingPresenter presenter;
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(presenter.dialogs.size(), 1u);
    const auto& frame = presenter.dialogs[0];
    // Windows captions the frame "<caption> Properties"; Wine's frame says "Properties for <caption>".
    EXPECT_EQ(frame.caption, platformtest::RunningUnderWine() ? "Properties for Lumaro Control"
                                                              : "Lumaro Control Properties");
    ASSERT_EQ(frame.pages.size(), 1u);
    EXPECT_EQ(frame.pages[0].first, "General");
    EXPECT_EQ(frame.pages[0].second,
              std::vector<std::string>{
                  "TODO: Place controls to manipulate properties of Lumaro Control on this dialog."});
    SIZEL extent{};
    ole->GetExtent(DVASPECT_CONTENT, &extent);
    // Still the initial 32 pixels, so showing and applying the page has not altered the size.
    EXPECT_EQ(extent.cx, 847);
    ole->Release();
}

TEST_F(ControlTest, AboutBoxReturnsOnlyAfterItsDialogIsClosed) {
    struct CClosing : CRecordingPresenter {
        INT_PTR PresentDialog(const DIALOG_VIEW& view) override {
            // The base class records the dialog and supplies the answer before the flag is set. An
            // AboutBox that returned without waiting for this call would leave closed false at the
            // check below.
            INT_PTR answer = CRecordingPresenter::PresentDialog(view);
            closed = true;  // the user closes it: only now may AboutBox return
            return answer;
        }
        bool closed = false;
    } presenter;
    // Invoked directly and not through InvokeLong, which needs a VT_I4 result; here no result is
    // asked for.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(
        m_control->Invoke(DISPID_ABOUTBOX, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
        S_OK);
    EXPECT_TRUE(presenter.closed);
    ASSERT_EQ(presenter.dialogs.size(), 1u);
    EXPECT_EQ(presenter.dialogs[0].caption, "About Lumaro Control");
    EXPECT_EQ(presenter.dialogs[0].texts[1], "Lumaro Control, Version 1.0");
}

}  // namespace

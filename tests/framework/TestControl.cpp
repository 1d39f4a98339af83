/*
 * Implements a control whose methods, events and messages are reached through tables, a sink that
 * records the events it receives, and helpers that build VARIANT arguments. A call travels from
 * CDispArgs through the dispatch table to a method, and an event from a Fire helper to
 * CTestSink::Invoke, which stores it as text for comparison. The sink's Release only counts down
 * and deletes nothing, so the test owns the sink and must keep it alive while it is connected.
 */
#include "TestControl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const IID IID_DTestCtrl = {0x5E1A0C01, 0x1D2B, 0x4C3D, {0x9E, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x01}};
const IID IID_DTestCtrlEvents = {
    0x5E1A0C02, 0x1D2B, 0x4C3D, {0x9E, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x02}};

std::atomic<int> CTestCtrl::s_nAlive{0};

CTestCtrl::CTestCtrl() {
    InitializeIIDs(&IID_DTestCtrl, &IID_DTestCtrlEvents);
    ++s_nAlive;
}

CTestCtrl::~CTestCtrl() {
    --s_nAlive;
}

AFX_DISPMAP CTestCtrl::GetDispatchMap() const {
    // Each entry repeats its method's signature and must change with it: Describe's BSTR, I4,
    // BOOL, DATE, I2 stand for LPCSTR, LONG, BOOL, DATE, SHORT. The table is static so that it
    // outlives the call.
    static const AFX_DISPMAP_ENTRY entries[] = {
        DISP_FUNCTION_ID(CTestCtrl, "Subtract", DISPID_SUBTRACT, Subtract, VT_I4, VTS_I4 VTS_I4),
        DISP_FUNCTION_ID(CTestCtrl, "Measure", DISPID_MEASURE, Measure, VT_I4, VTS_BSTR),
        DISP_FUNCTION_ID(CTestCtrl, "Describe", DISPID_DESCRIBE, Describe, VT_BSTR,
                         VTS_BSTR VTS_I4 VTS_BOOL VTS_DATE VTS_I2),
        DISP_FUNCTION_ID(CTestCtrl, "Fail", DISPID_FAIL, Fail, VT_EMPTY, VTS_NONE),
        DISP_FUNCTION_ID(CTestCtrl, "Echo", DISPID_ECHO, Echo, VT_VARIANT, VTS_VARIANT),
        DISP_FUNCTION_ID(CTestCtrl, "Next", DISPID_NEXT, Next, VT_UI4, VTS_UI4),
        DISP_FUNCTION_ID(CTestCtrl, "Half", DISPID_HALF, Half, VT_R8, VTS_R8),
        DISP_FUNCTION_ID(CTestCtrl, "AboutBox", DISPID_ABOUTBOX, AboutBox, VT_EMPTY, VTS_NONE),
    };
    return entries;
}

AFX_EVENTMAP CTestCtrl::GetEventMap() const {
    // The lists here match those of FirePing, FireDated and FireWide. FireMismatched fires Ping
    // with two numbers instead, and FireUndeclared uses ID 9, which has no entry.
    static const AFX_EVENTMAP_ENTRY entries[] = {
        EVENT_CUSTOM_ID("Ping", EVENTID_PING, VTS_BSTR VTS_I4),
        EVENT_CUSTOM_ID("Dated", EVENTID_DATED, VTS_DATE VTS_BOOL),
        EVENT_CUSTOM_ID("Wide", EVENTID_WIDE,
                        VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4
                            VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4),
    };
    return entries;
}

AFX_MSGMAP CTestCtrl::GetMessageMap() const {
    static const AFX_MSGMAP_ENTRY entries[] = {
        ON_MESSAGE(WM_TEST_ADD, OnAdd),
        ON_MESSAGE(WM_TEST_RELEASE_SELF, OnReleaseSelf),
        ON_MESSAGE(WM_TEST_FIRE, OnFire),
    };
    return entries;
}

LONG CTestCtrl::Measure(LPCSTR text) {
    // The bare pointer does not keep the caller's text alive; the copy below is the one to read
    // later. The text must not be null, and the result counts bytes: "café ok" is 7 characters but
    // 8 bytes in UTF-8.
    m_pLastText = text;
    m_strLastText = text;
    return LONG(std::strlen(text));
}

BSTR CTestCtrl::Describe(LPCSTR name, LONG count, BOOL flag, DATE date, SHORT small) {
    char text[256];
    // For "a", 3, 1, 1.5, 2 this gives "a/3/1/1.50/2". Longer results are cut to 255 bytes.
    std::snprintf(text, sizeof text, "%s/%ld/%d/%.2f/%d", name, long(count), int(flag), date, int(small));
    return AfxAllocBstrFromAnsi(text);
}

VARIANT CTestCtrl::Echo(const VARIANT& value) {
    VARIANT copy;
    // VariantCopy clears its destination first, so the copy must be initialised. A string is
    // duplicated, which lets both variants be cleared separately.
    VariantInit(&copy);
    VariantCopy(&copy, const_cast<VARIANT*>(&value));  // only read; Windows declares it non-const
    return copy;
}

LRESULT CTestCtrl::OnAdd(WPARAM wParam, LPARAM lParam) {
    m_dwMessageThread = GetCurrentThreadId();
    return LRESULT(wParam) + lParam;
}

// Uses up one reference, so whoever sends this message must not release that one again.
LRESULT CTestCtrl::OnReleaseSelf(WPARAM, LPARAM) {
    Release();
    // The handler runs on: the control is destroyed only once the message is done.
    m_nAboutBoxCalls = 100;
    return 5;
}

LRESULT CTestCtrl::OnFire(WPARAM wParam, LPARAM) {
    // The HRESULT of the firing becomes the message result, so the sender can check it.
    return FirePing("from the window", LONG(wParam));
}

HRESULT CTestSink::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // The flags let a test build a sink that refuses the event IID, IDispatch or both. Every
    // accepted IID gets the same IDispatch pointer.
    if (IsEqualIID(riid, IID_IUnknown) || (m_answersDispatch && IsEqualIID(riid, IID_IDispatch)) ||
        (m_answersEventIid && IsEqualIID(riid, IID_DTestCtrlEvents))) {
        AddRef();
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT CTestSink::Invoke(DISPID dispId, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepInfo, UINT*) {
    EXPECT_TRUE(IsEqualIID(riid, IID_NULL));
    CSinkCall call{dispId, flags, {}, {}};
    // Arguments arrive last one first, so walking down from the end restores parameter order: with
    // two, index 1 and then 0. Testing before the decrement keeps the unsigned index from wrapping
    // when there are none.
    for (UINT i = params->cArgs; i-- > 0;) {
        VARIANT& arg = params->rgvarg[i];
        call.types.push_back(arg.vt);
        VARIANT text;
        VariantInit(&text);
        // Converting into a separate variant leaves the caller's argument as it was.
        // VARIANT_ALPHABOOL gives words instead of -1 and 0, and a "?" for a failed conversion
        // keeps texts and types the same length.
        if (SUCCEEDED(VariantChangeType(&text, &arg, VARIANT_ALPHABOOL, VT_BSTR)))
            call.texts.emplace_back(text.bstrVal, SysStringLen(text.bstrVal));
        else
            call.texts.emplace_back(OLESTR("?"));
        VariantClear(&text);
    }
    m_calls.push_back(std::move(call));
    // The call is already recorded, so the callback can inspect it.
    if (m_onInvoke)
        m_onInvoke();
    if (FAILED(m_answer) && excepInfo != nullptr)
        excepInfo->bstrDescription = SysAllocString(OLESTR("sink failed"));
    return m_answer;
}

// Takes over what the variants own: the destructor clears them, so the caller must not. Arguments
// {5, 3} are held as {3, 5}, and m_params points into m_args, which must not change afterwards.
CDispArgs::CDispArgs(std::initializer_list<VARIANT> args) : m_args(args) {
    std::reverse(m_args.begin(), m_args.end());
    m_params = DISPPARAMS{m_args.empty() ? nullptr : m_args.data(), nullptr, UINT(m_args.size()), 0};
}

CDispArgs::~CDispArgs() {
    for (VARIANT& v : m_args) VariantClear(&v);
}

VARIANT MakeI4(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT MakeI2(SHORT value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

VARIANT MakeBstr(const OLECHAR* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT MakeR8(DOUBLE value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT MakeBool(bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT MakeDate(DATE value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    // A DATE counts days from 30 December 1899, so 1.5 is noon on the 31st.
    v.date = value;
    return v;
}

CAnsiSample AnsiSample() {
    for (const OLECHAR* text :
         {OLESTR("\u4E2D\u6587 ok"), OLESTR("caf\u00E9 ok"), OLESTR("\u0416\u0443\u043A ok")}) {
        CAnsiSample sample{text, {}};
        const int wideLength = int(sample.wide.size());
        // This first call only measures. The explicit length leaves the terminator out of the
        // count.
        int n = WideCharToMultiByte(CP_ACP, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
        if (n <= 0)
            continue;
        sample.ansi.assign(size_t(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, text, wideLength, sample.ansi.data(), n, nullptr, nullptr);
        // One unit of spare room lets a result that is one too long show up as a mismatch.
        std::basic_string<OLECHAR> back(sample.wide.size() + 1, OLECHAR('\0'));
        const int m = MultiByteToWideChar(CP_ACP, 0, sample.ansi.data(), n, back.data(), int(back.size()));
        // A character the code page lacks may be replaced without an error, so only the round trip
        // reveals the loss. Under 1252 the Chinese sample fails here and "café ok" passes with 7
        // bytes.
        if (m > 0 && back.substr(0, size_t(m)) == sample.wide)
            return sample;
    }
    // The failure is not fatal, so the caller goes on with an empty sample.
    ADD_FAILURE() << "the ANSI code page " << GetACP() << " holds none of the samples";
    return {};
}

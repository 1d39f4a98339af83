// A small control and an event sink for the framework's tests.
#pragma once

#include <framework/afxctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

extern const IID IID_DTestCtrl;
extern const IID IID_DTestCtrlEvents;

constexpr UINT WM_TEST_ADD = WM_APP + 10;
constexpr UINT WM_TEST_RELEASE_SELF = WM_APP + 11;
constexpr UINT WM_TEST_FIRE = WM_APP + 12;

constexpr DISPID DISPID_SUBTRACT = 1;
constexpr DISPID DISPID_MEASURE = 2;
constexpr DISPID DISPID_DESCRIBE = 3;
constexpr DISPID DISPID_FAIL = 4;
constexpr DISPID DISPID_ECHO = 5;
constexpr DISPID DISPID_NEXT = 6;
constexpr DISPID DISPID_HALF = 7;

constexpr DISPID EVENTID_PING = 1;
constexpr DISPID EVENTID_DATED = 2;
constexpr DISPID EVENTID_WIDE = 3;  // eighteen numbers

class CTestCtrl : public COleControl {
  public:
    CTestCtrl();
    ~CTestCtrl() override;

    // Controls alive in the process.
    static std::atomic<int> s_nAlive;

    HRESULT FirePing(LPCSTR text, LONG number) {
        return FireEvent(EVENTID_PING, EVENT_PARAM(VTS_BSTR VTS_I4), text, number);
    }
    HRESULT FireDated(DATE date, BOOL flag) {
        return FireEvent(EVENTID_DATED, EVENT_PARAM(VTS_DATE VTS_BOOL), date, flag);
    }
    // Fires Wide with the numbers first, first + 1, ... first + 17.
    HRESULT FireWide(LONG first) {
        return FireEvent(EVENTID_WIDE,
                         EVENT_PARAM(VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4
                                         VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4),
                         first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, first + 7,
                         first + 8, first + 9, first + 10, first + 11, first + 12, first + 13, first + 14,
                         first + 15, first + 16, first + 17);
    }
    HRESULT FireUndeclared() { return FireEvent(9, EVENT_PARAM(VTS_NONE)); }
    HRESULT FireMismatched() { return FireEvent(EVENTID_PING, EVENT_PARAM(VTS_I4 VTS_I4), 1, 2); }

    std::string m_strLastText;
    const char* m_pLastText = nullptr;
    int m_nAboutBoxCalls = 0;
    DWORD m_dwMessageThread = 0;

  protected:
    AFX_DISPMAP GetDispatchMap() const override;
    AFX_EVENTMAP GetEventMap() const override;
    AFX_MSGMAP GetMessageMap() const override;

    LONG Subtract(LONG a, LONG b) { return a - b; }
    LONG Measure(LPCSTR text);
    BSTR Describe(LPCSTR name, LONG count, BOOL flag, DATE date, SHORT small);
    void AboutBox() { ++m_nAboutBoxCalls; }
    void Fail() { throw std::bad_alloc(); }
    VARIANT Echo(const VARIANT& value);
    ULONG Next(ULONG value) { return value + 1; }
    double Half(double value) { return value / 2; }

    LRESULT OnAdd(WPARAM wParam, LPARAM lParam);
    LRESULT OnReleaseSelf(WPARAM wParam, LPARAM lParam);
    LRESULT OnFire(WPARAM wParam, LPARAM lParam);
};

// Releases its control at the end of the scope.
struct CControlRef {
    explicit CControlRef(CTestCtrl* control) : p(control) {}
    ~CControlRef() {
        if (p != nullptr)
            p->Release();
    }
    CTestCtrl* operator->() const { return p; }
    CTestCtrl* p;
};

// One call a sink received: the DISPID, the flags, and each argument's type and text, in parameter order.
struct CSinkCall {
    DISPID dispid;
    WORD flags;
    std::vector<VARTYPE> types;
    std::vector<std::basic_string<OLECHAR>> texts;
};

class CTestSink : public IDispatch {
  public:
    explicit CTestSink(HRESULT answer = S_OK, bool answersEventIid = true)
        : m_answer(answer), m_answersEventIid(answersEventIid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

    HRESULT m_answer;
    bool m_answersEventIid;
    bool m_answersDispatch = true;
    std::atomic<ULONG> m_refs{1};
    std::vector<CSinkCall> m_calls;
    std::function<void()> m_onInvoke;
};

// Arguments for Invoke, given in parameter order and held last one first as DISPPARAMS wants them.
class CDispArgs {
  public:
    CDispArgs(std::initializer_list<VARIANT> args);
    ~CDispArgs();
    DISPPARAMS* Params() { return &m_params; }

  private:
    std::vector<VARIANT> m_args;
    DISPPARAMS m_params;
};

VARIANT MakeI4(LONG value);
VARIANT MakeI2(SHORT value);
VARIANT MakeBstr(const OLECHAR* text);  // null: a null BSTR
VARIANT MakeR8(DOUBLE value);
VARIANT MakeBool(bool value);
VARIANT MakeDate(DATE value);

// A text beyond ASCII that the process's ANSI code page holds, and its bytes in that code page as the
// platform converts them. The ANSI code page is the system's (UTF-8 on the stand-in, 1252 under an
// English Wine), so the sample is the first of a few that comes back unchanged from CP_ACP.
struct CAnsiSample {
    std::basic_string<OLECHAR> wide;
    std::string ansi;
};
CAnsiSample AnsiSample();

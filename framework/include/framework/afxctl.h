// COleControl: the base of an ActiveX control.
//
// A control derives from COleControl (first), names its two automation interfaces in its constructor with
// InitializeIIDs, and declares its tables by overriding three const member functions. Each override holds
// its table as a static array of entries and returns it; the entry macros build one entry each, and the
// compiler checks every entry against the member it names.
//
//     class CSampleCtrl : public COleControl {
//     public:
//         CSampleCtrl() { InitializeIIDs(&IID_DSample, &IID_DSampleEvents); }
//     protected:
//         AFX_DISPMAP GetDispatchMap() const override;
//         AFX_EVENTMAP GetEventMap() const override;
//         AFX_MSGMAP GetMessageMap() const override;
//         LONG Add(LONG a, LONG b);                      // VT_I4, VTS_I4 VTS_I4
//         LONG Greet(LPCSTR name);                       // BSTR arguments arrive as ANSI text
//         void AboutBox();                               // VT_EMPTY, VTS_NONE
//         LRESULT OnPing(WPARAM wParam, LPARAM lParam);  // a message handler
//         void FireGreeted(LPCSTR name, LONG count) {
//             FireEvent(1, EVENT_PARAM(VTS_BSTR VTS_I4), name, count);
//         }
//     };
//
//     AFX_DISPMAP CSampleCtrl::GetDispatchMap() const {
//         static const AFX_DISPMAP_ENTRY entries[] = {
//             DISP_FUNCTION_ID(CSampleCtrl, "Add", 1, Add, VT_I4, VTS_I4 VTS_I4),
//             DISP_FUNCTION_ID(CSampleCtrl, "Greet", 2, Greet, VT_I4, VTS_BSTR),
//             DISP_FUNCTION_ID(CSampleCtrl, "AboutBox", DISPID_ABOUTBOX, AboutBox, VT_EMPTY, VTS_NONE),
//         };
//         return entries;
//     }
//     AFX_EVENTMAP CSampleCtrl::GetEventMap() const {
//         static const AFX_EVENTMAP_ENTRY entries[] = {
//             EVENT_CUSTOM_ID("Greeted", 1, VTS_BSTR VTS_I4),
//         };
//         return entries;
//     }
//     AFX_MSGMAP CSampleCtrl::GetMessageMap() const {
//         static const AFX_MSGMAP_ENTRY entries[] = {
//             ON_MESSAGE(WM_APP + 1, OnPing),
//         };
//         return entries;
//     }
//
// Dispatch: IDispatch::Invoke finds the method by DISPID (DISP_E_MEMBERNOTFOUND otherwise, also for a
// property put), checks the argument count (DISP_E_BADPARAMCOUNT; named arguments: DISP_E_NONAMEDARGS),
// converts each argument to its parameter's type with VariantChangeType (a failure answers its result,
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW, with the argument's index in argErr) and calls the member.
// GetIDsOfNames answers the DISPIDs of the dispatch table's names, compared without regard to case.
//
// Events: FireEvent(dispid, EVENT_PARAM(codes), arguments...) calls IDispatch::Invoke (DISPATCH_METHOD) on
// every sink advised on the connection point for the event interface, one after the other; a sink that
// fails does not keep the event from the others. Texts are converted from ANSI to BSTR. When the event
// table is not empty, an event must be in it with the same parameter codes, or nothing is fired.
//
// Window: the control gets its window when its container activates it (InPlaceActivate, as a child of the
// container's window), or when the control itself asks for one (CreateControlWindow with HWND_MESSAGE
// gives a hidden window on the calling thread). The window goes with InPlaceDeactivate, with its parent,
// or with the control. Its messages go through the message table; while a handler runs the control holds
// a reference to itself, so a host that releases the control from inside an event is safe.
//
// A thread of the control's own hands work to the window with SendMessageTimeoutA(window, message, w, l,
// SMTO_NORMAL, INFINITE, &result): nonzero when the handler ran, 0 when the window was gone first (plain
// SendMessageA answers 0 in both cases), so the sender knows who owns what it passed.
//
// Lifetime: `new CSampleCtrl` holds one reference, its creator's; the last Release deletes the control,
// its window and its connections.
//
// Threads: a control lives in its creator's thread (apartment threading): every call but AddRef, Release
// and messages sent to its window comes on that thread.
#pragma once

#include <framework/afxctlinfo.h>
#include <framework/afxdisp.h>
#include <framework/afxwin.h>
#include <platform/com.h>

#include <atomic>
#include <vector>

class CDC;
class CPropExchange;

class COleControl : public CWnd, public IDispatch, public IConnectionPointContainer {
  public:
    // The control starts with one reference, its creator's.
    COleControl();
    ~COleControl() override;

    // IUnknown: IUnknown, IDispatch, the dispatch interface, IConnectionPointContainer, and what
    // GetInterfaceHook adds.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // The control's own IUnknown, as its class factory hands it out.
    IUnknown* GetControllingUnknown() { return static_cast<IDispatch*>(this); }

    // IDispatch.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid,
                                            DISPID* dispIds) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

    // IConnectionPointContainer: one connection point, for the event interface.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** enumerator) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    // Activation by the container: the control's window as a visible child of `parent` at `position`
    // (S_OK also when it has one already; E_FAIL when it cannot be created), and its removal.
    virtual HRESULT InPlaceActivate(HWND parent, LPCRECT position);
    virtual HRESULT InPlaceDeactivate();
    // Creates the control's window on the calling thread: a child of `parent`, or a hidden message-only
    // window for HWND_MESSAGE. FALSE when the control has a window already or creation failed.
    BOOL CreateControlWindow(HWND parent, const RECT& position);

    // Fires the event `dispid` with `args`, whose types the compiler checks against `params`. Answers
    // S_OK when every advised sink accepted it (also when there is none), S_FALSE when one or more
    // failed, E_INVALIDARG or DISP_E_MEMBERNOTFOUND when the event table disagrees (nothing fired);
    // callers may ignore the result.
    template <class... Args>
    HRESULT FireEvent(DISPID dispid, afx_detail::EventParams<std::decay_t<Args>...> params,
                      const Args&... args);
    // The same with the arguments as VARIANTs in parameter order, which stay the caller's.
    HRESULT FireEventV(DISPID dispid, LPCSTR params, const VARIANT* args, UINT count);
    // The VARIANTs that FireEvent would pass for `args`, into `values` (one per argument), for events
    // that share them; the caller clears them.
    template <class... Args>
    static void MakeEventArguments(afx_detail::EventParams<std::decay_t<Args>...> params, VARIANT* values,
                                   const Args&... args);

    // Virtuals for the module's part of the control: drawing, persistence, class information.
    virtual void OnDraw(CDC* pdc, const RECT& rcBounds, const RECT& rcInvalid);
    virtual void DoPropExchange(CPropExchange* pPX);
    virtual void OnResetState();
    virtual HRESULT GetClassID(LPCLSID pclsid);
    virtual UINT GetUserTypeNameID();
    virtual DWORD GetMiscStatus();
    // The class IDs of the control's property pages (none here).
    virtual LPCLSID GetPropPageIDs(ULONG& cPropPages);
    // The control's type library, with a reference, which describes its class and interfaces; IDispatch
    // answers its type information from it (none here).
    virtual HRESULT GetTypeLib(LCID lcid, ITypeLib** ppTypeLib);
    // The properties verb: the property frame with the control's pages, modal.
    virtual BOOL OnProperties(LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect);

    // The control's size in pixels (32 x 32 until it is told otherwise). SetControlSize asks for a new
    // size: the extent changes and the window, if any, follows.
    BOOL SetControlSize(int cx, int cy);
    void GetControlSize(int* pcx, int* pcy) const;
    // The framework's own persistent state: the extent.
    void ExchangeExtent(CPropExchange* pPX);

    // The interface IDs given to InitializeIIDs (null before).
    const IID* GetPrimaryIID() const { return m_piidPrimary; }
    const IID* GetEventIID() const { return m_piidEvents; }
    // Number of sinks advised on the event connection point.
    size_t GetConnectionCount() const { return m_connections.size(); }

  protected:
    // Names the control's dispatch interface and its event (source) interface; both pointers must stay
    // valid for the control's life.
    void InitializeIIDs(const IID* piidPrimary, const IID* piidEvents);

    // The control's tables (empty here).
    virtual AFX_DISPMAP GetDispatchMap() const;
    virtual AFX_EVENTMAP GetEventMap() const;

    // Further interfaces that a derived class answers in QueryInterface (null: none).
    virtual IUnknown* GetInterfaceHook(REFIID riid);
    // The last reference is gone: deletes the control.
    virtual void OnFinalRelease();

    // A message handler runs with a reference to the control.
    void HoldForMessage() override;
    void ReleaseAfterMessage() override;

  private:
    class CEventConnectionPoint : public IConnectionPoint {
      public:
        explicit CEventConnectionPoint(COleControl* owner) : m_pOwner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
        HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
        HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
        HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
        HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** enumerator) override;

      private:
        COleControl* m_pOwner;
    };
    friend class CEventConnectionPoint;

    struct Connection {
        DWORD dwCookie;
        IDispatch* pSink;
    };

    const AFX_DISPMAP_ENTRY* FindDispatchEntry(DISPID dispid) const;
    void ReleaseConnections();

    friend class COleControlInterfaces;
    COleControlInterfaces m_xInterfaces{this};
    SIZEL m_cxyExtent{847, 847};  // HIMETRIC: 32 pixels at 96 dots per inch

    std::atomic<ULONG> m_dwRef{1};
    const IID* m_piidPrimary = nullptr;
    const IID* m_piidEvents = nullptr;
    CEventConnectionPoint m_xEventConnPt{this};
    std::vector<Connection> m_connections;
    DWORD m_dwNextCookie = 1;
};

template <class... Args>
void COleControl::MakeEventArguments([[maybe_unused]] afx_detail::EventParams<std::decay_t<Args>...> params,
                                     [[maybe_unused]] VARIANT* values, const Args&... args) {
    [[maybe_unused]] size_t i = 0;
    ((afx_detail::MakeEventArgument(params.lpszParams[i], args, &values[i]), ++i), ...);
}

template <class... Args>
HRESULT COleControl::FireEvent(DISPID dispid, afx_detail::EventParams<std::decay_t<Args>...> params,
                               const Args&... args) {
    constexpr size_t count = sizeof...(Args);
    VARIANT values[count > 0 ? count : 1] = {};
    MakeEventArguments(params, values, args...);
    HRESULT hr = FireEventV(dispid, params.lpszParams, values, static_cast<UINT>(count));
    for (size_t j = 0; j < count; ++j) VariantClear(&values[j]);
    return hr;
}

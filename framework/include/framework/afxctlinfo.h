// What a container asks of a control beyond dispatch and events, answered from the control's class
// information: IOleObject (miscellaneous status, user type, extent, the properties verb), IViewObject
// (drawing), IProvideClassInfo, ISpecifyPropertyPages and IPersistStreamInit. Each interface is part of
// the control and counts its references on it.
#pragma once

#include <platform/gdi.h>
#include <platform/objidl.h>
#include <platform/olectl.h>

// Lets a control offer five more COM interfaces without inheriting them: each is a small object
// inside the control with a pointer back to it. Find picks the object for an interface ID, and its
// caller must add a reference before handing the pointer out. The objects share the control as
// their state; only the client site is kept outside it. The control embeds this class by value, so
// here it can only be named, and code that uses its members needs the full definition from
// afxctl.h.
class COleControl;

class COleControlInterfaces {
  public:
    // Runs while the control is still being built, before its reference count is initialized, so
    // the pointer may be stored here but not used for AddRef or virtual calls.
    explicit COleControlInterfaces(COleControl* control);
    // A copy would still point back to the first control and count references there.
    COleControlInterfaces(const COleControlInterfaces&) = delete;
    COleControlInterfaces& operator=(const COleControlInterfaces&) = delete;

    // The interface for `riid` without a reference added, or null.
    IUnknown* Find(REFIID riid);

  private:
    class XOleObject : public IOleObject {
      public:
        explicit XOleObject(COleControl* control) : m_pControl(control) {}
        // COM identity requires the same IUnknown pointer from each interface of an object, so a
        // query for it has to yield the control's unknown, not `this`.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        // The last reference deletes the control and this object with it, so no member may be
        // touched afterwards.
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
        HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
        HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Close(DWORD) override;
        HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override;
        HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** data) override;
        HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index,
                                         HWND parent, LPCRECT position) override;
        HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
        HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
        // By COM's rule the caller frees the text with CoTaskMemFree, so it must come from the
        // task allocator, not from a static string.
        HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* userType) override;
        // Sizes are in HIMETRIC, not pixels: 32 pixels at 96 dots per inch are 32 * 2540 / 96 =
        // 846.67, rounded to 847, and 847 * 96 / 2540 gives 32 again.
        HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
        HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
        HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* connection) override;
        // Refuses each cookie, so Advise must not hand one out: the container could never end that
        // connection.
        HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
        HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) override;
        HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
        HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

      private:
        COleControl* m_pControl;
        // Null until a site is set. The class has no destructor, so a reference taken on the site
        // must be released explicitly.
        IOleClientSite* m_pClientSite = nullptr;
    };

    class XViewObject : public IViewObject {
      public:
        explicit XViewObject(COleControl* control) : m_pControl(control) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        // Must work without a window, as the container may draw an inactive control. A CDC made
        // around `draw` does not own it, and `pfnContinue` may be null.
        HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                                       HDC targetDevice, HDC draw, LPCRECTL bounds, LPCRECTL windowBounds,
                                       BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR),
                                       ULONG_PTR continueArgument) override;
        HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                              LOGPALETTE** colorSet) override;
        HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
        // Succeeds without keeping the sink, so no view notifications come from here.
        HRESULT STDMETHODCALLTYPE SetAdvise(DWORD, DWORD, IAdviseSink*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;

      private:
        COleControl* m_pControl;
    };

    class XProvideClassInfo : public IProvideClassInfo {
      public:
        explicit XProvideClassInfo(COleControl* control) : m_pControl(control) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** typeInfo) override;

      private:
        COleControl* m_pControl;
    };

    class XSpecifyPropertyPages : public ISpecifyPropertyPages {
      public:
        explicit XSpecifyPropertyPages(COleControl* control) : m_pControl(control) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        // The caller frees the array with CoTaskMemFree, so the IDs from GetPropPageIDs need
        // copying: three pages take 3 * 16 = 48 bytes.
        HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

      private:
        COleControl* m_pControl;
    };

    class XPersistStreamInit : public IPersistStreamInit {
      public:
        explicit XPersistStreamInit(COleControl* control) : m_pControl(control) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
        // S_OK means changed and S_FALSE unchanged, so SUCCEEDED cannot tell them apart.
        HRESULT STDMETHODCALLTYPE IsDirty() override;
        // Has to consume just what Save wrote, since the container may keep its own data behind it
        // in the stream.
        HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
        HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
        HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
        HRESULT STDMETHODCALLTYPE InitNew() override;

      private:
        COleControl* m_pControl;
    };

    // Held by value, so interface pointers stay valid and unchanged for as long as the control
    // lives.
    XOleObject m_xOleObject;
    XViewObject m_xViewObject;
    XProvideClassInfo m_xProvideClassInfo;
    XSpecifyPropertyPages m_xSpecifyPropertyPages;
    XPersistStreamInit m_xPersistStreamInit;
};

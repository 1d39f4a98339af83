// What a container asks of a control beyond dispatch and events, answered from the control's class
// information: IOleObject (miscellaneous status, user type, extent, the properties verb), IViewObject
// (drawing), IProvideClassInfo, ISpecifyPropertyPages and IPersistStreamInit. Each interface is part of
// the control and counts its references on it.
#pragma once

#include <platform/gdi.h>
#include <platform/objidl.h>
#include <platform/olectl.h>

class COleControl;

class COleControlInterfaces {
  public:
    explicit COleControlInterfaces(COleControl* control);
    COleControlInterfaces(const COleControlInterfaces&) = delete;
    COleControlInterfaces& operator=(const COleControlInterfaces&) = delete;

    // The interface for `riid` without a reference added, or null.
    IUnknown* Find(REFIID riid);

  private:
    class XOleObject : public IOleObject {
      public:
        explicit XOleObject(COleControl* control) : m_pControl(control) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT SetClientSite(IOleClientSite* site) override;
        HRESULT GetClientSite(IOleClientSite** site) override;
        HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
        HRESULT Close(DWORD) override;
        HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
        HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override;
        HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
        HRESULT GetClipboardData(DWORD, IDataObject** data) override;
        HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent,
                       LPCRECT position) override;
        HRESULT EnumVerbs(IEnumOLEVERB** verbs) override;
        HRESULT Update() override { return S_OK; }
        HRESULT IsUpToDate() override { return S_OK; }
        HRESULT GetUserClassID(CLSID* clsid) override;
        HRESULT GetUserType(DWORD form, LPOLESTR* userType) override;
        HRESULT SetExtent(DWORD aspect, SIZEL* size) override;
        HRESULT GetExtent(DWORD aspect, SIZEL* size) override;
        HRESULT Advise(IAdviseSink*, DWORD* connection) override;
        HRESULT Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
        HRESULT EnumAdvise(IEnumSTATDATA** advise) override;
        HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
        HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

      private:
        COleControl* m_pControl;
        IOleClientSite* m_pClientSite = nullptr;
    };

    class XViewObject : public IViewObject {
      public:
        explicit XViewObject(COleControl* control) : m_pControl(control) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target, HDC targetDevice,
                     HDC draw, LPCRECTL bounds, LPCRECTL windowBounds, BOOL (*pfnContinue)(ULONG_PTR),
                     ULONG_PTR continueArgument) override;
        HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colorSet) override;
        HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
        HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
        HRESULT SetAdvise(DWORD, DWORD, IAdviseSink*) override { return S_OK; }
        HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;

      private:
        COleControl* m_pControl;
    };

    class XProvideClassInfo : public IProvideClassInfo {
      public:
        explicit XProvideClassInfo(COleControl* control) : m_pControl(control) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetClassInfo(ITypeInfo** typeInfo) override;

      private:
        COleControl* m_pControl;
    };

    class XSpecifyPropertyPages : public ISpecifyPropertyPages {
      public:
        explicit XSpecifyPropertyPages(COleControl* control) : m_pControl(control) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetPages(CAUUID* pages) override;

      private:
        COleControl* m_pControl;
    };

    class XPersistStreamInit : public IPersistStreamInit {
      public:
        explicit XPersistStreamInit(COleControl* control) : m_pControl(control) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetClassID(CLSID* clsid) override;
        HRESULT IsDirty() override;
        HRESULT Load(IStream* stream) override;
        HRESULT Save(IStream* stream, BOOL clearDirty) override;
        HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
        HRESULT InitNew() override;

      private:
        COleControl* m_pControl;
    };

    XOleObject m_xOleObject;
    XViewObject m_xViewObject;
    XProvideClassInfo m_xProvideClassInfo;
    XSpecifyPropertyPages m_xSpecifyPropertyPages;
    XPersistStreamInit m_xPersistStreamInit;
};

// OLE controls as containers see them: the object's miscellaneous status and verbs, its class information,
// its property pages and the property frame that shows them.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/com.h>
#include <platform/gdi.h>
#include <platform/typelib.h>
#include <platform/winuser.h>

// Miscellaneous status bits.
#define OLEMISC_RECOMPOSEONRESIZE 0x1
// Each status is a separate bit, so a class combines them with | and a container tests them with
// &. For example, 0x20191 (131473 in decimal) is SETCLIENTSITEFIRST, ACTIVATEWHENVISIBLE,
// INSIDEOUT, CANTLINKINSIDE and RECOMPOSEONRESIZE together.
#define OLEMISC_ONLYICONIC 0x2
#define OLEMISC_INSERTNOTREPLACE 0x4
#define OLEMISC_STATIC 0x8
#define OLEMISC_CANTLINKINSIDE 0x10
#define OLEMISC_CANLINKBYOLE1 0x20
#define OLEMISC_ISLINKOBJECT 0x40
#define OLEMISC_INSIDEOUT 0x80
#define OLEMISC_ACTIVATEWHENVISIBLE 0x100
#define OLEMISC_RENDERINGISDEVICEINDEPENDENT 0x200
#define OLEMISC_INVISIBLEATRUNTIME 0x400
#define OLEMISC_ALWAYSRUN 0x800
#define OLEMISC_ACTSLIKEBUTTON 0x1000
#define OLEMISC_ACTSLIKELABEL 0x2000
#define OLEMISC_NOUIACTIVATE 0x4000
#define OLEMISC_ALIGNABLE 0x8000
#define OLEMISC_SIMPLEFRAME 0x10000
// Asks the container to call SetClientSite before it loads or initialises the object, so that the
// object can already consult its site while it reads its state.
#define OLEMISC_SETCLIENTSITEFIRST 0x20000

#define DVASPECT_CONTENT 1

// Verbs.
#define OLEIVERB_PRIMARY 0
// Negative numbers are the predefined verbs, which leaves the positive ones for verbs an object
// defines itself.
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
#define OLEIVERB_INPLACEACTIVATE (-5)
#define OLEIVERB_DISCARDUNDOSTATE (-6)
#define OLEIVERB_PROPERTIES (-7)

#define USERCLASSTYPE_FULL 1
#define USERCLASSTYPE_SHORT 2
#define USERCLASSTYPE_APPNAME 3

#define OLE_E_NOCONNECTION ((HRESULT)0x80040004)
// The top bit is clear, so this is a success code and FAILED does not catch it; a caller of DoVerb
// has to compare for it explicitly. OLEOBJ_E_NOVERBS has the same low part, 0x180, but is a
// failure.
#define OLEOBJ_S_INVALIDVERB ((HRESULT)0x00040180)
#define OLEOBJ_E_NOVERBS ((HRESULT)0x80040180)

// An alias and not a distinct type, so SIZE and SIZEL pointers are interchangeable and a pair of
// overloads on them would clash.
typedef SIZE SIZEL;
// These types are incomplete here, so their pointers can be stored and passed on, but calling even
// AddRef through one needs its full definition.
struct IOleClientSite;
struct IMoniker;
struct IDataObject;
struct IEnumOLEVERB;
struct IAdviseSink;
struct IEnumSTATDATA;
struct LOGPALETTE;

struct IOleObject : IUnknown {
    // A null site detaches the object from its container. An object that keeps the pointer holds a
    // reference to it and releases the earlier one.
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
    virtual HRESULT Close(DWORD saveOption) = 0;
    virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
    virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
    virtual HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
    virtual HRESULT GetClipboardData(DWORD reserved, IDataObject** data) = 0;
    virtual HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent,
                           LPCRECT position) = 0;
    virtual HRESULT EnumVerbs(IEnumOLEVERB** verbs) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
    // The text is allocated for the caller, who frees it with CoTaskMemFree.
    virtual HRESULT GetUserType(DWORD form, LPOLESTR* userType) = 0;
    // By OLE convention extents are in units of 0.01 mm, not pixels: one inch is 2540 units, so 96
    // pixels at 96 dpi are 2540.
    virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
    virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
    virtual HRESULT Advise(IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT Unadvise(DWORD connection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** advise) = 0;
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
    virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;
};

// Drawing an object into a device context.
typedef RECT RECTL;
// The same type as a pointer to const RECT, so a RECT can be passed to Draw without conversion.
typedef const RECTL* LPCRECTL;
struct DVTARGETDEVICE;

struct IViewObject : IUnknown {
    // `draw` is the surface drawn on, while `targetDevice` only describes the device the picture
    // is meant for. A non-null `pfnContinue` is called during long drawing with
    // `continueArgument`, and a FALSE from it asks to stop.
    virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target, HDC targetDevice,
                         HDC draw, LPCRECTL bounds, LPCRECTL windowBounds, BOOL (*pfnContinue)(ULONG_PTR),
                         ULONG_PTR continueArgument) = 0;
    virtual HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                                HDC targetDevice, LOGPALETTE** colorSet) = 0;
    // The value stored in `freeze` identifies this freeze and is what Unfreeze takes to end it.
    virtual HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) = 0;
    virtual HRESULT Unfreeze(DWORD freeze) = 0;
    virtual HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
    virtual HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;
};

extern const IID IID_IViewObject;

#define DV_E_DVASPECT ((HRESULT)0x8004006B)
#define VIEW_E_DRAW ((HRESULT)0x80040140)

// A counted array of GUIDs whose block the receiver frees with CoTaskMemFree.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    // The result fits OleCreatePropertyFrame: cElems goes in as `pageCount` and pElems as `pages`,
    // and the block is freed after the frame returns.
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// From the coclass a client can find the default event interface: it walks the implemented types
// for the one whose flags hold both IMPLTYPEFLAG_FDEFAULT and IMPLTYPEFLAG_FSOURCE (0x1 | 0x2 =
// 0x3).
struct IProvideClassInfo : IUnknown {
    // The type information of the object's class (its coclass).
    virtual HRESULT GetClassInfo(ITypeInfo** typeInfo) = 0;
};

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // each text is freed by the caller with CoTaskMemFree
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

struct IPropertyPageSite : IUnknown {
    // The page's way to report a change: `flags` combines PROPPAGESTATUS bits, and the frame can
    // then ask IsPageDirty.
    virtual HRESULT OnStatusChange(DWORD flags) = 0;
    virtual HRESULT GetLocaleID(LCID* lcid) = 0;
    virtual HRESULT GetPageContainer(IUnknown** container) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

// A page needs its site and its objects before Activate creates its window. Edits stay in the page
// until Apply writes them to the objects.
struct IPropertyPage : IUnknown {
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    virtual HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    // The page must hold its own references to the objects it keeps; a count of 0 tells it to
    // release them.
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT Show(UINT command) = 0;
    virtual HRESULT Move(LPCRECT rect) = 0;
    // S_OK means there are edits to apply and S_FALSE none, so SUCCEEDED cannot tell the two
    // apart.
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(LPCOLESTR helpDir) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

extern const IID IID_IOleObject;
extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IPropertyPage;
extern const IID IID_IPropertyPageSite;

// The modal property frame: creates each page by its class ID, gives it the objects, shows the pages
// together (caption: `caption` and " Properties"), applies the dirty pages when the frame closes with OK.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID lcid,
                               DWORD reserved, LPVOID reserved2);

// The miscellaneous status registered for a class (CLSID\{class}\MiscStatus[\aspect]).
HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status);

#endif  // _WIN32

/*
 * Learns a control's events from its type information and turns raised events into HostEvents.
 * FindDefaultSourceInterface goes from the class to its default event interface, and
 * ReadEventDescriptions records that interface's functions by dispid. MakeHostEvent then pairs the
 * arguments of one call with the names in such a description. Names and texts pass through
 * BstrToUtf8 on the way.
 */
#include <host/EventDescription.h>

#include <memory>

namespace {

// Releases a COM interface pointer when it goes out of scope.
template <class T>
struct CReleaser {
    // Owned while it is set; whoever hands the pointer on must clear it first.
    T* p = nullptr;
    ~CReleaser() {
        if (p)
            p->Release();
    }
};

}  // namespace

std::string BstrToUtf8(BSTR text) {
    // SysStringLen gives 0 for a null BSTR, so null and empty both become an empty text. The
    // length is stored with the string, so embedded zeros are kept.
    const int length = int(SysStringLen(text));
    if (length == 0)
        return std::string();
    // An ASCII text, as addresses and serial numbers are, is the same in UTF-8 unit by unit.
    int ascii = 0;
    while (ascii < length && text[ascii] < 0x80) ++ascii;
    if (ascii == length) {
        std::string result(size_t(length), '\0');
        for (int i = 0; i < length; ++i) result[size_t(i)] = char(text[i]);
        return result;
    }
    // The first call only measures and the second one fills. With an explicit length, no
    // terminator is counted or written.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string result(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// The caller owns the result and frees it with SysFreeString. Null means that the conversion or
// the allocation failed. An empty text is handled apart because MultiByteToWideChar refuses a
// length of 0, which would look like a failure.
BSTR Utf8ToBstr(const std::string& text) {
    if (text.empty())
        return SysAllocString(OLESTR(""));
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0)
        return nullptr;
    BSTR result = SysAllocStringLen(nullptr, UINT(length));
    if (result)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result, length);
    return result;
}

// The map is emptied first. When a function in the middle fails, the descriptions read before it
// stay in the map, so the result must be checked before the map is used.
HRESULT ReadEventDescriptions(ITypeInfo* eventInfo, EventDescriptions& descriptions) {
    descriptions.clear();
    if (!eventInfo)
        return E_POINTER;
    TYPEATTR* attributes = nullptr;
    HRESULT hr = eventInfo->GetTypeAttr(&attributes);
    if (FAILED(hr))
        return hr;
    // Copied out because the attributes are gone after ReleaseTypeAttr.
    const UINT count = attributes->cFuncs;
    eventInfo->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(hr = eventInfo->GetFuncDesc(i, &function)))
            return hr;
        EventDescription description;
        description.dispid = function->memid;
        for (SHORT p = 0; p < function->cParams; ++p)
            description.paramTypes.push_back(function->lprgelemdescParam[p].tdesc.vt);
        // GetNames puts the function's own name first and the parameters' after it, so 3
        // parameters need 4 places.
        std::vector<BSTR> names(size_t(function->cParams) + 1, nullptr);
        UINT got = 0;
        // Needs function->memid, so it must come before the release. The release comes before the
        // check, so that a failure does not leak the description.
        hr = eventInfo->GetNames(function->memid, names.data(), UINT(names.size()), &got);
        eventInfo->ReleaseFuncDesc(function);
        if (FAILED(hr))
            return hr;
        for (UINT n = 0; n < got; ++n) {
            if (n == 0)
                description.strName = BstrToUtf8(names[n]);
            else
                description.paramNames.push_back(BstrToUtf8(names[n]));
            SysFreeString(names[n]);
        }
        // A parameter the library leaves unnamed is still written, under its position.
        while (description.paramNames.size() < description.paramTypes.size())
            description.paramNames.push_back("arg" + std::to_string(description.paramNames.size() + 1));
        descriptions[description.dispid] = std::move(description);
    }
    return S_OK;
}

// On S_OK the caller owns *eventInfo and must release it; on any failure after the null check it
// is null.
HRESULT FindDefaultSourceInterface(ITypeInfo* classInfo, ITypeInfo** eventInfo, IID& iid) {
    if (!classInfo || !eventInfo)
        return E_POINTER;
    *eventInfo = nullptr;
    TYPEATTR* attributes = nullptr;
    HRESULT hr = classInfo->GetTypeAttr(&attributes);
    if (FAILED(hr))
        return hr;
    const UINT count = attributes->cImplTypes;
    classInfo->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < count; ++i) {
        INT flags = 0;
        if (FAILED(classInfo->GetImplTypeFlags(i, &flags)))
            continue;
        // Both flags must be set: an interface the class implements itself, or a source that is
        // not the default, is passed over.
        if ((flags & (IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FDEFAULT)) !=
            (IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FDEFAULT))
            continue;
        HREFTYPE reference = 0;
        if (FAILED(hr = classInfo->GetRefTypeOfImplType(i, &reference)))
            return hr;
        CReleaser<ITypeInfo> info;
        if (FAILED(hr = classInfo->GetRefTypeInfo(reference, &info.p)))
            return hr;
        TYPEATTR* eventAttributes = nullptr;
        if (FAILED(hr = info.p->GetTypeAttr(&eventAttributes)))
            return hr;
        iid = eventAttributes->guid;
        info.p->ReleaseTypeAttr(eventAttributes);
        *eventInfo = info.p;
        // The reference now belongs to the caller; without this the destructor would release it as
        // well.
        info.p = nullptr;
        return S_OK;
    }
    return E_NOINTERFACE;
}

// A null params counts as a call without arguments. On a type mismatch the event keeps the name
// and the arguments converted so far, so it is complete only with S_OK.
HRESULT MakeHostEvent(const EventDescription& description, const DISPPARAMS* params, HostEvent& event) {
    event = HostEvent();
    event.strName = description.strName;
    const UINT count = params ? params->cArgs : 0;
    if (count != description.paramNames.size())
        return E_INVALIDARG;
    event.args.reserve(count);
    for (UINT i = 0; i < count; ++i) {
        // Automation passes arguments last to first: of 3 arguments, the first named one is
        // rgvarg[2].
        const VARIANT* value = &params->rgvarg[count - 1 - i];
        const std::string& name = description.paramNames[i];
        VARTYPE type = value->vt;
        const bool byRef = (type & VT_BYREF) != 0;
        if (byRef && !value->byref)
            return DISP_E_TYPEMISMATCH;
        // With the by-reference bit masked off, a value and a pointer to it share one case, and
        // byRef chooses where to read.
        switch (type & ~VT_BYREF) {
            case VT_I4:
                event.args.push_back(MakeIntegerArg(name, byRef ? *value->plVal : value->lVal));
                break;
            case VT_I2:
                event.args.push_back(
                    MakeIntegerArg(name, byRef ? *static_cast<SHORT*>(value->byref) : value->iVal));
                break;
            // Read as unsigned before it is widened to 64 bits, so 4000000000 stays positive.
            case VT_UI4:
                event.args.push_back(
                    MakeIntegerArg(name, byRef ? *static_cast<ULONG*>(value->byref) : value->ulVal));
                break;
            case VT_BSTR:
                event.args.push_back(
                    MakeTextArg(name, BstrToUtf8(byRef ? *value->pbstrVal : value->bstrVal)));
                break;
            case VT_DATE:
                event.args.push_back(MakeDateArg(name, byRef ? *value->pdate : value->date));
                break;
            default:
                return DISP_E_TYPEMISMATCH;
        }
    }
    return S_OK;
}

// A small container of the Lumaro control: creates it by its ProgID, connects an event sink, opens the
// network and prints every event the control raises, until COUNT events (or for ever). Build it against
// an installed kit:  c++ -std=c++20 container.cpp $(pkg-config --cflags --libs lumaro) -o lumaro-container
#include <platform/com.h>
#include <platform/olectl.h>
#include <platform/typelib.h>
#include <platform/winuser.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <class T>
void Release(T* object) {
    if (object)
        object->Release();
}

std::string Utf8(const OLECHAR* text) {
    int size = text ? WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr) : 0;
    if (size <= 1)
        return std::string();
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(size_t(size - 1));
    return out;
}

// The control's event interface: the coclass's default source interface, read from its type library.
HRESULT FindEvents(IDispatch* control, ITypeInfo** events, IID& iid) {
    IProvideClassInfo* provider = nullptr;
    ITypeInfo* coclass = nullptr;
    TYPEATTR* attr = nullptr;
    HRESULT hr = control->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider));
    if (SUCCEEDED(hr))
        hr = provider->GetClassInfo(&coclass);
    if (SUCCEEDED(hr))
        hr = coclass->GetTypeAttr(&attr);
    for (UINT i = 0; SUCCEEDED(hr) && i < attr->cImplTypes; ++i) {
        INT flags = 0;
        HREFTYPE ref = 0;
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)) ||
            (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) !=
                (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        TYPEATTR* eventAttr = nullptr;
        if (SUCCEEDED(hr = coclass->GetRefTypeOfImplType(i, &ref)) &&
            SUCCEEDED(hr = coclass->GetRefTypeInfo(ref, events)) &&
            SUCCEEDED(hr = (*events)->GetTypeAttr(&eventAttr))) {
            iid = eventAttr->guid;
            (*events)->ReleaseTypeAttr(eventAttr);
        }
        break;
    }
    if (attr)
        coclass->ReleaseTypeAttr(attr);
    Release(coclass);
    Release(provider);
    return SUCCEEDED(hr) && *events ? S_OK : E_NOINTERFACE;
}

// Prints each event with its parameter names. It runs on the UI thread, inside the message loop: while it
// runs, the control receives nothing from any device, so a real handler stores its log and returns.
class CEventPrinter : public IDispatch {
  public:
    CEventPrinter(ITypeInfo* events, const IID& iid, long limit)
        : m_pEvents(events), m_iid(iid), m_nLimit(limit) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = riid == IID_IUnknown || riid == IID_IDispatch || riid == m_iid ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on main's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        BSTR names[16] = {};
        UINT count = 0;
        m_pEvents->GetNames(dispid, names, 16, &count);  // the event's name, then its parameters'
        std::printf("%s(", count ? Utf8(names[0]).c_str() : "?");
        for (UINT i = 0; i < params->cArgs; ++i) {
            // DISPPARAMS holds the arguments last first. Dates are OLE DATEs (days since 30 December 1899),
            // images hexadecimal text; VariantChangeType gives every one as text here.
            VARIANT& arg = params->rgvarg[params->cArgs - 1 - i];
            VARIANT text;
            VariantInit(&text);
            VariantChangeType(&text, &arg, 0, VT_BSTR);
            const char* quote = arg.vt == VT_BSTR ? "\"" : "";
            std::printf("%s%s=%s%s%s", i ? ", " : "", i + 1 < count ? Utf8(names[i + 1]).c_str() : "?", quote,
                        text.vt == VT_BSTR ? Utf8(text.bstrVal).c_str() : "?", quote);
            VariantClear(&text);
        }
        std::printf(")\n");
        std::fflush(stdout);
        for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
        if (++m_nSeen == m_nLimit)
            PostQuitMessage(0);
        return S_OK;
    }

  private:
    ITypeInfo* m_pEvents;
    IID m_iid;
    long m_nLimit, m_nSeen = 0;
};

// Calls a method of the control with one integer argument and answers its integer result.
LONG Call(IDispatch* control, const OLECHAR* method, LONG value) {
    LPOLESTR name = const_cast<LPOLESTR>(method);
    DISPID dispid = 0;
    VARIANT arg, result;
    VariantInit(&arg);
    VariantInit(&result);
    arg.vt = VT_I4;
    arg.lVal = value;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    if (FAILED(control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &dispid)) ||
        FAILED(control->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                               nullptr, nullptr)))
        return -1000;
    return result.vt == VT_I4 ? result.lVal : -1000;
}

// The whole text as a number from low to high, else -1.
long ParseNumber(const char* text, long low, long high) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && number >= low && number <= high ? number : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // PORT 1 to 65534; COUNT events before the container ends, 0 (the default) for no end.
    const long port = argc >= 2 ? ParseNumber(argv[1], 1, 65534) : -1;
    const long limit = argc >= 3 ? ParseNumber(argv[2], 0, 1000000000) : 0;
    if (argc < 2 || argc > 3 || port < 0 || limit < 0) {
        std::fprintf(stderr,
                     "usage: lumaro-container PORT [COUNT]  (PORT 1 to 65534, COUNT events to print)\n");
        return 2;
    }
    CoInitialize(nullptr);
    CLSID clsid{};
    IDispatch* control = nullptr;
    ITypeInfo* events = nullptr;
    IConnectionPointContainer* points = nullptr;
    IConnectionPoint* point = nullptr;
    IID iid{};
    DWORD cookie = 0;
    HRESULT hr = CLSIDFromProgID(OLESTR("Lumaro.LumaroCtrl.1"), &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&control));
    if (SUCCEEDED(hr))
        hr = FindEvents(control, &events, iid);
    CEventPrinter printer(events, iid, limit);
    if (SUCCEEDED(hr))
        hr = control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
    if (SUCCEEDED(hr))
        hr = points->FindConnectionPoint(iid, &point);
    if (SUCCEEDED(hr))
        hr = point->Advise(&printer, &cookie);
    // OpenNetwork: 1 listening, -2 the port cannot be opened (in use, not allowed).
    LONG opened = SUCCEEDED(hr) ? Call(control, OLESTR("OpenNetwork"), port) : 0;
    if (opened == 1) {
        std::printf("listening on port %ld\n", port);
        std::fflush(stdout);
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Call(control, OLESTR("CloseNetwork"), 0);
    } else {
        std::fprintf(stderr, "lumaro-container: cannot start (0x%08X, OpenNetwork %ld)\n", unsigned(hr),
                     long(opened));
    }
    if (point)
        point->Unadvise(cookie);
    Release(point);
    Release(points);
    Release(events);
    Release(control);
    CoUninitialize();
    return opened == 1 ? 0 : 1;
}

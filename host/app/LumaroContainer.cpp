/*
 * Hosts the control in this process: finds its class in the registry or registers its module,
 * creates it, activates it in a window that is never shown, and connects a sink to its events.
 * Create comes first, because most other methods use the control pointer without testing it.
 * ReadEvents supplies the event IID that Advise needs. Methods of the control are called by name
 * through IDispatch, with their arguments in reverse order. Steps that fail return an HRESULT and
 * mostly put a sentence for the user in `error`. Release undoes everything in the opposite order:
 * sink, control, window, module.
 */
#include "LumaroContainer.h"

#include <platform/classobject.h>
#include <platform/gdi.h>
#include <platform/module.h>
#include <platform/olectl.h>
#include <platform/registry.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

const char kLumaroProgID[] = "Lumaro.LumaroCtrl.1";
const char kLumaroModuleName[] = "Lumaro.OCX";

namespace {

const char kHostWindowClass[] = "LumaroHostWindow";
constexpr DWORD kCloseNoSave = 1;  // OLECLOSE_NOSAVE: the control persists nothing

// Releases an interface pointer on every way out of a scope. It takes no reference itself: p is
// filled through an out parameter, such as QueryInterface's, that already gave one.
template <class T>
struct CReleaser {
    T* p = nullptr;
    ~CReleaser() {
        if (p)
            p->Release();
    }
};

// Widens byte by byte, which suits the ASCII names of classes and methods; other text goes through
// Utf8ToBstr. The unsigned cast stops a byte such as 0xE9 from being sign-extended.
std::basic_string<OLECHAR> Wide(const char* text) {
    std::basic_string<OLECHAR> wide;
    for (const char* c = text; *c; ++c) wide += OLECHAR(static_cast<unsigned char>(*c));
    return wide;
}

// The module file the registry names for the class, or empty.
std::string RegisteredModulePath(const CLSID& clsid) {
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    OLECHAR wide[40];
    if (StringFromGUID2(clsid, wide, 40) == 0)
        return std::string();
    std::string key = "CLSID\\";
    // The GUID's text is plain ASCII, so narrowing loses nothing.
    for (const OLECHAR* c = wide; *c; ++c) key += char(*c);
    key += "\\InprocServer32";
    HKEY server = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS)
        return std::string();
    char path[4096] = {};
    // One byte less than the zeroed buffer is offered, so the path is terminated even when the
    // registry value was stored without its zero.
    DWORD size = sizeof path - 1, type = 0;
    // The null name reads the key's default value, which is where COM keeps the module's path.
    LONG result = RegQueryValueExA(server, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(path), &size);
    RegCloseKey(server);
    // A value of another type, or one too long for the buffer, counts as no path.
    return result == ERROR_SUCCESS && type == REG_SZ ? std::string(path) : std::string();
}

// Compares the paths after resolving links and dot segments, so two spellings of one file match.
// The weak form also accepts a file that does not exist.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

// Why a module file could not be loaded, in words.
std::string DescribeLoadError(DWORD error) {
    const char* words = nullptr;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_MOD_NOT_FOUND:
            words = "the file, or a library it needs, was not found";
            break;
        case ERROR_ACCESS_DENIED:
            words = "access is denied";
            break;
        case ERROR_BAD_EXE_FORMAT:
            words = "the file is not a module of this system";
            break;
        case ERROR_DLL_INIT_FAILED:
            words = "the module's initialisation failed";
            break;
        default:
            words = "the module could not be loaded";
            break;
    }
    // The number is always added, so an error that falls to the default words can still be
    // identified. Error 5 reads "access is denied (error 5)".
    return std::string(words) + " (error " + std::to_string(error) + ")";
}

// The window only serves as the control's parent, so every message gets the default handling.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Gives the code in hexadecimal, with its meaning where one is listed: E_FAIL becomes "0x80004005
// (failed)", an unlisted code just its number.
std::string DescribeHResult(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    const char* meaning = nullptr;
    switch (hr) {
        case REGDB_E_CLASSNOTREG:
            meaning = "class not registered";
            break;
        case CO_E_CLASSSTRING:
            meaning = "ProgID not registered";
            break;
        case CO_E_DLLNOTFOUND:
            meaning = "module file not found";
            break;
        case CO_E_ERRORINDLL:
            meaning = "module file cannot be loaded";
            break;
        case E_NOINTERFACE:
            meaning = "interface not supported";
            break;
        case E_OUTOFMEMORY:
            meaning = "out of memory";
            break;
        case E_FAIL:
            meaning = "failed";
            break;
        // What DllRegisterServer answers when the registry takes no keys (a file that cannot be written,
        // no right to write there).
        case SELFREG_E_TYPELIB:
            meaning = "the type library could not be written to the registry";
            break;
        case SELFREG_E_CLASS:
            meaning = "the class could not be written to the registry";
            break;
    }
    return meaning ? std::string(text) + " (" + meaning + ")" : std::string(text);
}

std::string DefaultModulePath() {
    char path[4096];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer's size means a truncated path and 0 means failure. Both leave
    // the name empty here or below, and the folder then becomes ".".
    std::string program(path, length < sizeof path ? length : 0);
    size_t slash = program.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
    const std::string beside = folder + "/" + kLumaroModuleName;
#ifdef LUMARO_MODULE_FROM_BIN
    // An installed host: the module is in the library folder when it is not beside the program.
    std::error_code ignored;
    const std::string installed = folder + "/" + LUMARO_MODULE_FROM_BIN + "/" + kLumaroModuleName;
    // The library folder wins only if the module is really there and not beside the program.
    if (!std::filesystem::exists(beside, ignored) && std::filesystem::exists(installed, ignored))
        return installed;
#endif
    // Returned without a check in the remaining cases, so a missing module shows up when it is
    // loaded, with this path in the message.
    return beside;
}

// Loads the module just long enough to run its DllRegisterServer. COM loads it again by the
// registered path when the control is created. `error` is written only on failure.
HRESULT CLumaroContainer::RegisterModule(const std::string& modulePath, std::string& error) {
    HMODULE module = LoadLibraryA(modulePath.c_str());
    if (!module) {
        // A zero error code is replaced, because HRESULT_FROM_WIN32(0) is S_OK and the caller
        // would take the failed load for a success.
        const DWORD loadError = GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND;
        error = "cannot load " + modulePath + ": " + DescribeLoadError(loadError);
        return HRESULT_FROM_WIN32(loadError);
    }
    auto reg = reinterpret_cast<LPFNREGISTERSERVER>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    // A module that lacks the export gets an error of its own kind instead of a call through null.
    HRESULT hr = reg ? reg() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(module);
    if (FAILED(hr))
        error = "cannot register " + modulePath + ": DllRegisterServer answered " + DescribeHResult(hr);
    return hr;
}

// Tries the registered class first and registers the given module only if that fails, or at once
// when bRegister is set. The module is registered at most once per call, which `registered` keeps
// track of.
HRESULT CLumaroContainer::Create(const std::string& modulePath, bool bRegister, std::string& error) {
    const std::basic_string<OLECHAR> progID = Wide(kLumaroProgID);
    CLSID clsid{};
    bool registered = false;
    // With bRegister the lookup is skipped: the preset failure leads straight into the
    // registration below.
    HRESULT hr = bRegister ? REGDB_E_CLASSNOTREG : CLSIDFromProgID(progID.c_str(), &clsid);
    if (FAILED(hr)) {
        if (FAILED(hr = RegisterModule(modulePath, error)))
            return hr;
        registered = true;
        // The class ID is still unknown at this point, so it is looked up again now that the
        // module has written its keys.
        if (FAILED(hr = CLSIDFromProgID(progID.c_str(), &clsid))) {
            error = std::string(kLumaroProgID) + " is not registered after registering " + modulePath + ": " +
                    DescribeHResult(hr);
            return hr;
        }
    }
    if (!registered) {
        // Registered earlier, perhaps by another build: say which module this host runs.
        std::string registeredPath = RegisteredModulePath(clsid);
        // Only a notice: the registered module is still the one used.
        if (!registeredPath.empty() && !SameFile(registeredPath, modulePath))
            std::fprintf(stderr,
                         "lumaro-host: using the registered module %s (--module %s registers this one)\n",
                         registeredPath.c_str(), modulePath.c_str());
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&m_pControl));
    // If the module was already registered above, another attempt would change nothing, so the
    // failure stands.
    if (FAILED(hr) && !registered) {
        // The registry may name a module file that has moved; the one given here is at hand.
        if (FAILED(hr = RegisterModule(modulePath, error)))
            return hr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&m_pControl));
    }
    if (FAILED(hr)) {
        // Call and Release test this pointer to see whether there is a control.
        m_pControl = nullptr;
        error = std::string("cannot create ") + kLumaroProgID + ": " + DescribeHResult(hr);
    }
    return hr;
}

HRESULT CLumaroContainer::Activate(std::string& error) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.lpszClassName = kHostWindowClass;
    // The result is not needed: if the class is really missing, creating the window fails and is
    // reported there.
    RegisterClassA(&windowClass);  // already there on a second container
    // Created without WS_VISIBLE, so it does not appear on the screen.
    m_hWindow = CreateWindowExA(0, kHostWindowClass, "lumaro-host", WS_OVERLAPPED, 0, 0, 64, 64, nullptr,
                                nullptr, nullptr, nullptr);
    if (!m_hWindow) {
        error = "cannot create the host's window (error " + std::to_string(GetLastError()) + ")";
        return HRESULT_FROM_WIN32(GetLastError());
    }
    CReleaser<IOleObject> object;
    HRESULT hr = m_pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object.p));
    if (SUCCEEDED(hr)) {
        RECT position{0, 0, 32, 32};
        // The control gets no client site and no message, just the parent window and a 32 by 32
        // rectangle inside it.
        hr = object.p->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, m_hWindow, &position);
    }
    if (FAILED(hr))
        error = "cannot activate the control: " + DescribeHResult(hr);
    return hr;
}

// Goes from the control to its class information, from there to the default source interface, and
// reads the events from that. Each step runs only if the one before succeeded, so `hr` keeps the
// first failure and no null pointer is used.
HRESULT CLumaroContainer::ReadEvents(EventDescriptions& descriptions, IID& eventIID, std::string& error) {
    CReleaser<IProvideClassInfo> provider;
    CReleaser<ITypeInfo> classInfo, eventInfo;
    HRESULT hr = m_pControl->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider.p));
    if (SUCCEEDED(hr))
        hr = provider.p->GetClassInfo(&classInfo.p);
    if (SUCCEEDED(hr))
        hr = FindDefaultSourceInterface(classInfo.p, &eventInfo.p, eventIID);
    if (SUCCEEDED(hr))
        hr = ReadEventDescriptions(eventInfo.p, descriptions);
    if (FAILED(hr))
        error = "cannot read the control's events from its type library: " + DescribeHResult(hr);
    return hr;
}

HRESULT CLumaroContainer::Advise(IDispatch* sink, const IID& eventIID, std::string& error) {
    CReleaser<IConnectionPointContainer> container;
    HRESULT hr =
        m_pControl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container.p));
    // The connection point is kept with the cookie, because Release needs both to disconnect.
    if (SUCCEEDED(hr))
        hr = container.p->FindConnectionPoint(eventIID, &m_pPoint);
    if (SUCCEEDED(hr))
        hr = m_pPoint->Advise(sink, &m_dwCookie);
    if (FAILED(hr)) {
        error = "cannot connect to the control's events: " + DescribeHResult(hr);
        // When the point was found but refused the sink, it is dropped here; otherwise Release
        // would try to end a connection that was never made.
        if (m_pPoint)
            m_pPoint->Release();
        m_pPoint = nullptr;
    }
    return hr;
}

// Looks up the method's DISPID by name on each call, then invokes it. `args` must be in reverse
// order and stays the caller's to clear. The return value is 0 on failure, but a method may answer
// 0 too, so callers must look at `hr`.
LONG CLumaroContainer::Call(const char* method, VARIANT* args, UINT count, HRESULT& hr) {
    if (!m_pControl) {
        hr = E_UNEXPECTED;  // not created, or released
        return 0;
    }
    std::basic_string<OLECHAR> name = Wide(method);
    LPOLESTR names[] = {name.data()};
    DISPID dispid = DISPID_UNKNOWN;
    hr = m_pControl->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr))
        return 0;
    DISPPARAMS params{args, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    hr = m_pControl->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                            nullptr);
    // Only a 32-bit integer is taken as an answer; any other type counts as 0. It is read before
    // VariantClear empties the result.
    LONG value = result.vt == VT_I4 ? result.lVal : 0;
    VariantClear(&result);
    return value;
}

LONG CLumaroContainer::Call(const char* method, LONG number, HRESULT& hr) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = number;
    // An integer owns no memory, so the argument needs no clearing afterwards.
    return Call(method, &arg, 1, hr);
}

// Calls a method that takes (ip, port, text). As IDispatch wants the last argument first, ip goes
// to args[2], port to args[1] and text to args[0].
LONG CLumaroContainer::CallReply(const char* method, const std::string& ip, LONG port,
                                 const std::string& text, HRESULT& hr) {
    VARIANT args[3];
    for (VARIANT& arg : args) VariantInit(&arg);
    args[2].vt = VT_BSTR;
    args[2].bstrVal = Utf8ToBstr(ip);
    args[1].vt = VT_I4;
    args[1].lVal = port;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = Utf8ToBstr(text);
    LONG result = Call(method, args, 3, hr);
    // Frees the two strings made above, whether or not the call succeeded, since Call leaves its
    // arguments alone.
    for (VARIANT& arg : args) VariantClear(&arg);
    return result;
}

HRESULT CLumaroContainer::ShowAboutBox() {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return m_pControl->Invoke(DISPID_ABOUTBOX, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                              nullptr, nullptr);
}

// Lets the control paint into a bitmap in memory and copies it out, top row first, four bytes to a
// pixel. `pixels` is filled only if drawing succeeded.
HRESULT CLumaroContainer::Draw(uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels,
                               std::string& error) {
    CReleaser<IViewObject> view;
    HRESULT hr = m_pControl->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view.p));
    if (FAILED(hr)) {
        error = "the control cannot be drawn: " + DescribeHResult(hr);
        return hr;
    }
    // The extent is in 0.01 mm; the screen has 96 pixels to the inch.
    width = height = 32;
    CReleaser<IOleObject> object;
    SIZEL extent{};
    // An extent is used only if both sides are positive and below 40 inches (101600 units), which
    // gives at most 3840 pixels a side. Otherwise the size stays 32 by 32.
    if (SUCCEEDED(m_pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object.p))) &&
        SUCCEEDED(object.p->GetExtent(DVASPECT_CONTENT, &extent)) && extent.cx > 0 && extent.cy > 0 &&
        extent.cx < 2540 * 40 && extent.cy < 2540 * 40) {
        // An inch is 2540 units, and adding half of that rounds to the nearest pixel: 1000 units
        // give (96000 + 1270) / 2540 = 38, where plain division would give 37.
        width = uint32_t((extent.cx * 96 + 1270) / 2540);
        height = uint32_t((extent.cy * 96 + 1270) / 2540);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = dc ? CreateCompatibleBitmap(dc, int(width), int(height)) : nullptr;
    // SelectObject returns the bitmap that was there before. Null here covers a failure of any of
    // the three steps, and the cleanup below tests each handle by itself.
    HGDIOBJ previous = bitmap ? SelectObject(dc, bitmap) : nullptr;
    if (!previous) {
        error = "no memory device context to draw the control in";
        hr = E_OUTOFMEMORY;
    } else {
        RECTL bounds{0, 0, LONG(width), LONG(height)};
        hr = view.p->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
        if (FAILED(hr))
            error = "the control did not draw: " + DescribeHResult(hr);
    }
    if (SUCCEEDED(hr)) {
        pixels.resize(size_t(width) * height * 4);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                COLORREF color = GetPixel(dc, int(x), int(y));
                // Rows follow each other without padding: at a width of 32, the pixel at x = 2, y
                // = 1 starts at (32 + 2) * 4 = 136.
                uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
                // The order is blue, green, red and a zero byte, so pure red is stored as 0, 0,
                // 255, 0.
                p[0] = GetBValue(color);
                p[1] = GetGValue(color);
                p[2] = GetRValue(color);
                p[3] = 0;
            }
    }
    // The old bitmap goes back first, because a bitmap must not be deleted while it is selected
    // into a device context.
    if (previous)
        SelectObject(dc, previous);
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
    return hr;
}

// Works after a partly failed start and may be called again, since each part is tested and then
// set to null.
void CLumaroContainer::Release() {
    if (m_pPoint) {
        // Disconnected before the control closes, so the sink hears nothing of what the control
        // raises while closing.
        m_pPoint->Unadvise(m_dwCookie);
        m_pPoint->Release();
        m_pPoint = nullptr;
    }
    if (m_pControl) {
        CReleaser<IOleObject> object;
        if (SUCCEEDED(m_pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object.p))))
            object.p->Close(kCloseNoSave);
        m_pControl->Release();
        m_pControl = nullptr;
    }
    // The control was activated inside this window, so the window goes after it.
    if (m_hWindow)
        DestroyWindow(m_hWindow);
    m_hWindow = nullptr;
    // The module goes once nothing of it is in use.
    CoFreeUnusedLibraries();
}

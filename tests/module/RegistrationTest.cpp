/*
 * Exercises the module's self-registration from end to end. The exported entry points write and
 * remove registry keys, the tests read these back under HKEY_CLASSES_ROOT, and COM then has to
 * find the classes and the type library through them. The same round trip is repeated through the
 * lumaro-regsvr program in a process of its own. Registration must precede any lookup by CLSID,
 * ProgID or library id, and a check that the module may unload comes after the page is released or
 * the factory unlocked.
 */
#include <platform/classobject.h>
#include <platform/olectl.h>
#include <platform/registry.h>
#include <platform/typelib.h>

#include "ModuleTestSupport.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Failures come back as marker texts, so a failed comparison shows whether the key or only the
// value was absent. A null name reads the key's default value.
std::string Value(const std::string& key, const char* name = nullptr) {
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "<no key>";
    // Zeroed first, because the registry may hold a string without its terminator. Data over 1024
    // bytes makes the query fail and reads as "<no value>".
    char text[1024] = {};
    DWORD size = sizeof text;
    LONG error = RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(handle);
    return error == ERROR_SUCCESS ? std::string(text) : "<no value>";
}

// A key without a default value still counts as existing, since Value answers "<no value>" for it.
// Marker keys such as Control can be tested this way.
bool KeyExists(const std::string& key) {
    return Value(key) != "<no key>";
}

// An identifier of the type library as the registry writes it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidText(REFGUID guid) {
    OLECHAR text[39] = {};
    // Braces, 32 hex digits and 4 hyphens make 38 characters, and the terminator makes 39.
    // StringFromGUID2 counts the terminator in its result and returns 0 when the buffer is too
    // small.
    const int written = StringFromGUID2(guid, text, 39);
    return written == 39 ? std::string(text, text + 38) : "<no text>";
}

// These constants are initialised in the order they are written, so kLibText has to stay above
// kLib, which is built from it.
const std::string kLibText = GuidText(LIBID_LumaroLib);
const std::string kCtrl = "CLSID\\" + GuidText(CLSID_Lumaro);
const std::string kPage = "CLSID\\" + GuidText(CLSID_LumaroPropPage);
const std::string kLib = "TypeLib\\" + kLibText;
const std::string kDispatch = "Interface\\" + GuidText(DIID__DLumaro);
const std::string kEvents = "Interface\\" + GuidText(DIID__DLumaroEvents);

typedef HRESULT (*EntryPoint)();

// The temporary registry is a member, so it is in place before SetUp runs and goes away only after
// TearDown has freed the module and closed COM.
class RegistrationTest : public ::testing::Test {
  protected:
    // A container initialises COM before it asks for a class; Windows refuses CoCreateInstance before.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_module = LoadLibraryA(ModulePath().c_str());
        ASSERT_NE(m_module, nullptr) << GetLastError();
    }
    void TearDown() override {
        FreeLibrary(m_module);
        CoUninitialize();
    }
    // Looks the export up by name on each call. An absent export yields E_NOTIMPL, so the caller's
    // comparison fails instead of a null pointer being called.
    HRESULT Call(const char* name) {
        auto entry =
            reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, name)));
        return entry ? entry() : E_NOTIMPL;
    }
    CTempRegistry m_registry;
    HMODULE m_module = nullptr;
};

TEST_F(RegistrationTest, RegisteringWritesTheControlItsPageAndItsTypeLibrary) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    EXPECT_EQ(Value(kCtrl), "Lumaro Control");
    EXPECT_EQ(Value(kCtrl + "\\InprocServer32"), ModulePath());
    EXPECT_EQ(Value(kCtrl + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(kCtrl + "\\ProgID"), LUMARO_CTRL_PROGID);
    EXPECT_TRUE(KeyExists(kCtrl + "\\Control"));
    // The Insertable key would offer the control in the Insert Object dialogs of containers.
    EXPECT_FALSE(KeyExists(kCtrl + "\\Insertable"));
    EXPECT_EQ(Value(kCtrl + "\\ToolboxBitmap32"), ModulePath() + ", 1");
    // The subkey 1 is DVASPECT_CONTENT. The decimal text 131473 equals 0x20191, the number
    // OleRegGetMiscStatus has to return further down.
    EXPECT_EQ(Value(kCtrl + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(Value(kCtrl + "\\TypeLib"), kLibText);
    EXPECT_EQ(Value(kCtrl + "\\Version"), "1.0");
    EXPECT_EQ(Value(LUMARO_CTRL_PROGID), "Lumaro Control");
    EXPECT_EQ(Value(std::string(LUMARO_CTRL_PROGID) + "\\CLSID"), GuidText(CLSID_Lumaro));

    EXPECT_EQ(Value(kPage), "Lumaro Property Page");
    EXPECT_EQ(Value(kPage + "\\InprocServer32"), ModulePath());
    // The key exists but names no threading model, so COM treats the page as a class for the main
    // single-threaded apartment.
    EXPECT_EQ(Value(kPage + "\\InprocServer32", "ThreadingModel"), "<no value>");

    EXPECT_EQ(Value(kLib + "\\1.0"), "Lumaro ActiveX Control module");
    // FLAGS are the library's own flags: a library of controls, and widl marks its libraries as images on
    // disk as well.
    ITypeLib* lib = nullptr;
    // Loading by library id follows the registered path, which proves that the keys work and not
    // merely that they are there.
    ASSERT_EQ(LoadRegTypeLib(LIBID_LumaroLib, 1, 0, 0, &lib), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attributes), S_OK);
    // Copied out because ReleaseTLibAttr frees the structure, and that call in turn needs the
    // library still held.
    const WORD flags = attributes->wLibFlags;
    lib->ReleaseTLibAttr(attributes);
    lib->Release();
    // Masking lets both 2 (control) and 10 (control with disk image) pass. The FLAGS value must
    // then match the full number, unmasked, in decimal.
    EXPECT_EQ(flags & ~LIBFLAG_FHASDISKIMAGE, LIBFLAG_FCONTROL);
    EXPECT_EQ(Value(kLib + "\\1.0\\FLAGS"), std::to_string(flags));
    // The path of the library for the system it was built for.
    EXPECT_EQ(Value(kLib + (sizeof(void*) == 8 ? "\\1.0\\0\\win64" : "\\1.0\\0\\win32")), ModulePath());
    EXPECT_EQ(Value(kDispatch), "_DLumaro");
    EXPECT_EQ(Value(kEvents + "\\TypeLib"), kLibText);

    DWORD status = 0;
    EXPECT_EQ(OleRegGetMiscStatus(CLSID_Lumaro, DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(OLESTR("Lumaro.LumaroCtrl.1"), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Lumaro));
}

TEST_F(RegistrationTest, RegisterThenUnregisterLeavesNothingOfTheModule) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);  // registering again changes nothing
    // A single call has to undo both registrations: they overwrite the same keys and are not
    // counted.
    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    for (const std::string& key : {kCtrl, kPage, kLib, kDispatch, kEvents, std::string(LUMARO_CTRL_PROGID),
                                   std::string(LUMARO_PROPPAGE_PROGID)})
        EXPECT_FALSE(KeyExists(key)) << key;
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(LIBID_LumaroLib, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
    // The library is gone: unregistering again fails as the platform's own does.
    EXPECT_EQ(Call("DllUnregisterServer"), SELFREG_E_TYPELIB);
}

TEST_F(RegistrationTest, TheClassFactoryServesThePropertyPageAndHoldsTheModule) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    IPropertyPage* page = nullptr;
    // COM finds the server through the registry, so this depends on the registration just made.
    ASSERT_EQ(CoCreateInstance(CLSID_LumaroPropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    std::string title;
    for (int i = 0; info.pszTitle[i]; ++i) title += char(info.pszTitle[i]);
    EXPECT_EQ(title, "General");
    // In pixels, as the frame sizes its page area: the template's 250 by 62 dialog units in the page's own
    // font (the stand-in's dialog unit is a pixel).
    WNDCLASSA parentClass{};
    // The page template is a child dialog and cannot be created without a parent. An empty popup
    // window that is not shown is enough.
    parentClass.lpfnWndProc = DefWindowProcA;
    parentClass.lpszClassName = "LumaroPageProbeParent";
    RegisterClassA(&parentClass);
    HWND parent = CreateWindowExA(0, parentClass.lpszClassName, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    HWND probe = CreateDialogParamA(m_module, MAKEINTRESOURCE(IDD_PROPPAGE_LUMARO), parent, nullptr, 0);
    ASSERT_NE(probe, nullptr);
    // MapDialogRect converts the rectangle in place. Starting at 0, 0 makes right and bottom the
    // width and height in pixels: with base units of 6 by 13, for instance, the width becomes 250
    // * 6 / 4 = 375.
    RECT units{}, pixels{0, 0, 250, 62};
    ASSERT_TRUE(GetDialogRect(probe, &units));
    EXPECT_EQ(units.right - units.left, 250);
    EXPECT_EQ(units.bottom - units.top, 62);
    ASSERT_TRUE(MapDialogRect(probe, &pixels));
    DestroyDialog(probe);
    DestroyWindow(parent);
    EXPECT_EQ(info.size.cx, pixels.right);
    EXPECT_EQ(info.size.cy, pixels.bottom);
#ifdef _WIN32
    EXPECT_GT(info.size.cx, 250) << "dialog units where pixels are asked for";
#endif
    // GetPageInfo allocates the title with the COM task allocator and leaves freeing it to the
    // caller.
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    page->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_LumaroPropPage, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(TRUE);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    factory->LockServer(FALSE);
    // The factory is still referenced here, yet the module may unload: a lock counts, a plain
    // reference to the factory does not.
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
    IUnknown* aggregated = nullptr;
    // The factory serves merely as a non-null outer object, which is enough to request aggregation
    // and have it refused.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                      reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    factory->Release();

    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_module, "DllGetClassObject")));
    void* unknown = nullptr;
    // An interface id is passed as the class id: a valid identifier that names no class of this
    // module.
    EXPECT_EQ(getClassObject(IID_IDispatch, IID_IClassFactory, &unknown), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(unknown, nullptr);
    // Lets COM drop its own hold on the module now that DllCanUnloadNow answers S_OK, before
    // TearDown frees the fixture's.
    CoFreeUnusedLibraries();
}

// Runs lumaro-regsvr with `arguments` (the registry is the one this process names) and answers whether it
// exited with 0; `output` gets what it printed.
bool RunRegsvr(const std::string& arguments, std::string& output) {
    // The random number keeps test processes running side by side from writing to the same capture
    // file.
    std::string capture = ProgramFolder() + "regsvr-output-" + std::to_string(std::random_device{}());
    // The call blocks until the program ends, so the capture is complete when read. Standard error
    // is redirected after standard output and lands in the same file.
    int status =
        std::system((ProgramFolder() + "lumaro-regsvr " + arguments + " > " + capture + " 2>&1").c_str());
    std::ifstream in(capture);
    // assign replaces the earlier text, so one string can serve several runs in a row.
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(capture.c_str());
    return status == 0;
}

TEST(Regsvr, RegistersAndUnregistersAModuleAndReportsFailures) {
    CTempRegistry registry;
    std::string output;
    ASSERT_TRUE(RunRegsvr(ModulePath(), output)) << output;
    EXPECT_NE(output.find("DllRegisterServer in " + ModulePath() + " succeeded."), std::string::npos)
        << output;
    // The key was written by another process, so finding it here shows that both use the same
    // registry.
    EXPECT_EQ(Value(kCtrl + "\\InprocServer32"), ModulePath());
    ASSERT_TRUE(RunRegsvr("-u " + ModulePath(), output)) << output;
    EXPECT_NE(output.find("DllUnregisterServer in " + ModulePath() + " succeeded."), std::string::npos);
    EXPECT_FALSE(KeyExists(kCtrl));
    // The library was unregistered by the run before, so this one fails; 0x80040200 is
    // SELFREG_E_TYPELIB.
    EXPECT_FALSE(RunRegsvr("-u " + ModulePath(), output));
    EXPECT_NE(output.find("failed with error 0x80040200"), std::string::npos) << output;
    EXPECT_FALSE(RunRegsvr(ProgramFolder() + "NoSuch.OCX", output));
    EXPECT_NE(output.find("LoadLibrary"), std::string::npos) << output;
    EXPECT_FALSE(RunRegsvr(ProgramFolder() + "TestModule.dll", output));  // a module without the entry point
    EXPECT_NE(output.find("entry point was not found"), std::string::npos) << output;
    // Without arguments the usage text accompanies a failure; the same text on request, below,
    // exits with 0.
    EXPECT_FALSE(RunRegsvr("", output));
    EXPECT_NE(output.find("usage"), std::string::npos);
    EXPECT_TRUE(RunRegsvr("--help", output));  // asked for: not a failure
    EXPECT_NE(output.find("usage"), std::string::npos);
}

}  // namespace

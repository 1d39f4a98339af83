// Registration of controls, property pages and type libraries under HKEY_CLASSES_ROOT.
#include <framework/afxole.h>
#include <platform/registry.h>
#include <platform/resource.h>

#include <string>

namespace {

// Writes and removes the registry entries through which COM finds the module's controls, property
// pages and type library. RegisterServer writes what controls and pages have in common, and the
// control's registration adds its own keys and the ProgID. Each step runs only if the ones before
// it succeeded, and entries already written stay when a later one fails. Unregistering deletes
// whole key trees, while type libraries go through the OLE functions.
std::string GuidText(REFGUID guid) {
    // The text of a GUID is 38 characters with its braces and hyphens, 39 units with the
    // terminator. All are ASCII, so narrowing them one by one below loses nothing.
    OLECHAR wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    std::string text;
    for (int i = 0; wide[i]; ++i) text += char(wide[i]);
    return text;
}

// A path that does not fit comes back cut, with n equal to the buffer size. It counts as a failure
// and gives an empty text, so that no broken path gets registered as the server.
std::string ModulePath(HINSTANCE instance) {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(instance, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string LoadText(HINSTANCE instance, UINT id) {
    char text[512];
    int n = LoadStringA(instance, id, text, sizeof text);
    return std::string(text, size_t(n > 0 ? n : 0));
}

// A null name sets the key's default value, and missing parent keys are created on the way. The
// size of a REG_SZ value includes its terminator: "Apartment" is stored as 10 bytes.
bool SetText(const std::string& key, const char* name, const std::string& value) {
    HKEY handle;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG error = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                DWORD(value.size() + 1));
    RegCloseKey(handle);
    return error == ERROR_SUCCESS;
}

// For keys such as Control and Insertable, whose mere presence is the mark.
bool CreateKey(const std::string& key) {
    HKEY handle;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// A key that is not there counts as deleted, so unregistering twice succeeds.
bool DeleteTree(const std::string& key) {
    LONG error = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

std::basic_string<OLECHAR> Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::basic_string<OLECHAR> wide(size_t(n > 0 ? n : 0), OLECHAR(0));
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

// The path and the name are fetched before anything is written, so a missing string resource
// leaves the registry untouched. Apartment wins if both threading flags are set. With neither, no
// ThreadingModel is written here, and COM keeps a class without one to the process's main
// apartment.
bool RegisterServer(HINSTANCE instance, const std::string& classKey, const std::string& typeName,
                    int nRegFlags) {
    std::string path = ModulePath(instance);
    if (path.empty() || typeName.empty())
        return false;
    bool ok = SetText(classKey, nullptr, typeName) && SetText(classKey + "\\InprocServer32", nullptr, path);
    if (nRegFlags & afxRegApartmentThreading)
        ok = ok && SetText(classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    else if (nRegFlags & afxRegFreeThreading)
        ok = ok && SetText(classKey + "\\InprocServer32", "ThreadingModel", "Free");
    return ok;
}

}  // namespace

BOOL AfxOleRegisterControlClass(HINSTANCE instance, REFCLSID clsid, LPCSTR progID, UINT idTypeName,
                                UINT idBitmap, int nRegFlags, DWORD dwMiscStatus, REFGUID tlid,
                                WORD wVerMajor, WORD wVerMinor) {
    std::string classKey = "CLSID\\" + GuidText(clsid);
    std::string typeName = LoadText(instance, idTypeName);
    std::string version = std::to_string(wVerMajor) + "." + std::to_string(wVerMinor);
    // The bitmap entry is the module's path, a comma and the resource id, as in "C:\x.ocx, 101".
    // MiscStatus holds a general default of 0, and its subkey 1, the number of DVASPECT_CONTENT,
    // holds the control's real bits.
    bool ok = RegisterServer(instance, classKey, typeName, nRegFlags) && CreateKey(classKey + "\\Control") &&
              SetText(classKey + "\\ToolboxBitmap32", nullptr,
                      ModulePath(instance) + ", " + std::to_string(idBitmap)) &&
              SetText(classKey + "\\MiscStatus", nullptr, "0") &&
              SetText(classKey + "\\MiscStatus\\1", nullptr, std::to_string(dwMiscStatus)) &&
              SetText(classKey + "\\TypeLib", nullptr, GuidText(tlid)) &&
              SetText(classKey + "\\Version", nullptr, version);
    if (ok && (nRegFlags & afxRegInsertable))
        ok = CreateKey(classKey + "\\Insertable");
    // The link is written both ways, so that a ProgID can be looked up from the class id and the
    // class id from the ProgID.
    if (ok && progID && *progID)
        ok = SetText(classKey + "\\ProgID", nullptr, progID) && SetText(progID, nullptr, typeName) &&
             SetText(std::string(progID) + "\\CLSID", nullptr, GuidText(clsid));
    return ok;
}

// The ProgID's tree is deleted even when the class's could not be. The test for an empty progID
// matters, since an empty name does not denote a key below HKEY_CLASSES_ROOT.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR progID) {
    bool ok = DeleteTree("CLSID\\" + GuidText(clsid));
    if (progID && *progID)
        ok = DeleteTree(progID) && ok;
    return ok;
}

BOOL AfxOleRegisterPropertyPageClass(HINSTANCE instance, REFCLSID clsid, UINT idTypeName, int nRegFlags) {
    return RegisterServer(instance, "CLSID\\" + GuidText(clsid), LoadText(instance, idTypeName), nRegFlags);
}

// Without a file name the library is taken from the module's own resources. LoadTypeLib is given a
// path here, and registration is left to the explicit call below.
BOOL AfxOleRegisterTypeLib(HINSTANCE instance, REFGUID tlid, LPCSTR fileName, LPCSTR helpDir) {
    std::string path = fileName ? std::string(fileName) : ModulePath(instance);
    std::basic_string<OLECHAR> widePath = Wide(path);
    ITypeLib* lib = nullptr;
    if (path.empty() || FAILED(LoadTypeLib(widePath.c_str(), &lib)))
        return FALSE;
    TLIBATTR* attributes = nullptr;
    // A file that holds a library with another id is not registered.
    bool ok = SUCCEEDED(lib->GetLibAttr(&attributes)) && IsEqualGUID(attributes->guid, tlid);
    if (attributes)
        lib->ReleaseTLibAttr(attributes);
    std::basic_string<OLECHAR> wideHelp = helpDir ? Wide(helpDir) : std::basic_string<OLECHAR>();
    // RegisterTypeLib takes its texts as non-const pointers, hence data() on local strings.
    ok = ok && SUCCEEDED(RegisterTypeLib(lib, widePath.data(), helpDir ? wideHelp.data() : nullptr));
    lib->Release();
    return ok;
}

// Type libraries are registered separately for 32-bit and 64-bit systems; the pointer size picks
// the one this module was built for, 8 bytes meaning SYS_WIN64.
BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor, WORD wVerMinor, LCID lcid) {
    return SUCCEEDED(
        UnRegisterTypeLib(tlid, wVerMajor, wVerMinor, lcid, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32));
}

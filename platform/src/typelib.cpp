// Type libraries read from their binary form (resource_format.h) into an immutable description that
// ITypeLib and ITypeInfo objects share; registration under HKEY_CLASSES_ROOT\TypeLib and \Interface.
#include <platform/resource.h>
#include <platform/resource_format.h>
#include <platform/typelib.h>

#include "byte_reader.h"
#include "com_internal.h"
#include "module_internal.h"
#include "registry_helpers.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// The proxy that marshals every dispatch interface.
const char* const kDispatchProxy = "{00020420-0000-0000-C000-000000000046}";

struct TlParam {
    std::string name;
    VARTYPE vt;
    USHORT flags;
};

struct TlFunction {
    MEMBERID memberId;
    USHORT invokeKind;
    USHORT flags;
    VARTYPE result;
    std::string name, help;
    std::vector<TlParam> params;
};

struct TlImpl {
    uint32_t index;
    INT flags;
};

// A constant of an enumeration.
struct TlConstant {
    std::string name;
    LONG value;
};

// The member IDs of an enumeration's constants, as type library compilers give them.
constexpr MEMBERID CONSTANT_MEMBERID_BASE = 0x40000000;

struct TlType {
    TYPEKIND kind;
    GUID guid;
    std::string name, help;
    DWORD helpContext;
    WORD flags, major, minor;
    std::vector<TlFunction> functions;
    std::vector<TlImpl> implemented;
    std::vector<TlConstant> constants;
};

struct TlLibrary {
    TLIBATTR attributes;
    std::string name, help, helpFile;
    DWORD helpContext;
    std::vector<TlType> types;
};

bool ParseLibrary(const BYTE* data, size_t size, TlLibrary& lib) {
    CByteReader in(data, size);
    if (!in.Magic(LUMARO_TYPELIB_MAGIC))
        return false;
    lib.attributes.guid = in.Guid();
    lib.attributes.lcid = in.Read<uint32_t>();
    lib.attributes.syskind = SYSKIND(in.Read<uint32_t>());
    lib.attributes.wMajorVerNum = in.Read<uint16_t>();
    lib.attributes.wMinorVerNum = in.Read<uint16_t>();
    lib.attributes.wLibFlags = in.Read<uint16_t>();
    in.Read<uint16_t>();
    lib.name = in.Text();
    lib.help = in.Text();
    lib.helpFile = in.Text();
    lib.helpContext = in.Read<uint32_t>();
    uint32_t types = in.Read<uint32_t>();
    for (uint32_t t = 0; t < types && in.Ok(); ++t) {
        TlType type;
        type.kind = TYPEKIND(in.Read<uint32_t>());
        type.guid = in.Guid();
        type.name = in.Text();
        type.help = in.Text();
        type.helpContext = in.Read<uint32_t>();
        type.flags = in.Read<uint16_t>();
        type.major = in.Read<uint16_t>();
        type.minor = in.Read<uint16_t>();
        in.Read<uint16_t>();
        uint32_t functions = in.Read<uint32_t>();
        for (uint32_t f = 0; f < functions && in.Ok(); ++f) {
            TlFunction fn;
            fn.memberId = in.Read<int32_t>();
            fn.invokeKind = in.Read<uint16_t>();
            fn.flags = in.Read<uint16_t>();
            fn.result = in.Read<uint16_t>();
            in.Read<uint16_t>();
            fn.name = in.Text();
            fn.help = in.Text();
            uint32_t params = in.Read<uint32_t>();
            for (uint32_t p = 0; p < params && in.Ok(); ++p) {
                TlParam param;
                param.name = in.Text();
                param.vt = in.Read<uint16_t>();
                param.flags = in.Read<uint16_t>();
                fn.params.push_back(std::move(param));
            }
            type.functions.push_back(std::move(fn));
        }
        uint32_t implemented = in.Read<uint32_t>();
        for (uint32_t i = 0; i < implemented && in.Ok(); ++i) {
            TlImpl impl;
            impl.index = in.Read<uint32_t>();
            impl.flags = in.Read<int32_t>();
            type.implemented.push_back(impl);
        }
        uint32_t constants = in.Read<uint32_t>();
        for (uint32_t c = 0; c < constants && in.Ok(); ++c) {
            TlConstant constant;
            constant.name = in.Text();
            constant.value = in.Read<int32_t>();
            type.constants.push_back(std::move(constant));
        }
        lib.types.push_back(std::move(type));
    }
    if (!in.Ok() || in.Position() != size)
        return false;
    for (const TlType& type : lib.types) {
        if (type.functions.size() > 0xFFFF || type.implemented.size() > 0xFFFF || type.constants.size() > 0xFFFF)
            return false;
        for (const TlImpl& impl : type.implemented)
            if (impl.index >= lib.types.size())
                return false;
    }
    return true;
}

bool SameName(LPCOLESTR wide, const std::string& name) {
    size_t i = 0;
    for (; wide[i] && i < name.size(); ++i) {
        OLECHAR a = wide[i];
        char b = name[i];
        if (a > 0x7f)
            return false;
        if (tolower(int(a)) != tolower(int(BYTE(b))))
            return false;
    }
    return !wide[i] && i == name.size();
}

class CTypeLib;

class CTypeInfo final : public CComObjectBase<ITypeInfo, &IID_ITypeInfo> {
  public:
    CTypeInfo(CTypeLib* lib, UINT index);
    ~CTypeInfo() override;

    HRESULT GetTypeAttr(TYPEATTR** attributes) override {
        if (!attributes)
            return E_INVALIDARG;
        auto* a = static_cast<TYPEATTR*>(calloc(1, sizeof(TYPEATTR)));
        if (!a)
            return E_OUTOFMEMORY;
        const TlType& t = Type();
        a->guid = t.guid;
        a->lcid = Library().attributes.lcid;
        a->memidConstructor = MEMBERID_NIL;
        a->memidDestructor = MEMBERID_NIL;
        a->typekind = t.kind;
        a->cFuncs = WORD(t.functions.size());
        a->cImplTypes = WORD(t.implemented.size());
        a->cVars = WORD(t.constants.size());
        a->cbSizeVft = t.kind == TKIND_DISPATCH ? WORD(7 * sizeof(void*)) : 0;
        a->cbAlignment = t.kind == TKIND_ENUM ? WORD(sizeof(LONG)) : WORD(alignof(void*));
        a->cbSizeInstance = t.kind == TKIND_ENUM ? sizeof(LONG) : sizeof(void*);
        a->wTypeFlags = t.flags;
        a->wMajorVerNum = t.major;
        a->wMinorVerNum = t.minor;
        a->tdescAlias.vt = VT_EMPTY;
        *attributes = a;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp** comp) override {
        if (comp)
            *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFuncDesc(UINT index, FUNCDESC** description) override {
        if (!description)
            return E_INVALIDARG;
        *description = nullptr;
        const TlType& t = Type();
        if (index >= t.functions.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const TlFunction& fn = t.functions[index];
        // One block holds the description and its parameters, as ReleaseFuncDesc frees it.
        size_t bytes = sizeof(FUNCDESC) + fn.params.size() * sizeof(ELEMDESC);
        auto* block = static_cast<BYTE*>(calloc(1, bytes));
        if (!block)
            return E_OUTOFMEMORY;
        auto* d = reinterpret_cast<FUNCDESC*>(block);
        auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
        d->memid = fn.memberId;
        d->lprgelemdescParam = fn.params.empty() ? nullptr : params;
        d->funckind = FUNC_DISPATCH;
        d->invkind = INVOKEKIND(fn.invokeKind);
        d->callconv = CC_STDCALL;
        d->cParams = SHORT(fn.params.size());
        d->elemdescFunc.tdesc.vt = fn.result;
        d->wFuncFlags = fn.flags;
        for (size_t i = 0; i < fn.params.size(); ++i) {
            params[i].tdesc.vt = fn.params[i].vt;
            params[i].paramdesc.wParamFlags = fn.params[i].flags;
        }
        *description = d;
        return S_OK;
    }
    HRESULT GetVarDesc(UINT index, VARDESC** description) override {
        if (!description)
            return E_INVALIDARG;
        *description = nullptr;
        const TlType& t = Type();
        if (index >= t.constants.size())
            return TYPE_E_ELEMENTNOTFOUND;
        // One block holds the description and its value, as ReleaseVarDesc frees it.
        auto* block = static_cast<BYTE*>(calloc(1, sizeof(VARDESC) + sizeof(VARIANT)));
        if (!block)
            return E_OUTOFMEMORY;
        auto* d = reinterpret_cast<VARDESC*>(block);
        auto* value = reinterpret_cast<VARIANT*>(block + sizeof(VARDESC));
        value->vt = VT_I4;
        value->lVal = t.constants[index].value;
        d->memid = CONSTANT_MEMBERID_BASE + MEMBERID(index);
        d->lpvarValue = value;
        d->elemdescVar.tdesc.vt = VT_I4;
        d->varkind = VAR_CONST;
        *description = d;
        return S_OK;
    }
    HRESULT GetNames(MEMBERID memberId, BSTR* names, UINT maxNames, UINT* count) override {
        if (!names || !count)
            return E_INVALIDARG;
        *count = 0;
        if (const TlConstant* constant = Constant(memberId)) {
            if (maxNames > 0)
                names[(*count)++] = PlatformBstr(constant->name);
            return S_OK;
        }
        const TlFunction* fn = Function(memberId);
        if (!fn)
            return TYPE_E_ELEMENTNOTFOUND;
        if (maxNames > 0)
            names[(*count)++] = PlatformBstr(fn->name);
        for (size_t i = 0; i < fn->params.size() && *count < maxNames; ++i)
            names[(*count)++] = PlatformBstr(fn->params[i].name);
        return S_OK;
    }
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* refType) override {
        if (!refType)
            return E_INVALIDARG;
        const TlType& t = Type();
        if (index >= t.implemented.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *refType = t.implemented[index].index;
        return S_OK;
    }
    HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
        if (!flags)
            return E_INVALIDARG;
        const TlType& t = Type();
        if (index >= t.implemented.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *flags = t.implemented[index].flags;
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memberIds) override {
        if (!names || !memberIds || count == 0)
            return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) memberIds[i] = MEMBERID_NIL;
        const TlFunction* found = nullptr;
        for (const TlFunction& fn : Type().functions)
            if (names[0] && SameName(names[0], fn.name))
                found = &fn;
        if (!found)
            return DISP_E_UNKNOWNNAME;
        memberIds[0] = found->memberId;
        HRESULT result = S_OK;
        for (UINT i = 1; i < count; ++i) {
            for (size_t p = 0; p < found->params.size(); ++p)
                if (names[i] && SameName(names[i], found->params[p].name))
                    memberIds[i] = MEMBERID(p);
            if (memberIds[i] == MEMBERID_NIL)
                result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    HRESULT Invoke(LPVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;  // objects dispatch through their own tables
    }
    HRESULT GetDocumentation(MEMBERID memberId, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override {
        const TlType& t = Type();
        const std::string* n = &t.name;
        const std::string* help = &t.help;
        DWORD context = t.helpContext;
        static const std::string none;
        if (const TlConstant* constant = Constant(memberId)) {
            n = &constant->name;
            help = &none;
            context = 0;
        } else if (memberId != MEMBERID_NIL) {
            const TlFunction* fn = Function(memberId);
            if (!fn)
                return TYPE_E_ELEMENTNOTFOUND;
            n = &fn->name;
            help = &fn->help;
            context = 0;
        }
        if (name)
            *name = PlatformBstr(*n);
        if (docString)
            *docString = help->empty() ? nullptr : PlatformBstr(*help);
        if (helpContext)
            *helpContext = context;
        if (helpFile)
            *helpFile = Library().helpFile.empty() ? nullptr : PlatformBstr(Library().helpFile);
        return S_OK;
    }
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT GetRefTypeInfo(HREFTYPE refType, ITypeInfo** typeInfo) override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, LPVOID* address) override {
        if (address)
            *address = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateInstance(IUnknown*, REFIID, LPVOID* object) override {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;  // containers create classes through CoCreateInstance
    }
    HRESULT GetMops(MEMBERID, BSTR* mops) override {
        if (mops)
            *mops = nullptr;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ITypeLib** typeLib, UINT* index) override;
    void ReleaseTypeAttr(TYPEATTR* attributes) override { free(attributes); }
    void ReleaseFuncDesc(FUNCDESC* description) override { free(description); }
    void ReleaseVarDesc(VARDESC* description) override { free(description); }

  private:
    const TlLibrary& Library() const;
    const TlType& Type() const { return Library().types[m_index]; }
    const TlConstant* Constant(MEMBERID memberId) const {
        const std::vector<TlConstant>& constants = Type().constants;
        if (memberId < CONSTANT_MEMBERID_BASE || memberId - CONSTANT_MEMBERID_BASE >= MEMBERID(constants.size()))
            return nullptr;
        return &constants[size_t(memberId - CONSTANT_MEMBERID_BASE)];
    }
    const TlFunction* Function(MEMBERID memberId) const {
        for (const TlFunction& fn : Type().functions)
            if (fn.memberId == memberId)
                return &fn;
        return nullptr;
    }

    CTypeLib* m_lib;  // referenced for as long as this object lives
    UINT m_index;
};

class CTypeLib final : public CComObjectBase<ITypeLib, &IID_ITypeLib> {
  public:
    explicit CTypeLib(std::unique_ptr<TlLibrary> lib) : m_lib(std::move(lib)) {}

    const TlLibrary& Library() const { return *m_lib; }

    UINT GetTypeInfoCount() override { return UINT(m_lib->types.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** typeInfo) override {
        if (!typeInfo)
            return E_INVALIDARG;
        *typeInfo = nullptr;
        if (index >= m_lib->types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *typeInfo = new CTypeInfo(this, index);
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind)
            return E_INVALIDARG;
        if (index >= m_lib->types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *kind = m_lib->types[index].kind;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo) override {
        if (!typeInfo)
            return E_INVALIDARG;
        *typeInfo = nullptr;
        for (UINT i = 0; i < m_lib->types.size(); ++i)
            if (IsEqualGUID(m_lib->types[i].guid, guid))
                return GetTypeInfo(i, typeInfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** attributes) override {
        if (!attributes)
            return E_INVALIDARG;
        auto* a = static_cast<TLIBATTR*>(malloc(sizeof(TLIBATTR)));
        if (!a)
            return E_OUTOFMEMORY;
        *a = m_lib->attributes;
        *attributes = a;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp** comp) override {
        if (comp)
            *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override {
        if (index == -1) {
            if (name)
                *name = PlatformBstr(m_lib->name);
            if (docString)
                *docString = m_lib->help.empty() ? nullptr : PlatformBstr(m_lib->help);
            if (helpContext)
                *helpContext = m_lib->helpContext;
            if (helpFile)
                *helpFile = m_lib->helpFile.empty() ? nullptr : PlatformBstr(m_lib->helpFile);
            return S_OK;
        }
        ITypeInfo* info;
        HRESULT hr = GetTypeInfo(UINT(index), &info);
        if (FAILED(hr))
            return hr;
        hr = info->GetDocumentation(MEMBERID_NIL, name, docString, helpContext, helpFile);
        info->Release();
        return hr;
    }
    HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
        if (!name || !found)
            return E_INVALIDARG;
        *found = FALSE;
        for (const TlType& t : m_lib->types) {
            if (SameName(name, t.name))
                *found = TRUE;
            for (const TlFunction& fn : t.functions) {
                if (SameName(name, fn.name))
                    *found = TRUE;
                for (const TlParam& p : fn.params)
                    if (SameName(name, p.name))
                        *found = TRUE;
            }
        }
        return S_OK;
    }
    HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** typeInfos, MEMBERID* memberIds,
                     USHORT* found) override {
        if (!name || !typeInfos || !memberIds || !found)
            return E_INVALIDARG;
        USHORT wanted = *found, n = 0;
        for (UINT i = 0; i < m_lib->types.size() && n < wanted; ++i) {
            const TlType& t = m_lib->types[i];
            MEMBERID id = MEMBERID_NIL;
            bool hit = SameName(name, t.name);
            for (const TlFunction& fn : t.functions)
                if (!hit && SameName(name, fn.name)) {
                    hit = true;
                    id = fn.memberId;
                }
            if (!hit)
                continue;
            typeInfos[n] = new CTypeInfo(this, i);
            memberIds[n++] = id;
        }
        *found = n;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* attributes) override { free(attributes); }

  private:
    std::unique_ptr<TlLibrary> m_lib;
};

CTypeInfo::CTypeInfo(CTypeLib* lib, UINT index) : m_lib(lib), m_index(index) {
    m_lib->AddRef();
}

CTypeInfo::~CTypeInfo() {
    m_lib->Release();
}

const TlLibrary& CTypeInfo::Library() const {
    return m_lib->Library();
}

HRESULT CTypeInfo::GetRefTypeInfo(HREFTYPE refType, ITypeInfo** typeInfo) {
    if (!typeInfo)
        return E_INVALIDARG;
    return m_lib->GetTypeInfo(UINT(refType), typeInfo);
}

HRESULT CTypeInfo::GetContainingTypeLib(ITypeLib** typeLib, UINT* index) {
    if (!typeLib)
        return E_INVALIDARG;
    m_lib->AddRef();
    *typeLib = m_lib;
    if (index)
        *index = m_index;
    return S_OK;
}

std::string VersionKey(WORD major, WORD minor) {
    char text[16];
    snprintf(text, sizeof text, "%x.%x", unsigned(major), unsigned(minor));
    return text;
}

std::string LocaleKey(LCID lcid) {
    char text[16];
    snprintf(text, sizeof text, "%x", unsigned(lcid));
    return text;
}

const char* SyskindKey(SYSKIND kind) {
    switch (kind) {
        case SYS_WIN16:
            return "win16";
        case SYS_WIN32:
            return "win32";
        case SYS_MAC:
            return "mac";
        default:
            return "win64";
    }
}

const SYSKIND kNativeSyskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

HRESULT RegisteredPath(REFGUID libId, WORD major, WORD minor, LCID lcid, std::string& path) {
    std::string base = "TypeLib\\" + PlatformGuidText(libId);
    // The highest minor version of this major one that is at least the one asked for.
    int bestMinor = -1;
    std::string bestVersion;
    for (const std::string& version : PlatformClassesSubkeys(base)) {
        unsigned vMajor = 0, vMinor = 0;
        if (sscanf(version.c_str(), "%x.%x", &vMajor, &vMinor) != 2)
            continue;
        if (vMajor == major && vMinor >= minor && int(vMinor) > bestMinor) {
            bestMinor = int(vMinor);
            bestVersion = version;
        }
    }
    if (bestMinor < 0)
        return TYPE_E_LIBNOTREGISTERED;
    const LCID tries[] = {lcid, LCID(lcid & 0x3ff), 0};
    for (LCID each : tries)
        if (PlatformReadClassesText(
                base + "\\" + bestVersion + "\\" + LocaleKey(each) + "\\" + SyskindKey(kNativeSyskind),
                nullptr, path))
            return S_OK;
    return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** typeLib) {
    if (!file || !typeLib)
        return E_INVALIDARG;
    *typeLib = nullptr;
    std::string path = PlatformNarrow(file);
    std::vector<BYTE> bytes;
    const BYTE* data = nullptr;
    DWORD size = 0;
    DWORD error = PlatformReadResourceSection(path, bytes);
    if (error == ERROR_FILE_NOT_FOUND)
        return TYPE_E_CANTLOADLIBRARY;
    if (error == 0) {
        if (!PlatformFindSectionResource(bytes, "TYPELIB", MAKEINTRESOURCE(1), data, size))
            return TYPE_E_CANTLOADLIBRARY;
    } else {
        // A type library on its own, not inside a module.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        data = bytes.data();
        size = DWORD(bytes.size());
    }
    auto lib = std::make_unique<TlLibrary>();
    if (!ParseLibrary(data, size, *lib))
        return error == 0 ? TYPE_E_INVDATAREAD : TYPE_E_CANTLOADLIBRARY;
    *typeLib = new CTypeLib(std::move(lib));
    return S_OK;
}

HRESULT QueryPathOfRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, BSTR* path) {
    if (!path)
        return E_INVALIDARG;
    std::string file;
    HRESULT hr = RegisteredPath(libId, major, minor, lcid, file);
    *path = SUCCEEDED(hr) ? PlatformBstr(file) : nullptr;
    return hr;
}

HRESULT LoadRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, ITypeLib** typeLib) {
    if (!typeLib)
        return E_INVALIDARG;
    *typeLib = nullptr;
    BSTR path;
    HRESULT hr = QueryPathOfRegTypeLib(libId, major, minor, lcid, &path);
    if (FAILED(hr))
        return hr;
    hr = LoadTypeLib(path, typeLib);
    SysFreeString(path);
    return hr;
}

HRESULT RegisterTypeLib(ITypeLib* typeLib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    if (!typeLib || !fullPath)
        return E_INVALIDARG;
    TLIBATTR* attributes;
    HRESULT hr = typeLib->GetLibAttr(&attributes);
    if (FAILED(hr))
        return hr;
    TLIBATTR a = *attributes;
    typeLib->ReleaseTLibAttr(attributes);
    BSTR name = nullptr, doc = nullptr;
    typeLib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    std::string libText = PlatformGuidText(a.guid);
    std::string version = "TypeLib\\" + libText + "\\" + VersionKey(a.wMajorVerNum, a.wMinorVerNum);
    bool ok = PlatformWriteClassesText(version, nullptr, PlatformNarrow(doc ? doc : name)) == ERROR_SUCCESS;
    SysFreeString(name);
    SysFreeString(doc);
    ok = ok &&
         PlatformWriteClassesText(version + "\\FLAGS", nullptr, std::to_string(a.wLibFlags)) == ERROR_SUCCESS;
    ok =
        ok && PlatformWriteClassesText(version + "\\" + LocaleKey(a.lcid) + "\\" + SyskindKey(kNativeSyskind),
                                       nullptr, PlatformNarrow(fullPath)) == ERROR_SUCCESS;
    std::string folder = helpDir ? PlatformNarrow(helpDir) : std::string();
    if (folder.empty()) {
        folder = PlatformNarrow(fullPath);
        folder = folder.substr(0, folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    }
    ok = ok && PlatformWriteClassesText(version + "\\HELPDIR", nullptr, folder) == ERROR_SUCCESS;
    // Each dispatch interface is marshalled by the standard dispatch proxy and names its library.
    for (UINT i = 0; ok && i < typeLib->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        if (FAILED(typeLib->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH)
            continue;
        ITypeInfo* info;
        if (FAILED(typeLib->GetTypeInfo(i, &info)))
            continue;
        TYPEATTR* ta;
        BSTR typeName = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&ta))) {
            std::string key = "Interface\\" + PlatformGuidText(ta->guid);
            info->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr);
            ok = PlatformWriteClassesText(key, nullptr, PlatformNarrow(typeName)) == ERROR_SUCCESS &&
                 PlatformWriteClassesText(key + "\\ProxyStubClsid32", nullptr, kDispatchProxy) ==
                     ERROR_SUCCESS &&
                 PlatformWriteClassesText(key + "\\TypeLib", nullptr, libText) == ERROR_SUCCESS &&
                 PlatformWriteClassesText(key + "\\TypeLib", "Version",
                                          VersionKey(a.wMajorVerNum, a.wMinorVerNum)) == ERROR_SUCCESS;
            SysFreeString(typeName);
            info->ReleaseTypeAttr(ta);
        }
        info->Release();
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
    std::string libText = PlatformGuidText(libId);
    std::string base = "TypeLib\\" + libText;
    std::string version = base + "\\" + VersionKey(major, minor);
    std::string locale = version + "\\" + LocaleKey(lcid);
    std::string path;
    if (!PlatformReadClassesText(locale + "\\" + SyskindKey(syskind), nullptr, path))
        return TYPE_E_REGISTRYACCESS;
    // The interfaces that name this library and version, whether or not its file is still there.
    for (const std::string& iid : PlatformClassesSubkeys("Interface")) {
        std::string owner, ownerVersion;
        std::string key = "Interface\\" + iid + "\\TypeLib";
        if (PlatformReadClassesText(key, nullptr, owner) && strcasecmp(owner.c_str(), libText.c_str()) == 0 &&
            PlatformReadClassesText(key, "Version", ownerVersion) && ownerVersion == VersionKey(major, minor))
            RegDeleteTreeA(HKEY_CLASSES_ROOT, ("Interface\\" + iid).c_str());
    }
    RegDeleteTreeA(HKEY_CLASSES_ROOT, (locale + "\\" + SyskindKey(syskind)).c_str());
    if (PlatformClassesKeyEmpty(locale))
        RegDeleteTreeA(HKEY_CLASSES_ROOT, locale.c_str());
    // The version goes when no locale is left under it, only its flags and help folder.
    bool localesLeft = false;
    for (const std::string& child : PlatformClassesSubkeys(version))
        if (strcasecmp(child.c_str(), "FLAGS") != 0 && strcasecmp(child.c_str(), "HELPDIR") != 0)
            localesLeft = true;
    if (!localesLeft)
        RegDeleteTreeA(HKEY_CLASSES_ROOT, version.c_str());
    if (PlatformClassesKeyEmpty(base))
        RegDeleteTreeA(HKEY_CLASSES_ROOT, base.c_str());
    return S_OK;
}

HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT count, DISPID* dispIds) {
    if (!typeInfo)
        return E_INVALIDARG;
    return typeInfo->GetIDsOfNames(names, count, dispIds);
}

/*
 * Opens the type library that TestModule.dll carries and checks what Automation reports about the
 * library itself, its dispatch interface, its coclass and its event interface. The fixture loads
 * the library by path before each description test and releases it afterwards. The registration
 * test holds its own reference instead and drops it once the library is registered, so that the
 * later lookups by ID go through the registry. Strings, attribute blocks and descriptions are
 * given back with the call that belongs to each, and attribute blocks go back to the very object
 * that handed them out.
 */
#include <platform/registry.h>
#include <platform/typelib.h>

#include "TempRegistry.h"
#include "TestModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Widens one char to one OLECHAR without decoding, so the result is right for ASCII paths; a
// multi-byte UTF-8 character would become several wrong units.
std::basic_string<OLECHAR> Wide(const std::string& text) {
    return std::basic_string<OLECHAR>(text.begin(), text.end());
}

std::string Narrow(BSTR text) {
    std::string out;
    // A null BSTR counts as an empty string in Automation, so it gives "" and is not indexed. The
    // length comes from the BSTR's prefix, so an embedded null does not end the loop. The caller
    // still owns the BSTR and frees it.
    for (UINT i = 0; text && i < SysStringLen(text); ++i) out += char(text[i]);
    return out;
}

class TypeLibTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_file = Wide(ProgramFolder() + "TestModule.dll");
        // A failed load ends SetUp and the test body is skipped, but TearDown still runs; that is
        // why m_lib starts as null and is checked before its Release.
        ASSERT_EQ(LoadTypeLib(m_file.c_str(), &m_lib), S_OK);
    }
    void TearDown() override {
        if (m_lib)
            m_lib->Release();
    }
    // The returned interface carries a reference that the caller has to Release.
    ITypeInfo* Info(UINT index) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(m_lib->GetTypeInfo(index, &info), S_OK);
        return info;
    }
    std::basic_string<OLECHAR> m_file;
    ITypeLib* m_lib = nullptr;
};

TEST_F(TypeLibTest, DescribesTheLibrary) {
    TLIBATTR* attributes;
    ASSERT_EQ(m_lib->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_TestLib));
    EXPECT_EQ(attributes->wMajorVerNum, 2);
    EXPECT_EQ(attributes->wMinorVerNum, 3);
    EXPECT_EQ(attributes->lcid, 0u);
    // The IDL compiler wrote the library into a file.
    EXPECT_EQ(attributes->wLibFlags, LIBFLAG_FCONTROL | LIBFLAG_FHASDISKIMAGE);
    // The block belongs to the library object, so its values are compared before this call and not
    // touched after it.
    m_lib->ReleaseTLibAttr(attributes);
    BSTR name, doc, file;
    // Index -1 asks for the library's own documentation instead of that of one type; the null
    // stands in the place of the help context, which is not wanted.
    ASSERT_EQ(m_lib->GetDocumentation(-1, &name, &doc, nullptr, &file), S_OK);
    EXPECT_EQ(Narrow(name), "TestLib");
    EXPECT_EQ(Narrow(doc), "Test library");
    EXPECT_EQ(Narrow(file), "test.hlp");
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(file);
    // The dispatch interface is at index 0 and the event interface at index 1, which leaves index
    // 2 for the coclass.
    EXPECT_EQ(m_lib->GetTypeInfoCount(), 3u);
}

TEST_F(TypeLibTest, DescribesMembersWithDispidsParametersAndTypes) {
    ITypeInfo* info = Info(0);
    TYPEATTR* attributes;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attributes->cFuncs, 2);
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FHIDDEN);
    info->ReleaseTypeAttr(attributes);

    FUNCDESC* add;
    ASSERT_EQ(info->GetFuncDesc(0, &add), S_OK);
    EXPECT_EQ(add->memid, 7);
    EXPECT_EQ(add->invkind, INVOKE_FUNC);
    EXPECT_EQ(add->funckind, FUNC_DISPATCH);
    // The parameter count leaves out the return value, whose type is in elemdescFunc. The
    // parameters are indexed from 0, so lprgelemdescParam[1] is the second one.
    EXPECT_EQ(add->cParams, 2);
    EXPECT_EQ(add->elemdescFunc.tdesc.vt, VT_I4);
    EXPECT_EQ(add->lprgelemdescParam[1].tdesc.vt, VT_I4);
    info->ReleaseFuncDesc(add);
    FUNCDESC* about;
    ASSERT_EQ(info->GetFuncDesc(1, &about), S_OK);
    EXPECT_EQ(about->memid, DISPID_ABOUTBOX);
    EXPECT_EQ(about->elemdescFunc.tdesc.vt, VT_VOID);
    info->ReleaseFuncDesc(about);
    // With two functions the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(info->GetFuncDesc(2, &about), TYPE_E_ELEMENTNOTFOUND);

    BSTR names[4] = {};
    UINT count = 0;
    // Index 0 receives the member's own name and the parameters follow in order, so a function
    // with two parameters fills three of the four places. Only the filled ones are freed below.
    ASSERT_EQ(info->GetNames(7, names, 4, &count), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(Narrow(names[0]), "Add");
    EXPECT_EQ(Narrow(names[1]), "first");
    EXPECT_EQ(Narrow(names[2]), "second");
    for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);

    // The spelling differs from "Add" and "second" in case, which shows that the lookup ignores
    // case. The texts are kept in writable strings because the call takes non-const pointers.
    std::basic_string<OLECHAR> member = OLESTR("ADD"), param = OLESTR("Second");
    LPOLESTR query[] = {member.data(), param.data()};
    MEMBERID ids[2];
    ASSERT_EQ(info->GetIDsOfNames(query, 2, ids), S_OK);
    // The first ID is the member's dispid; the IDs after it are parameter positions counted from
    // 0, so "Second" gives 1.
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 1);
    std::basic_string<OLECHAR> unknown = OLESTR("Subtract");
    LPOLESTR missing[] = {unknown.data()};
    EXPECT_EQ(DispGetIDsOfNames(info, missing, 1, ids), DISP_E_UNKNOWNNAME);
    // ids[0] still held 7 from the lookup before, so this shows that a failed lookup overwrites
    // the ID too.
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    info->Release();
}

TEST_F(TypeLibTest, TheClassNamesItsDefaultAndSourceInterfaces) {
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(
        m_lib->GetTypeInfoOfGuid(
            GUID{0x6B1D6C1E, 0x2F0A, 0x4E43, {0x9B, 0x4F, 0x1D, 0x2A, 0x3C, 0x4B, 0x5D, 0x71}}, &coclass),
        S_OK);
    TYPEATTR* attributes;
    coclass->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_EQ(attributes->cImplTypes, 2);
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    coclass->ReleaseTypeAttr(attributes);
    INT flags;
    HREFTYPE ref;
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    // Source marks an interface that the class calls and its clients implement; together with the
    // default flag this is the event interface a client connects to unless it asks for another.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    ITypeInfo* events;
    // An HREFTYPE has a meaning only to the type info that gave it, so the same coclass object has
    // to resolve it.
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &events), S_OK);
    BSTR name, doc;
    events->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
    EXPECT_EQ(Narrow(name), "_DTestEvents");
    EXPECT_EQ(Narrow(doc), "Test events");
    SysFreeString(name);
    SysFreeString(doc);
    FUNCDESC* happened;
    ASSERT_EQ(events->GetFuncDesc(0, &happened), S_OK);
    EXPECT_EQ(happened->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
    EXPECT_EQ(happened->lprgelemdescParam[1].tdesc.vt, VT_DATE);
    events->ReleaseFuncDesc(happened);
    ITypeLib* containing;
    UINT index;
    // The answer comes with a reference of its own even though it is the same object as m_lib,
    // hence the Release below in addition to the one in TearDown.
    ASSERT_EQ(events->GetContainingTypeLib(&containing, &index), S_OK);
    EXPECT_EQ(containing, m_lib);
    EXPECT_EQ(index, 1u);
    containing->Release();
    events->Release();
    coclass->Release();
}

TEST(TypeLibRegistration, RegisterLoadByIdAndUnregisterLeavesNothing) {
    CTempRegistry registry;
    // A library is registered for the kind of system the registering program runs on.
    const SYSKIND native = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
    std::basic_string<OLECHAR> file = Wide(ProgramFolder() + "TestModule.dll");
    ITypeLib* lib;
    ASSERT_EQ(LoadTypeLib(file.c_str(), &lib), S_OK);
    ITypeLib* notYet = nullptr;
    // Shows that the registry knows nothing of the library yet; without this check the successful
    // lookup below could owe its result to an earlier registration.
    EXPECT_EQ(LoadRegTypeLib(LIBID_TestLib, 2, 3, 0, &notYet), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(notYet, nullptr);
    ASSERT_EQ(RegisterTypeLib(lib, file.data(), nullptr), S_OK);
    lib->Release();

    ITypeLib* found = nullptr;
    ASSERT_EQ(LoadRegTypeLib(LIBID_TestLib, 2, 0, 0x409, &found), S_OK);  // a newer minor, any locale
    TLIBATTR* attributes;
    found->GetLibAttr(&attributes);
    EXPECT_EQ(attributes->wMinorVerNum, 3);
    found->ReleaseTLibAttr(attributes);
    found->Release();
    // The major version has to match exactly and the registered minor has to be at least the one
    // asked for: 2.3 serves a request for 2.0, but neither 2.4 nor 1.0.
    EXPECT_EQ(LoadRegTypeLib(LIBID_TestLib, 2, 4, 0, &found), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(LIBID_TestLib, 1, 0, 0, &found), TYPE_E_LIBNOTREGISTERED);
    HKEY key;
    // Registering the library also enters its interface under Interface, with a link back to the
    // library.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface\\{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D6F}\\TypeLib",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D6E}\\2.3\\FLAGS",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The library's flags in decimal; whether the one that says the library came from a file is among them
    // is not documented.
    char flags[16] = {};
    DWORD size = sizeof flags;
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(flags), &size),
              ERROR_SUCCESS);
    // Masking out the disk image flag lets both possible texts pass: "2" is the control flag
    // alone, "10" is the same with the disk image flag of 8 added.
    EXPECT_EQ(strtoul(flags, nullptr, 10) & ~unsigned(LIBFLAG_FHASDISKIMAGE), unsigned(LIBFLAG_FCONTROL));
    RegCloseKey(key);

    // Version, locale and system kind together select the entry to remove, so they have to be
    // those under which the library was registered.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_TestLib, 2, 3, 0, native), S_OK);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D6E}", 0, KEY_READ,
                            &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface\\{6B1D6C1E-2F0A-4E43-9B4F-1D2A3C4B5D6F}", 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // Once more fails; which error is not documented (the stand-in answers TYPE_E_REGISTRYACCESS, Wine
    // E_INVALIDARG).
    EXPECT_TRUE(FAILED(UnRegisterTypeLib(LIBID_TestLib, 2, 3, 0, native)));
}

TEST(TypeLibLoading, FilesWithoutALibraryFail) {
    // Starts as a non-null value that is never dereferenced, so the null found afterwards must
    // have been written by the failing call.
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
    std::basic_string<OLECHAR> missing = OLESTR("/nonexistent/file.tlb");
    EXPECT_EQ(LoadTypeLib(missing.c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(lib, nullptr);
    std::basic_string<OLECHAR> program =
        Wide(ProgramFolder() + "registry_writer");  // a program without resources
    EXPECT_TRUE(FAILED(LoadTypeLib(program.c_str(), &lib)));
    EXPECT_EQ(lib, nullptr);
}

}  // namespace

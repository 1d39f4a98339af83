/*
 * Registers the module, loads its type library back through the registry and compares what it
 * describes with tables written out here. The fixture does the loading before each test and looks
 * up type infos by GUID. The method and event tests fetch an interface and pass it to one shared
 * check, which walks table and type info side by side by function index, so the order of the table
 * rows matters. The other tests read the library's own attributes, its enumerations, and the class
 * that ties the two interfaces together.
 */
#include <platform/registry.h>
#include <platform/typelib.h>

#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

typedef HRESULT (*EntryPoint)();

// The module registered, and its type library loaded as a container loads it: by ID through the registry.
class TypeLibraryTest : public ::testing::Test {
  protected:
    // The order is fixed: the lookup by LIBID in version 1.0 relies on the entries that
    // DllRegisterServer makes. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        m_module = LoadLibraryA(ModulePath().c_str());
        ASSERT_NE(m_module, nullptr);
        auto registerServer = reinterpret_cast<EntryPoint>(
            reinterpret_cast<void (*)()>(GetProcAddress(m_module, "DllRegisterServer")));
        ASSERT_EQ(registerServer(), S_OK);
        ASSERT_EQ(LoadRegTypeLib(LIBID_LumaroLib, 1, 0, LOCALE_USER_DEFAULT, &m_lib), S_OK);
    }
    void TearDown() override {
        // Null when SetUp stopped before the library was loaded.
        if (m_lib)
            m_lib->Release();
        FreeLibrary(m_module);
    }
    // Also serves for the class, whose CLSID is looked up the same way. The caller owns the
    // returned reference and must release it. A failed lookup is only recorded, not fatal, so
    // callers check for null before they go on.
    ITypeInfo* Interface(REFIID iid) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(m_lib->GetTypeInfoOfGuid(iid, &info), S_OK);
        return info;
    }
    // Constructed with the fixture, so it is in place before SetUp registers the module, and
    // destroyed only after TearDown.
    CTempRegistry m_registry;
    HMODULE m_module = nullptr;
    ITypeLib* m_lib = nullptr;
};

// One expected function: its DISPID, its return type and its parameters from left to right. The
// parameter order counts, because a parameter's position is also the ID its name must map to.
struct Member {
    const char* name;
    DISPID dispid;
    VARTYPE result;
    std::vector<std::pair<const char*, VARTYPE>> params;
};

// Row order is the function index in the type info, not the DISPID: OpenNetwork is row 0 with
// DISPID 1, and AboutBox is row 5 with the standard DISPID_ABOUTBOX. A new method needs its row at
// the index where the library has it.
const std::vector<Member> kMethods = {
    {"OpenNetwork", 1, VT_I4, {{"anHostPort", VT_I4}}},
    {"CloseNetwork", 2, VT_I4, {{"anHostPort", VT_I4}}},
    {"SendResponse",
     3,
     VT_I4,
     {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}, {"astrResponse", VT_BSTR}}},
    {"SendRtLogResponseV1",
     4,
     VT_I4,
     {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}, {"astrResponse", VT_BSTR}}},
    {"SendRtLogResponseV3",
     5,
     VT_I4,
     {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}, {"astrResponse", VT_BSTR}}},
    {"AboutBox", DISPID_ABOUTBOX, VT_VOID, {}},
};

// Here the DISPID is the row plus one, from 1 to 10, and no event returns a value. An event
// inserted in the middle would shift the rows after it and fail their checks.
const std::vector<Member> kEvents = {
    {"OnReceiveGLogData",
     1,
     VT_VOID,
     {{"astrDeviceIP", VT_BSTR},
      {"anDevicePort", VT_I4},
      {"anDeviceID", VT_I4},
      {"anSEnrollNumber", VT_I4},
      {"anVerifyMode", VT_I4},
      {"anInOutMode", VT_I4},
      {"anLogDate", VT_DATE},
      {"astrSerialNo", VT_BSTR}}},
    {"OnReceiveGLogDataExtend",
     2,
     VT_VOID,
     {{"astrRootIP", VT_BSTR},
      {"astrDeviceIP", VT_BSTR},
      {"anDevicePort", VT_I4},
      {"anDeviceID", VT_I4},
      {"anSEnrollNumber", VT_I4},
      {"anVerifyMode", VT_I4},
      {"anInOutMode", VT_I4},
      {"anLogDate", VT_DATE},
      {"astrSerialNo", VT_BSTR}}},
    {"OnReceiveGLogTextAndImage",
     3,
     VT_VOID,
     {{"astrClientIP", VT_BSTR},
      {"anClientPort", VT_I4},
      {"astrLogText", VT_BSTR},
      {"astrLogImage", VT_BSTR}}},
    {"OnReceiveGLogText",
     4,
     VT_VOID,
     {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}, {"astrLogText", VT_BSTR}}},
    {"OnReceiveGLogTextOnDoorOpen",
     5,
     VT_VOID,
     {{"astrClientIP", VT_BSTR},
      {"anClientPort", VT_I4},
      {"astrLogText", VT_BSTR},
      {"astrLogImage", VT_BSTR}}},
    // The connection events, after the log events.
    {"OnDeviceConnected", 6, VT_VOID, {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}}},
    {"OnDeviceDisconnected",
     7,
     VT_VOID,
     {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}, {"anReason", VT_I4}}},
    {"OnDeviceRefused", 8, VT_VOID, {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}}},
    {"OnFrameDropped",
     9,
     VT_VOID,
     {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}, {"anReason", VT_I4}, {"anBytes", VT_I4}}},
    {"OnFrameDelivered",
     10,
     VT_VOID,
     {{"astrClientIP", VT_BSTR}, {"anClientPort", VT_I4}, {"anLogs", VT_I4}}},
};

// Checks each member twice: by name, as a late-bound caller finds it, and by index, through its
// function description. ASSERT returns from this helper only, so the calling test goes on and
// still releases the type info.
void ExpectMembers(ITypeInfo* info, const std::vector<Member>& members) {
    TYPEATTR* attributes;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    // Catches functions that the table does not list; the loop below goes no further than the
    // table.
    EXPECT_EQ(attributes->cFuncs, members.size());
    info->ReleaseTypeAttr(attributes);
    for (size_t f = 0; f < members.size(); ++f) {
        const Member& m = members[f];
        SCOPED_TRACE(m.name);
        // Every name, member and parameters, maps to its DISPID and positions.
        std::vector<std::basic_string<OLECHAR>> names{Wide(m.name)};
        for (auto& p : m.params) names.push_back(Wide(p.first));
        std::vector<LPOLESTR> pointers;
        // Taken only once all names are in place, since a growing vector moves its strings and
        // would leave earlier pointers dangling.
        for (auto& n : names) pointers.push_back(n.data());
        std::vector<DISPID> ids(names.size());
        // The first name is the member and the rest are its parameters. For SendResponse the four
        // names must give 3, 0, 1, 2.
        ASSERT_EQ(DispGetIDsOfNames(info, pointers.data(), UINT(pointers.size()), ids.data()), S_OK);
        EXPECT_EQ(ids[0], m.dispid);
        for (size_t p = 1; p < ids.size(); ++p) EXPECT_EQ(ids[p], DISPID(p - 1));

        FUNCDESC* d;
        ASSERT_EQ(info->GetFuncDesc(UINT(f), &d), S_OK);
        EXPECT_EQ(d->memid, m.dispid);
        EXPECT_EQ(d->invkind, INVOKE_FUNC);
        EXPECT_EQ(d->elemdescFunc.tdesc.vt, m.result);
        // Fatal on a mismatch, because the loop below indexes the described parameters by the
        // table's count.
        ASSERT_EQ(size_t(d->cParams), m.params.size());
        for (size_t p = 0; p < m.params.size(); ++p)
            EXPECT_EQ(d->lprgelemdescParam[p].tdesc.vt, m.params[p].second);
        info->ReleaseFuncDesc(d);
    }
}

TEST_F(TypeLibraryTest, DescribesTheLibrary) {
    TLIBATTR* attributes;
    ASSERT_EQ(m_lib->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, DWORD(LOCALE_NEUTRAL));
    // Tests the one bit, so other library flags may be set as well.
    EXPECT_TRUE(attributes->wLibFlags & LIBFLAG_FCONTROL);
    m_lib->ReleaseTLibAttr(attributes);
    BSTR name, doc, file;
    // Index -1 asks for the documentation of the library itself instead of one of its types. The
    // returned strings belong to the caller, hence the SysFreeString calls.
    ASSERT_EQ(m_lib->GetDocumentation(-1, &name, &doc, nullptr, &file), S_OK);
    EXPECT_EQ(Narrow(name), "LumaroLib");
    EXPECT_EQ(Narrow(doc), "Lumaro ActiveX Control module");
    EXPECT_EQ(Narrow(file), "Lumaro.hlp");
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(file);
}

// Besides the members, the interface must be a dispatch interface, marked hidden, with its help
// string.
TEST_F(TypeLibraryTest, GetIDsOfNamesFindsEveryMethodWithItsDispid) {
    ITypeInfo* info = Interface(DIID__DLumaro);
    ASSERT_NE(info, nullptr);
    TYPEATTR* attributes;
    info->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FHIDDEN);
    info->ReleaseTypeAttr(attributes);
    BSTR doc;
    info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr);
    EXPECT_EQ(Narrow(doc), "Dispatch interface for Lumaro Control");
    SysFreeString(doc);
    ExpectMembers(info, kMethods);
    info->Release();
}

TEST_F(TypeLibraryTest, GetIDsOfNamesFindsEveryEventWithItsDispid) {
    ITypeInfo* info = Interface(DIID__DLumaroEvents);
    ASSERT_NE(info, nullptr);
    TYPEATTR* attributes;
    info->GetTypeAttr(&attributes);
    // Unlike the method interface, this one must not be hidden.
    EXPECT_FALSE(attributes->wTypeFlags & TYPEFLAG_FHIDDEN);
    info->ReleaseTypeAttr(attributes);
    BSTR doc;
    info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr);
    EXPECT_EQ(Narrow(doc), "Event interface for Lumaro Control");
    SysFreeString(doc);
    ExpectMembers(info, kEvents);
    info->Release();
}

// Sets the constants compiled into this test against those in the library, so a value changed on
// one side only shows up.
TEST_F(TypeLibraryTest, TheReasonsOfTheConnectionEventsAreEnumerationsWithTheirConstants) {
    const std::map<std::string, std::vector<std::pair<std::string, LONG>>> expected = {
        {"LumaroDisconnectReason",
         {{"DISCONNECT_CLOSED_BY_DEVICE", DISCONNECT_CLOSED_BY_DEVICE},
          {"DISCONNECT_RESET", DISCONNECT_RESET},
          {"DISCONNECT_IDLE_TIMEOUT", DISCONNECT_IDLE_TIMEOUT},
          {"DISCONNECT_NOT_READING", DISCONNECT_NOT_READING},
          {"DISCONNECT_BUFFER_LIMIT", DISCONNECT_BUFFER_LIMIT},
          {"DISCONNECT_NETWORK_CLOSED", DISCONNECT_NETWORK_CLOSED},
          {"DISCONNECT_EVICTED", DISCONNECT_EVICTED}}},
        {"LumaroDropReason",
         {{"DROP_JUNK", DROP_JUNK},
          {"DROP_FRAME_TOO_LARGE", DROP_FRAME_TOO_LARGE},
          {"DROP_MALFORMED_ENTRY", DROP_MALFORMED_ENTRY},
          {"DROP_MALFORMED_BODY", DROP_MALFORMED_BODY}}},
    };
    // Filled from the library alone. The final comparison therefore also fails on an enumeration
    // or constant that is not expected, and on constants in another order.
    std::map<std::string, std::vector<std::pair<std::string, LONG>>> found;
    for (UINT t = 0; t < m_lib->GetTypeInfoCount(); ++t) {
        TYPEKIND kind;
        ASSERT_EQ(m_lib->GetTypeInfoType(t, &kind), S_OK);
        if (kind != TKIND_ENUM)
            continue;
        ITypeInfo* info;
        ASSERT_EQ(m_lib->GetTypeInfo(t, &info), S_OK);
        BSTR name;
        info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        // Creates the entry even if the enumeration has no constants, so an empty one still shows
        // in the comparison.
        auto& constants = found[Narrow(name)];
        SysFreeString(name);
        TYPEATTR* attributes;
        ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
        // Copied out because the attributes are released before the loop uses the count.
        const WORD count = attributes->cVars;
        info->ReleaseTypeAttr(attributes);
        for (UINT v = 0; v < count; ++v) {
            VARDESC* d;
            ASSERT_EQ(info->GetVarDesc(v, &d), S_OK);
            EXPECT_EQ(d->varkind, VAR_CONST);
            // Fatal, because lVal below is the valid member of the variant only for VT_I4.
            ASSERT_EQ(d->lpvarValue->vt, VT_I4);
            BSTR constant;
            UINT got = 0;
            ASSERT_EQ(info->GetNames(d->memid, &constant, 1, &got), S_OK);
            ASSERT_EQ(got, 1u);
            constants.push_back({Narrow(constant), d->lpvarValue->lVal});
            SysFreeString(constant);
            info->ReleaseVarDesc(d);
        }
        info->Release();
    }
    EXPECT_EQ(found, expected);
}

TEST_F(TypeLibraryTest, TheClassIsACreatableControlWithItsDefaultInterfaces) {
    ITypeInfo* coclass = Interface(CLSID_Lumaro);
    ASSERT_NE(coclass, nullptr);
    TYPEATTR* attributes;
    coclass->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    // Compared whole, unlike the single-bit checks above: any further flag fails the test.
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    // Guards the loop below, which reads exactly two entries.
    ASSERT_EQ(attributes->cImplTypes, 2);
    coclass->ReleaseTypeAttr(attributes);
    BSTR name, doc;
    coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
    EXPECT_EQ(Narrow(name), "Lumaro");
    EXPECT_EQ(Narrow(doc), "Lumaro Control");
    SysFreeString(name);
    SysFreeString(doc);
    // In the order the class lists them. Both are defaults, one for calls into the control and
    // one, marked as source, for the events it fires.
    const std::pair<const IID*, INT> expected[] = {
        {&DIID__DLumaro, IMPLTYPEFLAG_FDEFAULT},
        {&DIID__DLumaroEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    for (UINT i = 0; i < 2; ++i) {
        INT flags;
        HREFTYPE ref;
        ITypeInfo* implemented;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, expected[i].second);
        // An implemented interface is reached in two steps: the index gives a reference handle,
        // which the same type info then resolves to the interface's own type info.
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
        ASSERT_EQ(coclass->GetRefTypeInfo(ref, &implemented), S_OK);
        TYPEATTR* a;
        implemented->GetTypeAttr(&a);
        EXPECT_TRUE(IsEqualGUID(a->guid, *expected[i].first));
        implemented->ReleaseTypeAttr(a);
        implemented->Release();
    }
    coclass->Release();
}

}  // namespace

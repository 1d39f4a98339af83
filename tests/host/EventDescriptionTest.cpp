/*
 * Checks how a COM event call becomes a HostEvent, and how text passes between BSTR and UTF-8.
 * CArguments collects VARIANTs through chained calls made in parameter order and exposes them as a
 * DISPPARAMS; MakeHostEvent pairs them with the names in an EventDescription, and the tests read
 * the values back by name. The builder must outlive the call, because the DISPPARAMS points into
 * its vector.
 */
#include <host/EventDescription.h>

#include <gtest/gtest.h>

namespace {

// Arguments as a DISPPARAMS holds them: last first. The VARIANTs stay the fixture's.
class CArguments {
  public:
    // VariantClear frees the BSTRs that Text allocated; for a VT_BYREF value it leaves the
    // variable referred to alone.
    ~CArguments() {
        for (VARIANT& value : m_values) VariantClear(&value);
    }
    CArguments& Text(const OLECHAR* text) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(text);
        return Add(value);
    }
    CArguments& Integer(LONG number) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = number;
        return Add(value);
    }
    CArguments& Date(DATE date) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_DATE;
        value.date = date;
        return Add(value);
    }
    // Inserting at the front gives the reversed order of rgvarg: Text(ip).Integer(port).Text(log)
    // leaves log at index 0 and ip at index 2. The VARIANT is copied bit for bit, so a BSTR in it
    // now belongs to m_values and the caller must not clear it.
    CArguments& Add(VARIANT value) {
        m_values.insert(m_values.begin(), value);
        return *this;
    }
    // The pointers handed out hold until the next Add, which may move the vector's storage, so add
    // every argument first.
    DISPPARAMS* Params() {
        m_params.rgvarg = m_values.data();
        m_params.cArgs = UINT(m_values.size());
        m_params.rgdispidNamedArgs = nullptr;
        m_params.cNamedArgs = 0;
        return &m_params;
    }

  private:
    std::vector<VARIANT> m_values;
    DISPPARAMS m_params{};
};

// Names and types run in parallel and in declared order, the opposite of the order in rgvarg.
EventDescription TextEventDescription() {
    EventDescription description;
    description.dispid = 4;
    description.strName = "OnReceiveGLogText";
    description.paramNames = {"astrClientIP", "anClientPort", "astrLogText"};
    description.paramTypes = {VT_BSTR, VT_I4, VT_BSTR};
    return description;
}

TEST(MakeHostEvent, TakesTheArgumentsInParameterOrder) {
    CArguments args;
    args.Text(OLESTR("127.0.0.1")).Integer(40000).Text(OLESTR("{\"name\":\"Zo\u00eb \u4e2d\"}"));
    HostEvent event;
    ASSERT_EQ(MakeHostEvent(TextEventDescription(), args.Params(), event), S_OK);
    EXPECT_EQ(event.strName, "OnReceiveGLogText");
    ASSERT_EQ(event.args.size(), 3u);
    EXPECT_EQ(event.args[0].strName, "astrClientIP");
    EXPECT_EQ(event.TextOf("astrClientIP"), "127.0.0.1");
    EXPECT_EQ(event.IntegerOf("anClientPort"), 40000);
    EXPECT_EQ(event.TextOf("astrLogText"), "{\"name\":\"Zo\xC3\xAB \xE4\xB8\xAD\"}");
}

TEST(MakeHostEvent, ReadsDatesNegativeIntegersAndReferences) {
    // paramTypes is left unset here, and the call must still be accepted.
    EventDescription description;
    description.strName = "OnSample";
    description.paramNames = {"anLogDate", "anSEnrollNumber", "anByRef"};
    LONG referenced = 77;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_I4 | VT_BYREF;
    byRef.plVal = &referenced;
    CArguments args;
    args.Date(42064.5).Integer(-2).Add(byRef);
    HostEvent event;
    ASSERT_EQ(MakeHostEvent(description, args.Params(), event), S_OK);
    EXPECT_EQ(event.DateOf("anLogDate"), 42064.5);
    EXPECT_EQ(event.IntegerOf("anSEnrollNumber"), -2);
    EXPECT_EQ(event.IntegerOf("anByRef"), 77);
}

TEST(MakeHostEvent, RefusesACallThatDoesNotMatch) {
    HostEvent event;
    CArguments tooFew;
    tooFew.Text(OLESTR("127.0.0.1"));
    EXPECT_EQ(MakeHostEvent(TextEventDescription(), tooFew.Params(), event), E_INVALIDARG);
    EXPECT_EQ(MakeHostEvent(TextEventDescription(), nullptr, event), E_INVALIDARG);
    // The count is right this time, three for three, so the refusal has to come from the kind of
    // the last argument, and its code differs from the one for a wrong count.
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = nullptr;
    CArguments wrongKind;
    wrongKind.Text(OLESTR("127.0.0.1")).Integer(1).Add(object);
    EXPECT_EQ(MakeHostEvent(TextEventDescription(), wrongKind.Params(), event), DISP_E_TYPEMISMATCH);
}

TEST(BstrText, ConvertsBetweenUtf16AndUtf8) {
    BSTR text = Utf8ToBstr("OK \"2\" \xE4\xB8\xAD \xF0\x9F\x98\x80");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::basic_string<OLECHAR>(text, SysStringLen(text)), OLESTR("OK \"2\" \u4e2d \U0001F600"));
    EXPECT_EQ(BstrToUtf8(text), "OK \"2\" \xE4\xB8\xAD \xF0\x9F\x98\x80");
    SysFreeString(text);
    EXPECT_EQ(BstrToUtf8(nullptr), "");
    // ASCII to the last unit, an embedded null and DEL included.
    const OLECHAR asciiUnits[] = {'1', '0', '.', '0', 0, 0x7F, '8'};
    // The length is passed because SysAllocString would stop at the null in fifth place.
    BSTR ascii = SysAllocStringLen(asciiUnits, 7);
    // The literal is split after \x7f because the escape would otherwise take the 8 as another
    // hexadecimal digit.
    EXPECT_EQ(BstrToUtf8(ascii), std::string("10.0\0\x7f"
                                             "8",
                                             7));
    SysFreeString(ascii);
    BSTR empty = Utf8ToBstr("");
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

}  // namespace

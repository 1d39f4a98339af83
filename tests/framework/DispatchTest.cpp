/*
 * Calls a control the way a scripting host does, through IDispatch, and checks the table behind
 * it: names become dispids, arguments are converted to the parameter types, and results or error
 * codes come back. CDispArgs holds the arguments of a call and hands them over as DISPPARAMS. Two
 * tests at the start cover the COM identity and the reference count that the other tests rely on.
 */
#include <gtest/gtest.h>

#include <string>

#include "PlatformUnderTest.h"
#include "TestControl.h"

namespace {
class Dispatch : public testing::Test {
  protected:
    // Invokes the control with the usual IID_NULL and locale. The defaults leave out the result,
    // the error index and the exception details, which the callee has to accept as null.
    HRESULT Call(DISPID dispid, CDispArgs& args, VARIANT* result = nullptr, UINT* argErr = nullptr,
                 WORD flags = DISPATCH_METHOD, EXCEPINFO* excepInfo = nullptr) {
        return m_control->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, args.Params(), result,
                                 excepInfo, argErr);
    }
    CControlRef m_control{new CTestCtrl};
};

// Takes the length from the BSTR itself, not from a terminator. Another type is reported as a
// failure and gives an empty text, so the union is not read wrongly.
std::basic_string<OLECHAR> TextOf(const VARIANT& v) {
    EXPECT_EQ(v.vt, VT_BSTR);
    return v.vt == VT_BSTR ? std::basic_string<OLECHAR>(v.bstrVal, SysStringLen(v.bstrVal))
                           : std::basic_string<OLECHAR>();
}
}  // namespace

TEST(ControlIdentity, AnswersItsInterfacesFromOneIdentity) {
    CControlRef control(new CTestCtrl);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    for (const IID* iid : {&IID_IDispatch, &IID_DTestCtrl, &IID_IConnectionPointContainer, &IID_IUnknown}) {
        IUnknown* face = nullptr;
        ASSERT_EQ(control->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
        // COM requires that asking any interface of an object for IUnknown yields the same
        // pointer; hosts compare these pointers to tell objects apart.
        IUnknown* identity = nullptr;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity, unknown);
        identity->Release();
        face->Release();
    }
    // Starts out non-null to show that a refused query clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(control->QueryInterface(IID_DTestCtrlEvents, &none), E_NOINTERFACE);  // a source, not served
    EXPECT_EQ(control->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    unknown->Release();
}

TEST(ControlIdentity, TheLastReleaseDestroysTheControl) {
    int before = CTestCtrl::s_nAlive;
    auto* control = new CTestCtrl;
    EXPECT_EQ(CTestCtrl::s_nAlive, before + 1);
    // A new control already has one reference, its creator's, so the first AddRef answers 2.
    EXPECT_EQ(control->AddRef(), 2u);
    EXPECT_EQ(control->Release(), 1u);
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(CTestCtrl::s_nAlive, before);
}

TEST_F(Dispatch, CallsTheMethodWithItsArgumentsInParameterOrder) {
    // Arguments are listed in parameter order: 10 - 3 = 7, whereas swapped ones would give -7.
    CDispArgs args{MakeI4(10), MakeI4(3)};
    VARIANT result;
    ASSERT_EQ(Call(DISPID_SUBTRACT, args, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    // Calling through a property read works for a method; a result is optional.
    EXPECT_EQ(Call(DISPID_SUBTRACT, args, &result, nullptr, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(Call(DISPID_SUBTRACT, args), S_OK);
    CDispArgs none{};
    EXPECT_EQ(Call(DISPID_ABOUTBOX, none), S_OK);
    EXPECT_EQ(m_control->m_nAboutBoxCalls, 1);
}

TEST_F(Dispatch, ConvertsEachArgumentToItsParameterType) {
    {
        // A short and a text are both converted to LONG: -4 - 42 = -46.
        CDispArgs args{MakeI2(-4), MakeBstr(OLESTR("42"))};
        VARIANT result;
        ASSERT_EQ(Call(DISPID_SUBTRACT, args, &result), S_OK);
        EXPECT_EQ(result.lVal, -46);
    }
    {
        // By reference, as some hosts pass their variables.
        LONG a = 9;
        // The double behind the variant reference has to be followed and then converted: 9 - 4 =
        // 5.
        VARIANT inner = MakeR8(4.0);
        VARIANT byRefLong;
        VariantInit(&byRefLong);
        byRefLong.vt = VT_I4 | VT_BYREF;
        byRefLong.plVal = &a;
        VARIANT byRefVariant;
        VariantInit(&byRefVariant);
        byRefVariant.vt = VT_VARIANT | VT_BYREF;
        byRefVariant.pvarVal = &inner;
        CDispArgs args{byRefLong, byRefVariant};
        VARIANT result;
        ASSERT_EQ(Call(DISPID_SUBTRACT, args, &result), S_OK);
        EXPECT_EQ(result.lVal, 5);
    }
    {
        // The fourth parameter is a date, so the text becomes the day number 45000, which the
        // result shows.
        CDispArgs args{MakeBstr(OLESTR("name")), MakeBstr(OLESTR("12")), MakeI4(1),
                       MakeBstr(OLESTR("3/15/2023")), MakeR8(7.0)};
        VARIANT result;
        ASSERT_EQ(Call(DISPID_DESCRIBE, args, &result), S_OK);
        EXPECT_EQ(TextOf(result), OLESTR("name/12/1/45000.00/7"));
        // The returned BSTR belongs to the caller.
        VariantClear(&result);
    }
    {
        // -2 is no unsigned number: VariantChangeType answers DISP_E_OVERFLOW, as documented. Wine
        // reinterprets the bits, so the method gets 4294967294; accepted under Wine only.
        CDispArgs args{MakeI4(-2)};
        VARIANT result;
        const HRESULT hr = Call(DISPID_NEXT, args, &result);
        if (hr == S_OK && platformtest::RunningUnderWine()) {
            EXPECT_EQ(result.vt, VT_UI4);
            EXPECT_EQ(result.ulVal, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(hr, DISP_E_OVERFLOW);
        }
        // One below the largest 32-bit value and too large for a signed LONG, so the text must be
        // converted as unsigned; the next number is 4294967295, or 0xFFFFFFFF.
        CDispArgs ok{MakeBstr(OLESTR("4294967294"))};
        ASSERT_EQ(Call(DISPID_NEXT, ok, &result), S_OK);
        EXPECT_EQ(result.vt, VT_UI4);
        EXPECT_EQ(result.ulVal, 0xFFFFFFFFu);
        CDispArgs half{MakeI4(5)};
        // An integer is widened to double before the division: 5 / 2 = 2.5, not 2.
        ASSERT_EQ(Call(DISPID_HALF, half, &result), S_OK);
        EXPECT_EQ(result.vt, VT_R8);
        EXPECT_EQ(result.dblVal, 2.5);
    }
}

TEST_F(Dispatch, TextArgumentsArriveAsAnsiText) {
    // The sample holds the same text in both encodings, so the converted argument can be compared
    // with its ANSI form.
    const CAnsiSample sample = AnsiSample();
    CDispArgs args{MakeBstr(sample.wide.c_str())};
    VARIANT result;
    ASSERT_EQ(Call(DISPID_MEASURE, args, &result), S_OK);
    EXPECT_EQ(m_control->m_strLastText, sample.ansi);
    EXPECT_EQ(result.lVal, LONG(sample.ansi.size()));

    // A null BSTR means an empty text. The method must get a valid pointer to an empty string, not
    // null.
    CDispArgs null{MakeBstr(nullptr)};
    ASSERT_EQ(Call(DISPID_MEASURE, null, &result), S_OK);
    ASSERT_NE(m_control->m_pLastText, nullptr);
    EXPECT_EQ(result.lVal, 0);

    // A number is turned into text for a text parameter.
    CDispArgs number{MakeI4(-17)};
    ASSERT_EQ(Call(DISPID_MEASURE, number, &result), S_OK);
    EXPECT_EQ(m_control->m_strLastText, "-17");
}

TEST_F(Dispatch, VariantParametersTakeAnyValueAndResultsHandItBack) {
    CDispArgs args{MakeBstr(OLESTR("echo"))};
    VARIANT result;
    ASSERT_EQ(Call(DISPID_ECHO, args, &result), S_OK);
    EXPECT_EQ(TextOf(result), OLESTR("echo"));
    // The result is a string of its own that the caller has to free.
    VariantClear(&result);
    EXPECT_EQ(Call(DISPID_ECHO, args), S_OK);  // without result: nothing leaks
}

TEST_F(Dispatch, AnswersTheErrorsOfARealDispatch) {
    VARIANT result;
    // 99 is no valid index here, so the checks below show that the call wrote the value.
    UINT argErr = 99;
    CDispArgs two{MakeI4(1), MakeI4(2)};
    EXPECT_EQ(Call(42, two, &result), DISP_E_MEMBERNOTFOUND);
    // The dispid exists, but a method cannot be called as a property assignment.
    EXPECT_EQ(Call(DISPID_SUBTRACT, two, &result, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);

    CDispArgs one{MakeI4(1)};
    EXPECT_EQ(Call(DISPID_SUBTRACT, one, &result), DISP_E_BADPARAMCOUNT);
    CDispArgs three{MakeI4(1), MakeI4(2), MakeI4(3)};
    EXPECT_EQ(Call(DISPID_SUBTRACT, three, &result), DISP_E_BADPARAMCOUNT);

    // The second parameter is the first of rgvarg.
    CDispArgs text{MakeI4(1), MakeBstr(OLESTR("abc"))};
    // "abc" is no number. It is the second of two parameters and therefore has index 0 in rgvarg,
    // which is the index reported.
    EXPECT_EQ(Call(DISPID_SUBTRACT, text, &result, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    CDispArgs first{MakeBstr(OLESTR("x1")), MakeI4(2)};
    EXPECT_EQ(Call(DISPID_SUBTRACT, first, &result, &argErr), DISP_E_TYPEMISMATCH);
    // The first parameter is the last entry of rgvarg: index 1 of 2.
    EXPECT_EQ(argErr, 1u);

    DISPID named = 0;
    // Copies only the structure; the argument array still belongs to "two", which must outlive the
    // call.
    DISPPARAMS withNames = *two.Params();
    withNames.rgdispidNamedArgs = &named;
    withNames.cNamedArgs = 1;
    EXPECT_EQ(m_control->Invoke(DISPID_SUBTRACT, IID_NULL, 0, DISPATCH_METHOD, &withNames, &result, nullptr,
                                nullptr),
              DISP_E_NONAMEDARGS);
    // The interface parameter of Invoke is reserved and must be IID_NULL.
    EXPECT_EQ(m_control->Invoke(DISPID_SUBTRACT, IID_IDispatch, 0, DISPATCH_METHOD, two.Params(), &result,
                                nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(
        m_control->Invoke(DISPID_SUBTRACT, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr),
        E_INVALIDARG);
}

TEST_F(Dispatch, AMethodThatThrowsAnswersAnException) {
    CDispArgs none{};
    EXCEPINFO info;
    ASSERT_EQ(Call(DISPID_FAIL, none, nullptr, nullptr, DISPATCH_METHOD, &info), DISP_E_EXCEPTION);
    // What the method throws does not cross the COM boundary; it arrives as an error code in the
    // exception details.
    EXPECT_EQ(info.scode, E_OUTOFMEMORY);
    // The caller owns the strings in EXCEPINFO.
    SysFreeString(info.bstrSource);
    // Without a place for the details the answer is still DISP_E_EXCEPTION.
    EXPECT_EQ(Call(DISPID_FAIL, none), DISP_E_EXCEPTION);
}

TEST_F(Dispatch, NamesAreFoundInTheTableWithoutRegardToCase) {
    struct Case {
        const OLECHAR* name;
        HRESULT hr;
        DISPID dispid;
    };
    // The shortened and the lengthened name show that whole names are compared, not beginnings.
    const Case cases[] = {
        {OLESTR("Subtract"), S_OK, DISPID_SUBTRACT},
        {OLESTR("subtract"), S_OK, DISPID_SUBTRACT},
        {OLESTR("MEASURE"), S_OK, DISPID_MEASURE},
        {OLESTR("AboutBox"), S_OK, DISPID_ABOUTBOX},
        {OLESTR("Subtrac"), DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {OLESTR("Subtracts"), DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {OLESTR(""), DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        // A value that no case expects, to show that an unknown name is answered with
        // DISPID_UNKNOWN and does not leave the variable as it was.
        DISPID dispid = 12345;
        EXPECT_EQ(m_control->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid), c.hr);
        EXPECT_EQ(dispid, c.dispid);
    }
    // Parameter names are not known to the table.
    LPOLESTR names[2] = {const_cast<LPOLESTR>(OLESTR("Subtract")), const_cast<LPOLESTR>(OLESTR("a"))};
    DISPID ids[2];
    // One unknown name fails the call, yet the ids of the names that were found are filled in.
    EXPECT_EQ(m_control->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_SUBTRACT);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(m_control->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
    // The initial 7 shows that the count is written: this control offers no type information.
    UINT count = 7;
    EXPECT_EQ(m_control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

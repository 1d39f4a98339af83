/*
 * Checks how Automation variants are initialised, cleared, copied and converted from one type to
 * another. Small builders make variants of each type, and the main conversion test runs a table of
 * them through VariantChangeType, comparing type and value by way of a textual description.
 * Targets are given a known value before calls that are expected to fail, so that the tests can
 * tell an untouched target from an overwritten one. Variants that own a string or a reference are
 * released with VariantClear, whereas those that merely point at a test's local variables are not.
 */
#include <platform/com.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformUnderTest.h"

namespace {
// The other builders start from this one, because VariantInit has to run before a fresh VARIANT's
// fields have any meaning.
VARIANT Empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
}
VARIANT Null() {
    VARIANT v = Empty();
    v.vt = VT_NULL;
    return v;
}
VARIANT I2(SHORT x) {
    VARIANT v = Empty();
    v.vt = VT_I2;
    v.iVal = x;
    return v;
}
VARIANT I4(LONG x) {
    VARIANT v = Empty();
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
VARIANT UI4(ULONG x) {
    VARIANT v = Empty();
    v.vt = VT_UI4;
    v.ulVal = x;
    return v;
}
VARIANT R8(DOUBLE x) {
    VARIANT v = Empty();
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}
VARIANT Date(DATE x) {
    VARIANT v = Empty();
    v.vt = VT_DATE;
    v.date = x;
    return v;
}
VARIANT Bool(bool x) {
    VARIANT v = Empty();
    v.vt = VT_BOOL;
    // Automation's true is -1, with all 16 bits set, and not 1; the conversions of true to -1 and
    // 0xFFFFFFFF below follow from that.
    v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// The returned variant owns the newly allocated string. Plain struct copies share the same
// pointer, so exactly one of them may be passed to VariantClear.
VARIANT Text(const OLECHAR* x) {
    VARIANT v = Empty();
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(x);
    return v;
}

// Puts the type number in front of the value, so two descriptions are equal only if both agree:
// I4(42) gives "vt=3 42" and I2(42) gives "vt=2 42". Doubles and dates are printed with six
// decimals, which hides smaller rounding differences.
std::basic_string<OLECHAR> Describe(const VARIANT& v) {
    std::string s = "vt=" + std::to_string(v.vt) + " ";
    switch (v.vt) {
        case VT_I2:
            s += std::to_string(v.iVal);
            break;
        case VT_I4:
            s += std::to_string(v.lVal);
            break;
        case VT_UI4:
            s += std::to_string(v.ulVal);
            break;
        case VT_R8:
            s += std::to_string(v.dblVal);
            break;
        case VT_DATE:
            s += std::to_string(v.date);
            break;
        case VT_BOOL:
            s += std::to_string(v.boolVal);
            break;
        case VT_BSTR:
            // Texts return from here because they are wide already and must not go through the
            // narrow string s. The quotes make leading, trailing and missing characters visible in
            // a failure.
            return std::basic_string<OLECHAR>(s.begin(), s.end()) + OLESTR("\"") +
                   std::basic_string<OLECHAR>(v.bstrVal, SysStringLen(v.bstrVal)) + OLESTR("\"");
        // Empty, null and the remaining types are described by their number alone.
        default:
            break;
    }
    return std::basic_string<OLECHAR>(s.begin(), s.end());
}

std::string Narrow(const std::basic_string<OLECHAR>& s) {
    std::string out;
    // Characters outside ASCII become '?', since the result only serves as a trace in failure
    // messages.
    for (OLECHAR c : s) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// One row of the conversion table. It owns both variants, which the loop over the table clears
// after use.
struct Conversion {
    VARIANT source;
    VARTYPE type;
    HRESULT hr;
    VARIANT expected;  // when hr is S_OK
    USHORT flags = 0;
};

// A counting object, to see that variants release what they hold.
struct CCountedUnknown : IUnknown {
    // Starts at 1 for the test's own reference. The objects live on the stack, so Release only
    // counts down and deletes nothing.
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};
}  // namespace

TEST(Variant, InitMakesAnEmptyVariantAndClearReleasesWhatItHolds) {
    VARIANT v;
    // Set beforehand so that VT_EMPTY can only come from VariantInit and not from what the memory
    // happened to hold.
    v.vt = VT_I4;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);

    VARIANT text = Text(OLESTR("freed by VariantClear"));
    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);

    CCountedUnknown object;
    VARIANT unknown = Empty();
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &object;
    // Gives the variant a reference of its own to release: the count goes from 1 to 2, and
    // VariantClear brings it back to 1.
    object.AddRef();
    EXPECT_EQ(VariantClear(&unknown), S_OK);
    EXPECT_EQ(object.refs, 1u);

    VARIANT bad = Empty();
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(Variant, CopyDuplicatesTextsAndReferencesObjects) {
    VARIANT source = Text(OLESTR("abc"));
    VARIANT target = I4(7);
    ASSERT_EQ(VariantCopy(&target, &source), S_OK);
    EXPECT_EQ(target.vt, VT_BSTR);
    // Each variant must have its own string, as both are cleared below and a shared one would be
    // freed twice.
    EXPECT_NE(target.bstrVal, source.bstrVal);
    EXPECT_EQ(std::basic_string_view<OLECHAR>(target.bstrVal), OLESTR("abc"));
    VariantClear(&source);
    VariantClear(&target);

    CCountedUnknown object;
    VARIANT unknown = Empty();
    unknown.vt = VT_UNKNOWN;
    // No AddRef here: the variant borrows the test's reference and is therefore never cleared.
    // Only the copy adds one, taking the count to 2, and gives it back.
    unknown.punkVal = &object;
    VARIANT copy = Empty();
    ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);
    EXPECT_EQ(object.refs, 2u);
    VariantClear(&copy);
    EXPECT_EQ(object.refs, 1u);

    VARIANT bad = Empty();
    bad.vt = 0x0FFF;
    VARIANT kept = I4(5);
    EXPECT_EQ(VariantCopy(&kept, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(kept.lVal, 5);
}

TEST(Variant, ChangeTypeConvertsBetweenTheAutomationTypes) {
    std::vector<Conversion> cases;
    // Rows that expect a failure leave out the expected variant, which then is an empty one that
    // the loop does not compare.
    auto add = [&](VARIANT source, VARTYPE type, HRESULT hr, VARIANT expected = Empty(), USHORT flags = 0) {
        cases.push_back({source, type, hr, expected, flags});
    };
    add(I2(-42), VT_I4, S_OK, I4(-42));
    add(I4(42), VT_I2, S_OK, I2(42));
    // A SHORT ends at 32767, so the value is refused and not cut down to its low 16 bits.
    add(I4(40000), VT_I2, DISP_E_OVERFLOW);
    add(UI4(0x7FFFFFFFu), VT_I4, S_OK, I4(0x7FFFFFFF));
    add(Text(OLESTR("42")), VT_I4, S_OK, I4(42));
    add(Text(OLESTR("  -7 ")), VT_I4, S_OK, I4(-7));
    add(Text(OLESTR("+8")), VT_I4, S_OK, I4(8));
    add(Text(OLESTR("2.5")), VT_I4, S_OK, I4(2));  // half to even
    // 3.5 lies between 3 and 4 and goes to the even 4, just as 2.5 goes to 2. Rounding halves
    // upwards would give 3 for 2.5, and cutting off the fraction would give 3 here.
    add(Text(OLESTR("3.5")), VT_I4, S_OK, I4(4));
    add(Text(OLESTR("-2.5")), VT_I4, S_OK, I4(-2));
    add(Text(OLESTR("1e3")), VT_I4, S_OK, I4(1000));
    add(Text(OLESTR("&H1F")), VT_I4, S_OK, I4(31));
    // One more than the largest LONG, 2147483647.
    add(Text(OLESTR("2147483648")), VT_I4, DISP_E_OVERFLOW);
    add(Text(OLESTR("99999")), VT_I2, DISP_E_OVERFLOW);
    add(Text(OLESTR("abc")), VT_I4, DISP_E_TYPEMISMATCH);
    add(Text(OLESTR("")), VT_I4, DISP_E_TYPEMISMATCH);
    add(Text(OLESTR("12abc")), VT_I4, DISP_E_TYPEMISMATCH);
    // The C library's strtod accepts "inf" and "nan", so a conversion built on it has to refuse
    // them itself.
    add(Text(OLESTR("inf")), VT_R8, DISP_E_TYPEMISMATCH);
    add(Text(OLESTR("nan")), VT_R8, DISP_E_TYPEMISMATCH);
    // These are the Arabic-Indic digits for 42; only ASCII digits count as a number.
    add(Text(OLESTR("\u0664\u0662")), VT_I4, DISP_E_TYPEMISMATCH);
    add(R8(2.5), VT_I4, S_OK, I4(2));
    add(R8(-0.5), VT_I4, S_OK, I4(0));
    add(R8(1.5), VT_I2, S_OK, I2(2));
    add(R8(3e9), VT_I4, DISP_E_OVERFLOW);
    add(I4(42), VT_BSTR, S_OK, Text(OLESTR("42")));
    add(I2(-3), VT_BSTR, S_OK, Text(OLESTR("-3")));
    add(UI4(4000000000u), VT_BSTR, S_OK, Text(OLESTR("4000000000")));
    add(R8(0.1), VT_BSTR, S_OK, Text(OLESTR("0.1")));
    add(R8(1234.5), VT_BSTR, S_OK, Text(OLESTR("1234.5")));
    add(Text(OLESTR("0.25")), VT_R8, S_OK, R8(0.25));
    add(Bool(true), VT_I4, S_OK, I4(-1));
    add(Bool(true), VT_UI4, S_OK, UI4(0xFFFFFFFFu));
    add(Bool(false), VT_I4, S_OK, I4(0));
    // Without VARIANT_ALPHABOOL a boolean is written as its number; the flag in the next two rows
    // asks for the words.
    add(Bool(true), VT_BSTR, S_OK, Text(OLESTR("-1")));
    add(Bool(true), VT_BSTR, S_OK, Text(OLESTR("True")), VARIANT_ALPHABOOL);
    add(Bool(false), VT_BSTR, S_OK, Text(OLESTR("False")), VARIANT_ALPHABOOL);
    add(I4(0), VT_BOOL, S_OK, Bool(false));
    add(I4(5), VT_BOOL, S_OK, Bool(true));
    add(Text(OLESTR("true")), VT_BOOL, S_OK, Bool(true));
    add(Text(OLESTR("False")), VT_BOOL, S_OK, Bool(false));
    add(Text(OLESTR("0")), VT_BOOL, S_OK, Bool(false));
    add(Text(OLESTR("maybe")), VT_BOOL, DISP_E_TYPEMISMATCH);
    add(Empty(), VT_I4, S_OK, I4(0));
    add(Empty(), VT_BSTR, S_OK, Text(OLESTR("")));
    add(Empty(), VT_BOOL, S_OK, Bool(false));
    add(Null(), VT_I4, DISP_E_TYPEMISMATCH);
    add(Null(), VT_BSTR, DISP_E_TYPEMISMATCH);
    add(I4(45000), VT_DATE, S_OK, Date(45000));
    add(R8(1e10), VT_DATE, DISP_E_OVERFLOW);
    // The fraction of a date is its time of day, and it rounds like any other fraction: 18:00 on
    // day 45000 becomes 45001.
    add(Date(45000.75), VT_I4, S_OK, I4(45001));
    add(Date(45000.0), VT_BSTR, S_OK, Text(OLESTR("3/15/2023")));
    add(Date(45000.5), VT_BSTR, S_OK, Text(OLESTR("3/15/2023 12:00:00 PM")));
    // Day 45351 plus 13 hours, 5 minutes and 9 seconds, each as a fraction of a day.
    add(Date(45351.0 + 13.0 / 24 + 5.0 / 1440 + 9.0 / 86400), VT_BSTR, S_OK,
        Text(OLESTR("2/29/2024 1:05:09 PM")));
    // Day 0 is left out of the text and only the time is shown, while a whole day other than 0 is
    // shown without its midnight.
    add(Date(0.25), VT_BSTR, S_OK, Text(OLESTR("6:00:00 AM")));
    add(Date(0), VT_BSTR, S_OK, Text(OLESTR("12:00:00 AM")));
    // In a negative date the whole part counts days back from 30 December 1899, but the fraction
    // still counts forward within the day: -1.25 is 6:00 on 29 December, not 18:00 on the 28th.
    add(Date(-1.25), VT_BSTR, S_OK, Text(OLESTR("12/29/1899 6:00:00 AM")));
    add(Text(OLESTR("3/15/2023")), VT_DATE, S_OK, Date(45000));
    add(Text(OLESTR("2023-03-15 18:00")), VT_DATE, S_OK, Date(45000.75));
    add(Text(OLESTR("3/15/2023 6:00:00 PM")), VT_DATE, S_OK, Date(45000.75));
    add(Text(OLESTR("12:00 AM")), VT_DATE, S_OK, Date(0));
    add(Text(OLESTR("2/30/2023")), VT_DATE, DISP_E_TYPEMISMATCH);
    add(Text(OLESTR("25:00")), VT_DATE, DISP_E_TYPEMISMATCH);
    // The number 45000 converts to a date, but its digits as text do not, because text has to look
    // like a date or a time.
    add(Text(OLESTR("45000")), VT_DATE, DISP_E_TYPEMISMATCH);

    for (Conversion& c : cases) {
        SCOPED_TRACE(Narrow(Describe(c.source)) + " to vt " + std::to_string(c.type));
        // A number that no row expects as its result, so an untouched target cannot be mistaken
        // for a converted one.
        VARIANT result = I4(12345);
        HRESULT hr = VariantChangeType(&result, &c.source, c.flags, c.type);
        EXPECT_EQ(hr, c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(Describe(result), Describe(c.expected));
        } else {
            EXPECT_EQ(result.vt, VT_I4);  // untouched on failure
            EXPECT_EQ(result.lVal, 12345);
        }
        VariantClear(&result);
        // Source and expected value are cleared for failing rows too, as these may hold strings as
        // well.
        VariantClear(&c.source);
        VariantClear(&c.expected);
    }
}

// VariantChangeType answers DISP_E_OVERFLOW when the value does not fit the type asked for, and a negative
// number has no unsigned value (Microsoft counts an S_OK of VarUI4FromI4 for a negative number a fault).
// Wine reinterprets the 32 bits between VT_I4 and VT_UI4 instead; that is accepted under Wine only.
TEST(Variant, ChangeTypeRefusesA32BitIntegerTheOtherSignednessCannotHold) {
    struct Case {
        VARIANT source;
        VARTYPE type;
        ULONG bits;  // Wine's answer
    } cases[] = {
        {I4(-1), VT_UI4, 0xFFFFFFFFu},
        {I4(-2), VT_UI4, 0xFFFFFFFEu},
        {UI4(0xFFFFFFFFu), VT_I4, 0xFFFFFFFFu},
        {UI4(0x80000000u), VT_I4, 0x80000000u},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(Narrow(Describe(c.source)) + " to vt " + std::to_string(c.type));
        // A type that no row asks for, so finding VT_I2 afterwards shows that nothing was written.
        VARIANT result = I2(77);
        const HRESULT hr = VariantChangeType(&result, &c.source, 0, c.type);
        // Wine's answer is taken only if the call succeeded; should it refuse the value there, the
        // strict checks below apply.
        if (hr == S_OK && platformtest::RunningUnderWine()) {
            EXPECT_EQ(result.vt, c.type);
            EXPECT_EQ(result.ulVal, c.bits);
            continue;
        }
        EXPECT_EQ(hr, DISP_E_OVERFLOW);
        EXPECT_EQ(result.vt, VT_I2);  // untouched on failure
        EXPECT_EQ(result.iVal, 77);
    }
}

// A date outside 1 January 100 to 31 December 9999 has no text; the failure's code is the platform's own.
TEST(Variant, ChangeTypeGivesNoTextForADateOutsideTheCalendar) {
    // The last two lie just past the limits: 31 December 9999 is day 2958465 and 1 January 100 is
    // day -657434.
    for (DATE date : {1e10, -1e300, 2958466.5, -657435.0}) {
        VARIANT source = Date(date);
        VARIANT result = I4(12345);
        EXPECT_TRUE(FAILED(VariantChangeType(&result, &source, 0, VT_BSTR))) << date;
        EXPECT_EQ(result.vt, VT_I4) << date;  // untouched on failure
        EXPECT_EQ(result.lVal, 12345) << date;
    }
}

TEST(Variant, ChangeTypeReadsThroughReferencesAndConvertsInPlace) {
    LONG value = 17;
    VARIANT byRef = Empty();
    byRef.vt = VT_I4 | VT_BYREF;
    byRef.plVal = &value;
    VARIANT text = Empty();
    ASSERT_EQ(VariantChangeType(&text, &byRef, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::basic_string_view<OLECHAR>(text.bstrVal), OLESTR("17"));

    // In place: the text is released and replaced by the number.
    ASSERT_EQ(VariantChangeType(&text, &text, 0, VT_I4), S_OK);
    EXPECT_EQ(text.vt, VT_I4);
    EXPECT_EQ(text.lVal, 17);

    VARIANT inner = Text(OLESTR("9"));
    VARIANT variantRef = Empty();
    variantRef.vt = VT_VARIANT | VT_BYREF;
    // Two steps lead to the value here: the reference gives the inner variant, whose text "9" is
    // then converted to a number.
    variantRef.pvarVal = &inner;
    VARIANT number = Empty();
    ASSERT_EQ(VariantChangeType(&number, &variantRef, 0, VT_I2), S_OK);
    EXPECT_EQ(number.iVal, 9);
    VariantClear(&inner);

    // A reference to nothing fails; the code is the platform's own.
    VARIANT nullRef = Empty();
    nullRef.vt = VT_I4 | VT_BYREF;
    EXPECT_TRUE(FAILED(VariantChangeType(&number, &nullRef, 0, VT_I4)));
    EXPECT_EQ(number.vt, VT_I2);  // untouched on failure
    EXPECT_EQ(number.iVal, 9);
}

TEST(Variant, ChangeTypeRefusesUnknownTypes) {
    VARIANT source = I4(1);
    VARIANT target = Empty();
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VARTYPE(0x0FFF)), DISP_E_BADVARTYPE);
    // VT_DISPATCH is a valid type that a number cannot become, hence a mismatch, whereas 0x0FFF
    // above is no type that a variant can have.
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    // No value is converted to a reference; the code is the platform's own.
    EXPECT_TRUE(FAILED(VariantChangeType(&target, &source, 0, VARTYPE(VT_I4 | VT_BYREF))));
    EXPECT_EQ(target.vt, VT_EMPTY);
    source.vt = 0x0FFF;
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(target.vt, VT_EMPTY);
}

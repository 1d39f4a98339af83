// Stand-in only: its answers to what Windows documents no answer for (null pointers, a second sign, a NaN
// date). Windows may crash on a null pointer where the stand-in fails with E_INVALIDARG or FALSE.
#include <platform/com.h>
#include <platform/variant_time.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(StandInVariant, NullPointersFailInsteadOfCrashing) {
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I2;
    number.iVal = 9;
    VARIANT nullRef;
    VariantInit(&nullRef);
    nullRef.vt = VT_I4 | VT_BYREF;
    EXPECT_EQ(VariantChangeType(&number, &nullRef, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(number.iVal, 9);
    EXPECT_EQ(VariantChangeType(nullptr, &number, 0, VT_I4), E_INVALIDARG);

    SYSTEMTIME time{};
    EXPECT_EQ(VariantTimeToSystemTime(0.0, nullptr), FALSE);
    DOUBLE date = 5;
    EXPECT_EQ(SystemTimeToVariantTime(nullptr, &date), FALSE);
    EXPECT_EQ(date, 5);
    time.wYear = 2015;
    time.wMonth = 3;
    time.wDay = 1;
    EXPECT_EQ(SystemTimeToVariantTime(&time, nullptr), FALSE);
}

TEST(StandInVariant, ChangeTypeRefusesWhatItCannotReadExactly) {
    VARIANT target;
    VariantInit(&target);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_I4;
    source.lVal = 1;
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VARTYPE(VT_I4 | VT_BYREF)), DISP_E_BADVARTYPE);

    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(OLESTR("+-1"));  // one sign only
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
    VariantClear(&source);

    source.vt = VT_DATE;
    source.date = std::nan("");  // no day of the calendar
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_BSTR), E_INVALIDARG);
    EXPECT_EQ(target.vt, VT_EMPTY);
}

}  // namespace

// Stand-in only: what the GUID conversions do with arguments that Windows leaves undefined.
#include <platform/com.h>

#include <gtest/gtest.h>

namespace {

// A refused text leaves the output as it was (Windows may have written part of it).
TEST(StandInGuid, ARefusedTextLeavesTheOutputAlone) {
    for (const OLECHAR* text :
         {OLESTR("{00020400-0000-0000-C000-00000000004G}"), OLESTR("Lumaro.Missing.1")}) {
        CLSID clsid = IID_IDispatch;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_TRUE(IsEqualGUID(clsid, IID_IDispatch));
        IID iid = IID_IDispatch;
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
        EXPECT_TRUE(IsEqualGUID(iid, IID_IDispatch));
    }
}

// A null place for the text is refused, not written through.
TEST(StandInGuid, ANullOutputIsRefused) {
    EXPECT_EQ(StringFromIID(IID_IUnknown, nullptr), E_INVALIDARG);
    EXPECT_EQ(StringFromCLSID(IID_IUnknown, nullptr), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromString(OLESTR("{00020400-0000-0000-C000-000000000046}"), nullptr), E_INVALIDARG);
    EXPECT_EQ(IIDFromString(OLESTR("{00020400-0000-0000-C000-000000000046}"), nullptr), E_INVALIDARG);
}

}  // namespace

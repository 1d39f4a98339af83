/*
 * Checks GUIDs as text in both directions and the per-thread counting of COM initialisation. Known
 * interface identifiers are formatted and compared with their published text, then parsed back,
 * with malformed variants refused. Results that Wine gives differently are accepted only when
 * running under it. The last test must leave each thread with as many successful initialisations
 * as releases, or later tests on that thread would start inside an apartment.
 */
#include <platform/com.h>

#include <gtest/gtest.h>

#include "PlatformUnderTest.h"

#include <string>
#include <thread>

namespace {
// The count includes the terminator: 36 digits and hyphens, 2 braces and 1 null make 39, so the
// string is built from n - 1 = 38 characters.
std::basic_string<OLECHAR> TextOf(REFGUID guid) {
    OLECHAR buffer[64];
    int n = StringFromGUID2(guid, buffer, 64);
    EXPECT_EQ(n, 39);
    return n > 0 ? std::basic_string<OLECHAR>(buffer, size_t(n - 1)) : std::basic_string<OLECHAR>();
}
}  // namespace

TEST(Guid, InterfaceIdsHaveThePlatformValues) {
    EXPECT_EQ(TextOf(IID_IUnknown), OLESTR("{00000000-0000-0000-C000-000000000046}"));
    EXPECT_EQ(TextOf(IID_IDispatch), OLESTR("{00020400-0000-0000-C000-000000000046}"));
    EXPECT_EQ(TextOf(IID_IClassFactory), OLESTR("{00000001-0000-0000-C000-000000000046}"));
    EXPECT_EQ(TextOf(IID_IConnectionPointContainer), OLESTR("{B196B284-BAB4-101A-B69C-00AA00341D07}"));
    EXPECT_EQ(TextOf(IID_IEnumConnectionPoints), OLESTR("{B196B285-BAB4-101A-B69C-00AA00341D07}"));
    EXPECT_EQ(TextOf(IID_IConnectionPoint), OLESTR("{B196B286-BAB4-101A-B69C-00AA00341D07}"));
    EXPECT_EQ(TextOf(IID_IEnumConnections), OLESTR("{B196B287-BAB4-101A-B69C-00AA00341D07}"));
    EXPECT_EQ(TextOf(GUID_NULL), OLESTR("{00000000-0000-0000-0000-000000000000}"));
}

TEST(Guid, TextNeedsRoomForItsTerminator) {
    OLECHAR buffer[39];
    // One element short for the null: the call returns 0 instead of cutting the text.
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, buffer, 38), 0);
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, buffer, 39), 39);
    EXPECT_EQ(buffer[38], 0);
}

TEST(Guid, ParsesItsTextInEitherCase) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(OLESTR("{b196b286-bab4-101a-b69c-00aa00341d07}"), &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, IID_IConnectionPoint));
    IID iid;
    ASSERT_EQ(IIDFromString(OLESTR("{00020400-0000-0000-C000-000000000046}"), &iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_IDispatch));
    // Null text is accepted and stands for GUID_NULL, unlike the empty string, which is refused
    // below.
    ASSERT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
}

TEST(Guid, RefusesMalformedText) {
    // Apart from the empty text and the ProgID, each case spoils one thing in a valid GUID:
    // braces, trailing text, a digit, a separator, or a hyphen moved by one place with the length
    // unchanged.
    const OLECHAR* cases[] = {
        OLESTR(""),
        OLESTR("00020400-0000-0000-C000-000000000046"),
        OLESTR("{00020400-0000-0000-C000-000000000046"),
        OLESTR("{00020400-0000-0000-C000-000000000046}x"),
        OLESTR("{00020400-0000-0000-C000-00000000004G}"),
        OLESTR("{00020400+0000-0000-C000-000000000046}"),
        OLESTR("{0002040-00000-0000-C000-000000000046}"),
        OLESTR("Lumaro.Unregistered.1"),  // a ProgID nobody registers
    };
    for (const OLECHAR* text : cases) {
        CLSID clsid;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        IID iid;
        const HRESULT hr = IIDFromString(text, &iid);
        // Wine answers CO_E_IIDSTRING for some malformed texts where the documentation gives E_INVALIDARG.
        if (!(platformtest::RunningUnderWine() && hr == CO_E_IIDSTRING)) {
            EXPECT_EQ(hr, E_INVALIDARG);
        }
    }
}

TEST(Guid, StringFromClsidHandsOutATaskMemoryCopy) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IClassFactory, &text), S_OK);
    EXPECT_EQ(std::basic_string_view<OLECHAR>(text), OLESTR("{00000001-0000-0000-C000-000000000046}"));
    // The caller owns the text and must free it before the pointer is reused for the next one.
    CoTaskMemFree(text);
    ASSERT_EQ(StringFromIID(IID_IDispatch, &text), S_OK);
    EXPECT_EQ(std::basic_string_view<OLECHAR>(text), OLESTR("{00020400-0000-0000-C000-000000000046}"));
    CoTaskMemFree(text);
}

TEST(ComLibrary, CountsInitialisationsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE still counts as an initialisation and needs its own CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    HRESULT other = E_FAIL;
    // A fresh thread gets S_OK although this one is already initialised, so the count is not
    // shared.
    std::thread([&] {
        other = CoInitialize(nullptr);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
    // The refused change of model adds nothing to the count, so two releases still balance the two
    // calls above.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many: ignored
    // S_OK shows that the thread had left its apartment and may now choose the other model.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    // The reserved argument must be null (Wine ignores it).
    const HRESULT reserved = CoInitialize(reinterpret_cast<LPVOID>(1));
    if (platformtest::RunningUnderWine() && SUCCEEDED(reserved))
        CoUninitialize();
    else
        EXPECT_EQ(reserved, E_INVALIDARG);
}

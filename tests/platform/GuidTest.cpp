#include <platform/com.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {
std::u16string TextOf(REFGUID guid) {
    OLECHAR buffer[64];
    int n = StringFromGUID2(guid, buffer, 64);
    EXPECT_EQ(n, 39);
    return n > 0 ? std::u16string(buffer, size_t(n - 1)) : std::u16string();
}
}  // namespace

TEST(Guid, InterfaceIdsHaveThePlatformValues) {
    EXPECT_EQ(TextOf(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(TextOf(IID_IDispatch), u"{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(TextOf(IID_IClassFactory), u"{00000001-0000-0000-C000-000000000046}");
    EXPECT_EQ(TextOf(IID_IConnectionPointContainer), u"{B196B284-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(IID_IEnumConnectionPoints), u"{B196B285-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(IID_IConnectionPoint), u"{B196B286-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(IID_IEnumConnections), u"{B196B287-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, TextNeedsRoomForItsTerminator) {
    OLECHAR buffer[39];
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, buffer, 38), 0);
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, buffer, 39), 39);
    EXPECT_EQ(buffer[38], 0);
}

TEST(Guid, ParsesItsTextInEitherCase) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(u"{b196b286-bab4-101a-b69c-00aa00341d07}", &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, IID_IConnectionPoint));
    IID iid;
    ASSERT_EQ(IIDFromString(u"{00020400-0000-0000-C000-000000000046}", &iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_IDispatch));
    ASSERT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
}

TEST(Guid, RefusesMalformedText) {
    const char16_t* cases[] = {
        u"",
        u"00020400-0000-0000-C000-000000000046",
        u"{00020400-0000-0000-C000-000000000046",
        u"{00020400-0000-0000-C000-000000000046}x",
        u"{00020400-0000-0000-C000-00000000004G}",
        u"{00020400+0000-0000-C000-000000000046}",
        u"{0002040-00000-0000-C000-000000000046}",
        u"Lumaro.LumaroCtrl.1",
    };
    for (const char16_t* text : cases) {
        CLSID clsid = IID_IDispatch;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_TRUE(IsEqualGUID(clsid, IID_IDispatch));
        IID iid;
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
    }
}

TEST(Guid, StringFromClsidHandsOutATaskMemoryCopy) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IClassFactory, &text), S_OK);
    EXPECT_EQ(std::u16string_view(text), u"{00000001-0000-0000-C000-000000000046}");
    CoTaskMemFree(text);
    EXPECT_EQ(StringFromIID(IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST(ComLibrary, CountsInitialisationsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    HRESULT other = E_FAIL;
    std::thread([&] {
        other = CoInitialize(nullptr);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many: ignored
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    EXPECT_EQ(CoInitialize(reinterpret_cast<LPVOID>(1)), E_INVALIDARG);
}

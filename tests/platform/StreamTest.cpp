#include <platform/objidl.h>

#include <gtest/gtest.h>

#include <cstring>

#include "PlatformUnderTest.h"

TEST(MemoryStream, ReadsBackWhatWasWrittenAfterSeeking) {
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG done = 0;
    EXPECT_EQ(stream->Write("abcdef", 6, &done), S_OK);
    EXPECT_EQ(done, 6u);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 0u);
    char buffer[8] = {};
    EXPECT_EQ(stream->Read(buffer, 4, &done), S_OK);
    EXPECT_EQ(done, 4u);
    EXPECT_STREQ(buffer, "abcd");

    // A read cut short by the end: the interface documents S_FALSE, and its notes to callers warn that
    // some streams answer S_OK (the memory stream of Windows and Wine does). Either way the count tells.
    memset(buffer, 0, sizeof buffer);
    HRESULT hr = stream->Read(buffer, 4, &done);
    EXPECT_TRUE(hr == S_FALSE || hr == S_OK) << hr;
    EXPECT_EQ(done, 2u);
    EXPECT_STREQ(buffer, "ef");
    hr = stream->Read(buffer, 4, &done);
    EXPECT_TRUE(hr == S_FALSE || hr == S_OK) << hr;
    EXPECT_EQ(done, 0u);

    // Seeking before the start is an error and leaves the position. The documented code is
    // STG_E_INVALIDFUNCTION; Wine answers STG_E_SEEKERROR, accepted under Wine only.
    LARGE_INTEGER back{};
    back.QuadPart = -10;
    hr = stream->Seek(back, STREAM_SEEK_CUR, nullptr);
    if (hr == STG_E_SEEKERROR && platformtest::RunningUnderWine())
        hr = STG_E_INVALIDFUNCTION;
    EXPECT_EQ(hr, STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 6u);

    IUnknown* unknown = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    EXPECT_EQ(stream->Release(), 0u);
}

#include <platform/objidl.h>

#include <gtest/gtest.h>

#include <cstring>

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
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(stream->Read(buffer, 4, &done), S_FALSE);  // only two were left
    EXPECT_EQ(done, 2u);
    LARGE_INTEGER back{};
    back.QuadPart = -10;
    EXPECT_EQ(stream->Seek(back, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    EXPECT_EQ(stream->Release(), 0u);
}

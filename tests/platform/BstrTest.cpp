/*
 * Checks the memory layout and edge cases of the BSTR functions, then a zero-sized task
 * allocation. A BSTR points at its text, with the byte length just before it and a terminator
 * after, so tests look on both sides of the pointer.
 */
#include <platform/com.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {
DWORD PrefixOf(BSTR text) {
    DWORD prefix;
    // The prefix lies four bytes before the text; memcpy reads it without aliasing a DWORD onto
    // character storage.
    std::memcpy(&prefix, reinterpret_cast<const BYTE*>(text) - sizeof(DWORD), sizeof prefix);
    return prefix;
}
}  // namespace

TEST(Bstr, CarriesItsByteLengthBeforeTheTextAndANullAfterIt) {
    BSTR text = SysAllocString(OLESTR("Lumaro"));
    ASSERT_NE(text, nullptr);
    // Six characters of two bytes; the terminator is not counted.
    EXPECT_EQ(PrefixOf(text), 12u);
    EXPECT_EQ(SysStringLen(text), 6u);
    EXPECT_EQ(SysStringByteLen(text), 12u);
    EXPECT_EQ(text[6], 0);
    EXPECT_EQ(std::basic_string_view<OLECHAR>(text), OLESTR("Lumaro"));
    SysFreeString(text);
}

TEST(Bstr, KeepsEmbeddedNullsAndZeroFillsWithoutSource) {
    const OLECHAR source[] = {OLECHAR('a'), 0, OLECHAR('b')};
    BSTR text = SysAllocStringLen(source, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[2], OLECHAR('b'));
    SysFreeString(text);

    BSTR blank = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 4u);
    // Runs to index 4 to include the terminator.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(blank[i], 0);
    SysFreeString(blank);
}

TEST(Bstr, NullIsAnEmptyText) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(OLESTR(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(Bstr, ByteLengthMayBeOdd) {
    BSTR bytes = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // Three bytes hold one whole character; the odd byte is dropped from the count.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    // Five bytes: the three given and a two-byte terminator.
    EXPECT_EQ(std::memcmp(bytes, "abc\0\0", 5), 0);
    SysFreeString(bytes);
}

TEST(Bstr, RefusesLengthsBeyondThePrefix) {
    // 0x40000000 characters would need 0x80000000 bytes.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x40000000u), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReAllocationMayCopyFromTheOldText) {
    BSTR text = SysAllocString(OLESTR("abcdef"));
    // The source lies inside the block being replaced, so it must be copied before that block is
    // freed.
    ASSERT_TRUE(SysReAllocString(&text, text + 3));
    EXPECT_EQ(std::basic_string_view<OLECHAR>(text), OLESTR("def"));
    ASSERT_TRUE(SysReAllocString(&text, nullptr));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, OLESTR("x")));
}

TEST(CoTaskMem, AllocatesAndFrees) {
    // Even a size of 0 yields a block that has to be freed.
    void* block = CoTaskMemAlloc(0);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

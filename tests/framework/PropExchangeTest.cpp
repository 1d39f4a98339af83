/*
 * Runs one exchange function against a saving, a loading and a resetting exchange object, and
 * checks the state that comes out. The same sequence of version, cx and cy both writes and reads
 * the stream, so its order is the data format. Each save or load moves the stream position, which
 * is why the tests rewind between passes.
 */
#include <framework/afxpx.h>

#include <gtest/gtest.h>

namespace {

// A control's persistence in the manner of DoPropExchange: a version, then its properties.
struct CPersisted {
    DWORD version = 0;
    LONG cx = 0, cy = 0;
    BOOL Exchange(CPropExchange* px, DWORD current) {
        // The chain stops at the first failure, so a refused version leaves both extents unread.
        return px->ExchangeVersion(version, current, TRUE) && PX_Long(px, "_ExtentX", cx, 847) &&
               PX_Long(px, "_ExtentY", cy, 847);
    }
};

IStream* NewStream() {
    IStream* stream = nullptr;
    // TRUE makes the stream free its memory on the last Release. EXPECT is used because ASSERT
    // returns no value and would not compile here.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    return stream;
}

void Rewind(IStream* stream) {
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

TEST(PropExchange, SavedStateLoadsBack) {
    IStream* stream = NewStream();
    CPersisted saved;
    saved.cx = 32;
    saved.cy = 48;
    CStreamPropExchange save(stream, FALSE);
    ASSERT_TRUE(saved.Exchange(&save, 0x00010000));
    EXPECT_FALSE(save.IsLoading());
    Rewind(stream);
    CPersisted loaded;
    CStreamPropExchange load(stream, TRUE);
    ASSERT_TRUE(loaded.Exchange(&load, 0x00010000));
    EXPECT_TRUE(load.IsLoading());
    EXPECT_EQ(loaded.version, 0x00010000u);
    EXPECT_EQ(load.GetVersion(), 0x00010000u);
    EXPECT_EQ(loaded.cx, 32);
    EXPECT_EQ(loaded.cy, 48);
    stream->Release();
}

TEST(PropExchange, OlderDataConvertsNewerOrTruncatedDataFails) {
    IStream* stream = NewStream();
    CPersisted old;
    CStreamPropExchange save(stream, FALSE);
    old.Exchange(&save, 0x00000005);
    Rewind(stream);
    CPersisted loaded;
    CStreamPropExchange load(stream, TRUE);
    EXPECT_TRUE(loaded.Exchange(&load, 0x00010000));
    // The load keeps the stored version 5, not the current 0x00010000, so later code can tell old
    // data.
    EXPECT_EQ(loaded.version, 5u);
    Rewind(stream);
    CStreamPropExchange older(stream, TRUE);
    EXPECT_FALSE(loaded.Exchange(&older, 0x00000004));  // data of a newer version
    EXPECT_FALSE(older.Succeeded());
    stream->Release();

    IStream* empty = NewStream();
    // An empty stream has not even a version to read.
    CStreamPropExchange truncated(empty, TRUE);
    EXPECT_FALSE(loaded.Exchange(&truncated, 0x00010000));
    empty->Release();
}

TEST(PropExchange, ResetTakesTheDefaults) {
    CPersisted state;
    // Neither extent starts at 847, so finding that value proves the reset wrote it.
    state.cx = 1;
    CResetPropExchange reset;
    ASSERT_TRUE(state.Exchange(&reset, 0x00010000));
    EXPECT_EQ(state.version, 0x00010000u);
    EXPECT_EQ(state.cx, 847);
    EXPECT_EQ(state.cy, 847);
}

}  // namespace

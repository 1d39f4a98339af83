/*
 * Checks how binary log frames become notifications and a reply. Most tests pass a frame through
 * Process, which loads the receive buffer and runs ProcessGLogFrame; notify then shows the
 * delivered records, reply the 16 answer bytes, and the receive buffer what was left unconsumed. A
 * return of 1 means only that a frame was taken from the buffer, not that a record was delivered
 * or acknowledged, so the tests check these results separately. The checksum, the greeting and
 * DecodeGLogRecords are also called directly.
 */
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"

namespace {

// googletest builds a new fixture for each test, but within one test the members keep their state.
// A test that calls Process in a loop therefore clears notify.glogs itself before each round.
class GLogFrameTest : public ::testing::Test {
  protected:
    // Load replaces what an earlier call left in the buffer, so successive calls in one test do
    // not see each other's bytes. The return value is that of ProcessGLogFrame: 1 when a frame was
    // consumed, 0 when the buffer was left as it was.
    int Process(const Bytes& bytes) {
        Load(buffer, bytes);
        return comm.ProcessGLogFrame(PeerAddress(), PEER_PORT, &buffer, reply);
    }
    Bytes Reply() const { return Bytes(reply.Data(), reply.Data() + reply.Size()); }

    // Must stay above comm, which is constructed with its address; members are destroyed in
    // reverse order, so notify also outlives comm.
    RecordingNotify notify;
    CQZRealtimeLogComm comm{&notify};
    CRecvBuffer buffer;
    CFrameBuffer reply;
};

// What reply holds when nothing is acknowledged: the block has its full 16 bytes, all zero, and is
// not empty.
const Bytes ZERO_REPLY(16, 0);

TEST(FrameChecksum, IsTheSumOfTheBytesModulo65536) {
    // The first 14 bytes of the greeting: 0x55 + 0xAA + 0xA9 = 0x01A8. The greeting test below
    // finds this sum behind them, low byte first, as 0xA8 0x01.
    const Bytes greeting = {0x55, 0xAA, 0x00, 0xA9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(FrameChecksum(greeting.data(), 14), 0x01A8);
    EXPECT_EQ(FrameChecksum(nullptr, 14), 0);
    EXPECT_EQ(FrameChecksum(greeting.data(), 0), 0);
    const Bytes odd = {1, 2, 3};
    EXPECT_EQ(FrameChecksum(odd.data(), 3), 6);
    const Bytes many(300, 0xFF);  // 76500 wraps to 10964
    EXPECT_EQ(FrameChecksum(many.data(), 300), uint16_t(300 * 255));
}

TEST(MakeGLogGreeting, IsAlwaysTheSame17Bytes) {
    const Bytes expected = {0x55, 0xAA, 0x00, 0xA9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x01, 0x00};
    CQZRealtimeLogComm comm;
    CFrameBuffer greeting;
    greeting.Allocate(40);  // whatever the buffer held is replaced
    ASSERT_EQ(comm.MakeGLogGreeting(greeting), 1);
    EXPECT_EQ(Bytes(greeting.Data(), greeting.Data() + greeting.Size()), expected);
    // A second call into an empty buffer gives the same bytes, so neither the buffer's former size
    // nor an earlier greeting has an influence.
    CFrameBuffer again;
    ASSERT_EQ(comm.MakeGLogGreeting(again), 1);
    EXPECT_EQ(Bytes(again.Data(), again.Data() + again.Size()), expected);
}

TEST_F(GLogFrameTest, TwoRecordsAreDeliveredThenAcknowledgedWithTheLastDeviceID) {
    RecordFields a, b;
    a.nDeviceID = 3;
    // An ID above 255 shows that the acknowledgement has room for the low byte only: 0x0107 is
    // delivered whole but answered as 0x07. The checksum follows from that, 0x55 + 0xAA + 0x07 +
    // 0x40 = 0x0146, stored as 0x46 0x01.
    b.nDeviceID = 0x0107;
    ASSERT_EQ(Process(GLogFrame(1, Record(a) + Record(b))), 1);
    ASSERT_EQ(notify.glogs.size(), 2u);
    EXPECT_EQ(notify.glogs[0].nDeviceID, 3);
    EXPECT_EQ(notify.glogs[1].nDeviceID, 0x0107);
    EXPECT_EQ(Reply(), (Bytes{0x55, 0xAA, 0x07, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x46, 0x01}));
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST_F(GLogFrameTest, EveryRecordOfAFrameCarriesThePeerAndItsOwnFields) {
    RecordFields a, b, c;
    // The highest byte is the first octet: 0xC0, 0xA8, 0x01, 0x0B reads as 192.168.1.11. This
    // device address is separate from strRootIP, which holds the peer's address in every record.
    a.nDeviceAddress = 0xC0A8010B;
    b.nDeviceAddress = 0x0A000001;
    c.nDeviceAddress = 0x7F000001;
    // Enroll numbers keep their 32 bits but are delivered signed, so 0xFFFFFFFF arrives as -1 and
    // 0x80000000 as INT32_MIN. Ports and device IDs stay positive up to 65535.
    a.nEnrollNumber = 0xFFFFFFFF;
    b.nEnrollNumber = 0x80000000;
    c.nDevicePort = 65535;
    c.nDeviceID = 65535;
    ASSERT_EQ(Process(GLogFrame(2, Record(a) + Record(b) + Record(c))), 1);
    ASSERT_EQ(notify.glogs.size(), 3u);
    for (const auto& g : notify.glogs) EXPECT_EQ(g.strRootIP, PEER_TEXT);
    EXPECT_EQ(notify.glogs[0].strDeviceIP, "192.168.1.11");
    EXPECT_EQ(notify.glogs[1].strDeviceIP, "10.0.0.1");
    EXPECT_EQ(notify.glogs[2].strDeviceIP, "127.0.0.1");
    EXPECT_EQ(notify.glogs[0].nSEnrollNumber, -1);
    EXPECT_EQ(notify.glogs[1].nSEnrollNumber, INT32_MIN);
    EXPECT_EQ(notify.glogs[2].nDevicePort, 65535);
    EXPECT_EQ(notify.glogs[2].nDeviceID, 65535);
    EXPECT_EQ(notify.glogs[0].strSerialNo, "SN0001");
    EXPECT_EQ(Reply()[2], 0xFF);  // mode 2 also asks for the acknowledgement
}

TEST_F(GLogFrameTest, Type1FieldsAndTheDateExample) {
    Bytes rec = Record(RecordFields{});
    // One byte holds both modes: 0xC5 is binary 11 000101, so the low six bits give verify mode 5
    // and the top two give in/out mode 3.
    rec[1] = 0xC5;
    rec[3] = 42;
    // The four bytes form the little-endian word 0x798137DF. From the lowest bit up it holds the
    // year in 12 bits (2015), the month in 4 (3), the day in 5 (1), the hour in 5 (12) and the
    // minute in 6 (30). The second does not fit and comes from byte 3.
    rec[8] = 0xDF;
    rec[9] = 0x37;
    rec[10] = 0x81;
    rec[11] = 0x79;
    ASSERT_EQ(Process(GLogFrame(1, rec)), 1);
    ASSERT_EQ(notify.glogs.size(), 1u);
    EXPECT_EQ(notify.glogs[0].nVerifyMode, 5);
    EXPECT_EQ(notify.glogs[0].nInOutMode, 3);
    // Dates count days from 30 December 1899, with the time as a fraction of a day: 42064 is 1
    // March 2015, and 12:30:42 is 45042 seconds.
    EXPECT_DOUBLE_EQ(notify.glogs[0].dtLogDate, 42064 + 45042.0 / 86400);
    EXPECT_EQ(notify.glogs[0].nSEnrollNumber, 1234);
    EXPECT_EQ(notify.glogs[0].nDevicePort, 5005);
}

TEST_F(GLogFrameTest, Type4ReadsModesAndSecondFromOneWord) {
    Bytes rec = Record(RecordFields{});
    rec[0] = 0x04;
    rec[1] = 0xC5;
    // The in/out code continues from the top two bits of byte 1 into this byte: 0xC5 gives 3 and
    // 0x05 gives 5 << 2 = 20, together 23. Type 1 would stop at 3.
    rec[2] = 0x05;
    rec[3] = 0x2A;
    rec[8] = 0xDF;
    rec[9] = 0x37;
    rec[10] = 0x81;
    rec[11] = 0x79;
    ASSERT_EQ(Process(GLogFrame(1, rec)), 1);
    ASSERT_EQ(notify.glogs.size(), 1u);
    EXPECT_EQ(notify.glogs[0].nVerifyMode, 5);
    EXPECT_EQ(notify.glogs[0].nInOutMode, 23);
    EXPECT_DOUBLE_EQ(notify.glogs[0].dtLogDate, 42064 + 45042.0 / 86400);  // second 42
}

TEST_F(GLogFrameTest, Type6MapsVerifyCodesAndRotatesTheInOutCode) {
    // The four bytes are those of the record in order, and the last one becomes the lowest of the
    // result: 0x11 0x22 0x33 0x44 is the word 0x44332211, which rotated left by 8 bits gives
    // 0x33221144. Verify codes outside the mapping, such as 0x11000000, are passed on unchanged.
    struct Case {
        uint32_t verifyCode;
        int32_t verifyMode;
        Bytes inOutBytes;
        int32_t inOutMode;
    } cases[] = {
        {0x10000000, 1, {0, 0, 0, 1}, 1},
        {0x20000000, 2, {1, 0, 0, 0}, 256},
        {0x30000000, 3, {0, 0, 0, 0}, 0},
        {0x12000000, 4, {0x11, 0x22, 0x33, 0x44}, 0x33221144},
        {0x13000000, 5, {0, 0, 0, 0}, 0},
        {0x21000000, 6, {0, 0, 0, 0}, 0},
        {0x31000000, 7, {0, 0, 0, 0}, 0},
        {0x32000000, 9, {0, 0, 0, 0}, 0},
        {0x40000000, 20, {0, 0, 0, 0}, 0},
        {0x43000000, 21, {0, 0, 0, 0}, 0},
        {0x42000000, 22, {0, 0, 0, 0}, 0},
        {0x34000000, 23, {0, 0, 0, 0}, 0},
        {0x24000000, 24, {0, 0, 0, 0}, 0},
        {0x11000000, 0x11000000, {0, 0, 0, 0}, 0},
        {0xFFFFFFFF, -1, {0xFF, 0xFF, 0xFF, 0x80}, int32_t(0xFFFFFF80)},
    };
    // All cases travel as records of one frame, so the index of a case is also the index of its
    // notification.
    Bytes body;
    for (const auto& c : cases) {
        RecordFields f;
        f.nType = 6;
        f.nVerify = c.verifyCode;
        f.nInOut = uint32_t(c.inOutBytes[0]) | uint32_t(c.inOutBytes[1]) << 8 |
                   uint32_t(c.inOutBytes[2]) << 16 | uint32_t(c.inOutBytes[3]) << 24;
        f.nSecond = 42;
        body = body + Record(f);
    }
    ASSERT_EQ(Process(GLogFrame(1, body)), 1);
    ASSERT_EQ(notify.glogs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(notify.glogs[i].nVerifyMode, cases[i].verifyMode) << i;
        EXPECT_EQ(notify.glogs[i].nInOutMode, cases[i].inOutMode) << i;
        EXPECT_DOUBLE_EQ(notify.glogs[i].dtLogDate, 42064 + 45042.0 / 86400) << i;
        EXPECT_EQ(notify.glogs[i].strDeviceIP, "192.168.1.11");
    }
}

TEST_F(GLogFrameTest, AFullSerialNumberFieldGivesAllItsCharacters) {
    // Serial numbers this long leave no terminating zero in the field. The reader has to stop at
    // the field's width, which depends on the record type, or it would run into the bytes behind
    // it.
    RecordFields one, six;
    one.strSerialNo = std::string(40, 'A');  // the field keeps 32
    six.nType = 6;
    six.strSerialNo = std::string(40, 'B');  // the field keeps 24
    ASSERT_EQ(Process(GLogFrame(1, Record(one) + Record(six))), 1);
    ASSERT_EQ(notify.glogs.size(), 2u);
    EXPECT_EQ(notify.glogs[0].strSerialNo, std::string(32, 'A'));
    EXPECT_EQ(notify.glogs[1].strSerialNo, std::string(24, 'B'));
}

TEST_F(GLogFrameTest, TheRemainderAfterTheLastWholeRecordIsConsumedWithTheFrame) {
    const Bytes next = {0x01, 0x02};
    // The frame's length covers the 8 extra bytes, which are too few for a second record. They
    // must leave with the frame, or the next call would start in the middle of old data.
    ASSERT_EQ(Process(GLogFrame(1, Record(RecordFields{}) + Bytes(8, 0x77)) + next), 1);
    EXPECT_EQ(notify.glogs.size(), 1u);
    EXPECT_EQ(Contents(buffer), next);
}

TEST_F(GLogFrameTest, BytesBeforeTheSyncPairGoWithTheFrame) {
    // Holds 0x33 without 0x99 behind it and 0x99 without 0x33 before it, so a search for either
    // byte alone would begin the frame too early.
    const Bytes junk = {0x00, 0x33, 0x98, 0x99, 0x41};
    ASSERT_EQ(Process(junk + GLogFrame(1, Record(RecordFields{}))), 1);
    EXPECT_EQ(notify.glogs.size(), 1u);
    EXPECT_EQ(buffer.Size(), 0u);
}

// The six bytes after the sync pair and the checksum are not read: a frame is taken whatever they hold.
TEST_F(GLogFrameTest, TheHeaderBytesThatAreNotReadMayHoldAnything) {
    // 0x33 and 0x99 are included because they are the halves of the sync pair and must not be
    // taken for a new frame start inside a header.
    for (uint8_t fill : {0x00, 0xEE, 0xFF, 0x33, 0x99}) {
        notify.glogs.clear();
        ASSERT_EQ(Process(GLogFrame(1, Record(RecordFields{}), fill)), 1) << int(fill);
        EXPECT_EQ(notify.glogs.size(), 1u) << int(fill);
        EXPECT_EQ(Reply()[3], 0x40) << int(fill);
        EXPECT_EQ(buffer.Size(), 0u) << int(fill);
    }
}

TEST_F(GLogFrameTest, ModeThreeDeliversButRepliesWithZeros) {
    ASSERT_EQ(Process(GLogFrame(3, Record(RecordFields{}))), 1);
    EXPECT_EQ(notify.glogs.size(), 1u);
    EXPECT_EQ(Reply(), ZERO_REPLY);
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST_F(GLogFrameTest, AnUnknownRecordTypeEndsTheDeliveryButTheFrameIsConsumedAndAcknowledged) {
    RecordFields a, c;
    // The acknowledgement keeps the ID of the last record delivered before the unknown type. The
    // valid record behind it is lost, as it is neither delivered nor left in the buffer.
    a.nDeviceID = 9;
    Bytes bad = Record(RecordFields{});
    bad[0] = 2;
    ASSERT_EQ(Process(GLogFrame(1, Record(a) + bad + Record(c))), 1);
    ASSERT_EQ(notify.glogs.size(), 1u);
    EXPECT_EQ(Reply()[2], 9);
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST_F(GLogFrameTest, WithNoRecordDeliveredTheAcknowledgementCarriesThePeersFirstOctet) {
    Bytes bad = Record(RecordFields{});
    bad[0] = 0;
    ASSERT_EQ(Process(GLogFrame(1, bad)), 1);
    EXPECT_TRUE(notify.glogs.empty());
    // Until a record is decoded, the ID is the first octet of the peer's address, here 192. The
    // sum is 0x55 + 0xAA + 0xC0 + 0x40 = 0x01FF.
    EXPECT_EQ(Reply(), (Bytes{0x55, 0xAA, 192, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x01}));

    CQZRealtimeLogComm silent;  // no notification interface: consumed and acknowledged, nothing delivered
    Load(buffer, GLogFrame(1, Record(RecordFields{})));
    ASSERT_EQ(silent.ProcessGLogFrame(PeerAddress(), PEER_PORT, &buffer, reply), 1);
    EXPECT_EQ(Reply()[2], 192);
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST_F(GLogFrameTest, IncompleteOrMissingFramesAreLeftUntouchedWithAZeroReply) {
    const Bytes frame = GLogFrame(1, Record(RecordFields{}));
    Bytes length4G = frame;
    // In 32 bits, 16 + 0xFFFFFFFF gives 15, and this frame would pass for complete.
    length4G[8] = length4G[9] = length4G[10] = length4G[11] = 0xFF;  // 16 + L would wrap in 32 bits
    Bytes lone = Bytes(20, 0x41);
    lone.back() = 0x33;
    const Bytes cases[] = {
        {},
        Bytes(15, 0x41),
        Bytes(100, 0x41),                                            // no sync pair
        lone,                                                        // a lone 0x33 at the end is no match yet
        Bytes(10, 0x41) + Bytes(frame.begin(), frame.begin() + 15),  // header incomplete
        Bytes(frame.begin(), frame.end() - 1),                       // body incomplete
        length4G,
    };
    // A return of 0 must leave each byte in place, because the rest of a frame may arrive later
    // and is completed from what is already buffered.
    for (const auto& c : cases) {
        notify.glogs.clear();
        EXPECT_EQ(Process(c), 0) << c.size();
        EXPECT_EQ(Contents(buffer), c);
        EXPECT_TRUE(notify.glogs.empty());
        EXPECT_EQ(Reply(), ZERO_REPLY);  // the block is prepared before the bytes are looked at
    }
    EXPECT_EQ(comm.ProcessGLogFrame(PeerAddress(), PEER_PORT, nullptr, reply), 0);
}

TEST_F(GLogFrameTest, OnlyTheFirstSyncPairIsExamined) {
    // The first sync pair begins a frame that has not arrived: the whole frame after it waits.
    const Bytes incomplete = {0x33, 0x99, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 1, 0, 0, 0};
    // The first header announces 255 data bytes, more than the valid frame behind it supplies.
    // Searching on for a later pair would tear apart a frame that is still arriving.
    const Bytes input = incomplete + GLogFrame(1, Record(RecordFields{}));
    EXPECT_EQ(Process(input), 0);
    EXPECT_EQ(Contents(buffer), input);
    EXPECT_TRUE(notify.glogs.empty());
}

// A complete frame with mode 0 or without one whole record is consumed and ignored: nothing delivered, a
// zero reply; the binary frame after it is then reached.
TEST_F(GLogFrameTest, AFrameWithModeZeroOrNoWholeRecordIsConsumedAndIgnored) {
    const Bytes valid = GLogFrame(1, Record(RecordFields{}));
    const Bytes blockers[] = {GLogFrame(0, Record(RecordFields{})), GLogFrame(1, Bytes(51, 1)),
                              GLogFrame(2, {})};
    for (const auto& blocker : blockers) {
        notify.glogs.clear();
        // One call takes one frame, even when a complete one follows. A caller that wants the
        // valid frame has to call again, and that call replaces the zero reply.
        ASSERT_EQ(Process(blocker + valid), 1);
        EXPECT_TRUE(notify.glogs.empty());
        EXPECT_EQ(Reply(), ZERO_REPLY);
        EXPECT_EQ(Contents(buffer), valid);
        ASSERT_EQ(comm.ProcessGLogFrame(PeerAddress(), PEER_PORT, &buffer, reply), 1);
        EXPECT_EQ(notify.glogs.size(), 1u);
        EXPECT_EQ(Reply()[3], 0x40);
    }
}

// A record whose date fields form no date carries 0.0, not the date of the record before it.
TEST_F(GLogFrameTest, ARecordWithNoValidDateCarriesZero) {
    RecordFields good, badMonth, badHour, goodAgain;
    // Month 13 and hour 24 lie just past their ranges. Such a record is still delivered, and the
    // decoding goes on, unlike after an unknown record type.
    badMonth.nMonth = 13;
    badHour.nHour = 24;
    goodAgain.nYear = 2016, goodAgain.nMonth = 2, goodAgain.nDay = 29, goodAgain.nHour = 8,
    goodAgain.nMinute = 30, goodAgain.nSecond = 15;
    ASSERT_EQ(Process(GLogFrame(1, Record(good) + Record(badMonth) + Record(badHour) + Record(goodAgain))),
              1);
    ASSERT_EQ(notify.glogs.size(), 4u);
    EXPECT_DOUBLE_EQ(notify.glogs[0].dtLogDate, 42064 + 45042.0 / 86400);
    EXPECT_EQ(notify.glogs[1].dtLogDate, 0.0);
    EXPECT_EQ(notify.glogs[2].dtLogDate, 0.0);
    // 29 February 2016 is 365 days after 42064, and 08:30:15 is 30615 seconds. The leap day must
    // count as a valid date.
    EXPECT_DOUBLE_EQ(notify.glogs[3].dtLogDate, 42429 + 30615.0 / 86400);
}

TEST(DecodeGLogRecords, DeliversNothingWithoutRecordsOrNotifier) {
    RecordingNotify notify;
    CQZRealtimeLogComm comm(&notify);
    const Bytes frame = GLogFrame(1, Record(RecordFields{}));
    uint32_t id = 77;
    // The pointer is to the start of the frame, header included, not to the first record. The ID
    // is both input and output: it stays 77 while nothing is decoded and then takes the device ID
    // of the record.
    comm.DecodeGLogRecords(frame.data(), 0, PEER_TEXT, id);
    comm.DecodeGLogRecords(frame.data(), -1, PEER_TEXT, id);
    comm.DecodeGLogRecords(nullptr, 1, PEER_TEXT, id);
    EXPECT_TRUE(notify.glogs.empty());
    EXPECT_EQ(id, 77u);
    comm.DecodeGLogRecords(frame.data(), 1, PEER_TEXT, id);
    ASSERT_EQ(notify.glogs.size(), 1u);
    EXPECT_EQ(notify.glogs[0].strRootIP, PEER_TEXT);
    EXPECT_EQ(id, 1u);
}

}  // namespace

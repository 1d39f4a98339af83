/*
 * Checks the conversions that turn raw record fields into text and dates: IPv4 addresses,
 * zero-terminated or counted bytes, hexadecimal text and calendar fields. Most tests run a table
 * of inputs against expected results, while the long hexadecimal test compares with printf and the
 * two-digit-year test with the same date given in full. Refused input matters as much as good
 * input: null or empty byte ranges must give empty text, and calendar fields that form no date
 * must give 0 and leave the caller's value untouched.
 */
#include <protocol/FieldConversions.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ProtocolTestSupport.h"

namespace {

// Builds the number whose bytes lie in memory in the order given, whatever the machine's byte
// order. On a little-endian machine C0 A8 01 0A becomes 0x0A01A8C0, which must still print as
// 192.168.1.10.
uint32_t FromMemory(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

TEST(FormatIPv4, ReadsTheOctetsInMemoryOrder) {
    EXPECT_EQ(FormatIPv4(FromMemory(0xC0, 0xA8, 0x01, 0x0A)), "192.168.1.10");
    EXPECT_EQ(FormatIPv4(FromMemory(0x7F, 0x00, 0x00, 0x01)), "127.0.0.1");
    EXPECT_EQ(FormatIPv4(FromMemory(0xFF, 0xFF, 0xFF, 0xFF)), "255.255.255.255");
    EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
}

TEST(FormatIPv4HostOrder, ReadsTheMostSignificantByteFirst) {
    // The record field's wire bytes 0A 01 A8 C0 as a little-endian number.
    EXPECT_EQ(FormatIPv4HostOrder(0xC0A8010A), "192.168.1.10");
    EXPECT_EQ(FormatIPv4HostOrder(0x7F000001), "127.0.0.1");
    EXPECT_EQ(FormatIPv4HostOrder(0xFFFFFFFF), "255.255.255.255");
}

TEST(BytesToText, StopsAtTheFirstZeroOrAfterTheCount) {
    struct Case {
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {{0x41, 0x42, 0x00, 0x43, 0x44}, "AB"},
        {{0x41, 0x42, 0x43, 0x44}, "ABCD"},  // no terminator needed
        {Bytes(32, 0), ""},
        {{0x00, 0x41}, ""},
        {{0x20, 0xB1, 0xA1, 0x20}, "\x20\xB1\xA1\x20"},  // no trimming, no code-page conversion
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToText(c.bytes.data(), uint32_t(c.bytes.size())), c.expected);
    }
    // A null pointer with a nonzero count must be answered without reading from it.
    EXPECT_EQ(BytesToText(nullptr, 4), "");
    EXPECT_EQ(BytesToText("AB", 0), "");
    EXPECT_EQ(BytesToText("ABCD", 2), "AB");
}

TEST(BytesToHexText, WritesTwoUpperCaseDigitsPerByte) {
    const Bytes a = {0x00, 0x0F, 0xA0};
    EXPECT_EQ(BytesToHexText(a.data(), 3), "000FA0");
    const Bytes b = {0x00, 0xAB, 0x10};
    EXPECT_EQ(BytesToHexText(b.data(), 3), "00AB10");
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
    const std::string hex = BytesToHexText(all.data(), 256);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    // Byte i starts at character 2 * i, so the digits of byte 0x9E start at 316 and those of the
    // last two bytes at 508.
    EXPECT_EQ(hex.substr(2 * 0x9E, 4), "9E9F");
    EXPECT_EQ(hex.substr(508), "FEFF");
    EXPECT_EQ(BytesToHexText(nullptr, 3), "");
    EXPECT_EQ(BytesToHexText(a.data(), 0), "");
}

// Images are converted several bytes at a time and in blocks: every length and every byte position
// gives what "%02X" writes.
TEST(BytesToHexText, AnyLengthMatchesPrintfByteByByte) {
    Bytes bytes(5000);
    // The first term alone would repeat every 256 bytes. Adding i >> 8 shifts each run by one, so
    // that byte 1 is 0x83 and byte 257 is 0x84, and a block written in the wrong place shows up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 8));
    std::string expected;
    for (uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        expected += pair;
    }
    // The lengths lie on and next to 4, 8, 2048 and 4096, where a conversion in groups or blocks
    // has to deal with a remainder.
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 2047u, 2048u, 2049u, 4096u, 4099u, 5000u}) {
        EXPECT_EQ(BytesToHexText(bytes.data(), n), expected.substr(0, 2 * size_t(n))) << n;
        // Starting one byte later moves every byte to another position within its group. For n = 1
        // this converts nothing and must give an empty text.
        EXPECT_EQ(BytesToHexText(bytes.data() + 1, n - 1), expected.substr(2, 2 * size_t(n - 1))) << n;
    }
}

// The time is counted in seconds of a day: 12:30:42 is 43200 + 1800 + 42 = 45042 of 86400. Before
// the epoch, -1.25 means day -1 at 06:00, not 1.25 days before the epoch; that moment is 28
// December at 18:00, written -2.75.
TEST(CalendarToDate, GivesDaysSince30December1899AndTheTimeAsFraction) {
    struct Case {
        uint16_t y, mo, d, h, mi, s;
        double expected;
    } cases[] = {
        {2015, 3, 1, 12, 0, 0, 42064.5},
        {2015, 3, 1, 12, 30, 42, 42064 + 45042.0 / 86400},
        {2016, 2, 29, 8, 30, 15, 42429 + 30615.0 / 86400},
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1899, 12, 31, 0, 0, 0, 1.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {1900, 3, 1, 0, 0, 0, 61.0},  // 1900 is no leap year
        {2000, 2, 29, 23, 59, 59, 36585 + 86399.0 / 86400},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
        // Before the epoch the whole part counts back and the fraction still runs forwards.
        {1899, 12, 29, 6, 0, 0, -1.25},
        {1899, 12, 29, 0, 0, 0, -1.0},
        {1899, 12, 28, 18, 0, 0, -2.75},
        {100, 1, 1, 0, 0, 0, -657434.0},
    };
    for (const auto& c : cases) {
        // No row expects this value, so a call that returns 1 without storing a date fails the
        // comparison.
        DATE date = -99;
        EXPECT_EQ(CalendarToDate(c.y, c.mo, c.d, c.h, c.mi, c.s, date), 1)
            << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_DOUBLE_EQ(date, c.expected) << c.y << "-" << c.mo << "-" << c.d;
    }
}

// Years 0 to 29 mean 2000 to 2029 and 30 to 99 mean 1930 to 1999. Both edges of the window are
// tested against the full year. From 100 on a year is taken as written, as the last row of the
// table above shows.
TEST(CalendarToDate, ReadsTwoDigitYearsInTheWindow1930To2029) {
    DATE a = 0, b = 0;
    ASSERT_EQ(CalendarToDate(15, 3, 1, 12, 0, 0, a), 1);
    ASSERT_EQ(CalendarToDate(2015, 3, 1, 12, 0, 0, b), 1);
    EXPECT_DOUBLE_EQ(a, b);
    ASSERT_EQ(CalendarToDate(29, 12, 31, 0, 0, 0, a), 1);
    ASSERT_EQ(CalendarToDate(2029, 12, 31, 0, 0, 0, b), 1);
    EXPECT_DOUBLE_EQ(a, b);
    ASSERT_EQ(CalendarToDate(30, 1, 1, 0, 0, 0, a), 1);
    ASSERT_EQ(CalendarToDate(1930, 1, 1, 0, 0, 0, b), 1);
    EXPECT_DOUBLE_EQ(a, b);
    ASSERT_EQ(CalendarToDate(0, 2, 29, 0, 0, 0, a), 1);  // year 2000: a leap year
    ASSERT_EQ(CalendarToDate(2000, 2, 29, 0, 0, 0, b), 1);
    EXPECT_DOUBLE_EQ(a, b);
    ASSERT_EQ(CalendarToDate(99, 1, 1, 0, 0, 0, a), 1);
    ASSERT_EQ(CalendarToDate(1999, 1, 1, 0, 0, 0, b), 1);
    EXPECT_DOUBLE_EQ(a, b);
}

TEST(CalendarToDate, RefusesFieldsThatFormNoDateAndLeavesTheDateAlone) {
    // The last three: fields whose low byte alone would name a valid day.
    struct Case {
        // The fields are 16 bits wide and must be checked at full width: 257 is 0x0101, and cut to
        // one byte it would pass as 1.
        uint16_t y, mo, d, h, mi, s;
    } cases[] = {
        {2015, 0, 1, 0, 0, 0},   {2015, 13, 1, 0, 0, 0},  {2015, 15, 1, 0, 0, 0}, {2015, 3, 0, 0, 0, 0},
        {2015, 4, 31, 0, 0, 0},  {2015, 2, 29, 0, 0, 0},  {1900, 2, 29, 0, 0, 0}, {2015, 1, 32, 0, 0, 0},
        {2015, 3, 1, 24, 0, 0},  {2015, 3, 1, 31, 0, 0},  {2015, 3, 1, 0, 60, 0}, {2015, 3, 1, 0, 63, 0},
        {2015, 3, 1, 0, 0, 60},  {2015, 3, 1, 0, 0, 255}, {10000, 1, 1, 0, 0, 0}, {2015, 257, 1, 0, 0, 0},
        {2015, 3, 257, 0, 0, 0}, {65535, 1, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        DATE date = 1234.5;
        EXPECT_EQ(CalendarToDate(c.y, c.mo, c.d, c.h, c.mi, c.s, date), 0)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
        // Compared exactly, because a refused call must not have written to the date at all.
        EXPECT_EQ(date, 1234.5);
    }
}

}  // namespace

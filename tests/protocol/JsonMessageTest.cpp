// This test parses JSON itself, so it takes its own copy of jsmn before the token header.
#define JSMN_STATIC
#include <jsmn.h>

#include <protocol/JsonTokens.h>
#include <protocol/QZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include <cstring>

#include "ProtocolTestSupport.h"

namespace {

// The first two members of an acceptable message. It ends in a comma, so a further member has to
// follow before the closing brace.
const std::string HEADER = R"("log_count":2,"log_data_type_code":"QZ_LOG_JX_003",)";

class JsonMessageTest : public ::testing::Test {
  protected:
    // Returns the texts delivered by this one call, in order of delivery. The length is passed on
    // its own, so a message may contain a zero byte.
    std::vector<std::string> Decode(const std::string& json) {
        notify.texts.clear();
        comm.DecodeRtLogMessageV1(reinterpret_cast<const uint8_t*>(json.data()), uint32_t(json.size()),
                                  PEER_TEXT, PEER_PORT);
        std::vector<std::string> out;
        for (const auto& t : notify.texts) out.push_back(t.strLogText);
        return out;
    }
    std::vector<std::string> DecodeWithDatas(const std::string& datas) {
        return Decode("{" + HEADER + datas + "}");
    }

    RecordingNotify notify;
    CQZRealtimeLogComm comm{&notify};
};

using Texts = std::vector<std::string>;

TEST_F(JsonMessageTest, TheExampleMessageYieldsOneTextLogPerEntryAsWritten) {
    const Texts texts = Decode(
        R"({"log_count":2,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[{"user":"1","t":"2015-03-01"},{"user":"2"}]})");
    EXPECT_EQ(texts, (Texts{R"({"user":"1","t":"2015-03-01"})", R"({"user":"2"})"}));
    ASSERT_EQ(notify.texts.size(), 2u);
    EXPECT_EQ(notify.texts[0].strClientIP, PEER_TEXT);
    EXPECT_EQ(notify.texts[0].nClientPort, PEER_PORT);
}

// atoi skips leading blanks, takes a sign and stops at the first character that is no digit: "8.9"
// gives 8 and "+3x" gives 3. Text without a leading number, such as true or an object, gives 0 and
// is refused. A refused count drops the whole message.
TEST_F(JsonMessageTest, LogCountIsReadAsAtoiReadsItAndMustLieFrom1To8) {
    const std::string rest = R"(,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[{"a":1}]})";
    struct Case {
        const char* value;
        bool accepted;
    } cases[] = {
        {"0", false},
        {"9", false},
        {"-1", false},
        {"1", true},
        {"8", true},
        {"\"8\"", true},
        {"8.9", true},
        {"\"  5\"", true},
        {"\"+3x\"", true},
        {"\"abc\"", false},
        {"\"\"", false},
        {"true", false},
        {"{\"x\":1}", false},
        {"99999999999999999999", false},
        {"-99999999999999999999", false},
    };
    for (const auto& c : cases) {
        const Texts texts = Decode(std::string(R"({"log_count":)") + c.value + rest);
        EXPECT_EQ(texts.size(), c.accepted ? 1u : 0u) << c.value;
    }
}

// The count only decides whether the message is accepted. The entries come from the token table,
// so a count of 3 still gives all five.
TEST_F(JsonMessageTest, LogCountNeitherLimitsNorHasToMatchTheEntries) {
    const Texts texts = Decode(
        R"({"log_count":3,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[{"a":1},{"a":2},{"a":3},{"a":4},{"a":5}]})");
    EXPECT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[4], R"({"a":5})");
}

TEST_F(JsonMessageTest, TheTypeCodeMustBeExactlyTheOneKnown) {
    // The comparison is exact in case and length, so even a trailing space makes the code unknown.
    const char* codes[] = {
        R"("QZ_LOG_JX_004")",
        R"("qz_log_jx_003")",
        R"("QZ_LOG_JX_003 ")",
        R"("")",
        R"("QZ_LOG_JX_003QZ_LOG_JX_003QZ_LOG_JX_003")",  // 32 characters or longer: refused
    };
    for (const char* code : codes) {
        EXPECT_TRUE(Decode(std::string(R"({"log_count":1,"log_data_type_code":)") + code +
                           R"(,"log_datas":[{"a":1}]})")
                        .empty())
            << code;
    }
    EXPECT_TRUE(Decode(R"({"log_count":1,"log_datas":[{"a":1}]})").empty());  // missing
    // The same code without quotes is accepted, because the comparison looks at the token's text
    // and not at its type.
    EXPECT_EQ(Decode(R"({"log_count":1,"log_data_type_code":QZ_LOG_JX_003,"log_datas":[{"a":1}]})").size(),
              1u);
}

// jsmn stores tokens in the order in which they begin, a container before its contents. Taking
// each object token behind the key therefore finds nested objects too, and does not stop where the
// array ends.
TEST_F(JsonMessageTest, EveryObjectAfterTheLogDatasKeyIsAnEntry) {
    EXPECT_TRUE(Decode(R"({"log_count":1,"log_data_type_code":"QZ_LOG_JX_003","other":[{"a":1}]})").empty());
    EXPECT_EQ(DecodeWithDatas(R"("log_datas":{"single":1})"), (Texts{R"({"single":1})"}));
    // A nested object comes again on its own, after the entry holding it and before the next entry.
    EXPECT_EQ(DecodeWithDatas(R"("log_datas":[{"a":{"b":1}},{"c":2}])"),
              (Texts{R"({"a":{"b":1}})", R"({"b":1})", R"({"c":2})"}));
    // Objects in values after the array count too.
    EXPECT_EQ(DecodeWithDatas(R"("log_datas":[{"a":1}],"tail":{"z":0})"),
              (Texts{R"({"a":1})", R"({"z":0})"}));
    // Entries that are no objects give nothing.
    EXPECT_TRUE(DecodeWithDatas(R"("log_datas":[1,"two",[3]])").empty());
}

TEST_F(JsonMessageTest, AnEntryOf255CharactersIsDeliveredAndOneOf256IsSkipped) {
    // The characters around the filler number 8, six before and two after, so 247 gives exactly
    // 255. With its terminating zero such an entry needs 256 bytes, and one character more does
    // not fit.
    const std::string e255 = R"({"k":")" + std::string(247, 'x') + R"("})";
    const std::string e256 = R"({"k":")" + std::string(248, 'y') + R"("})";
    ASSERT_EQ(e255.size(), 255u);
    ASSERT_EQ(e256.size(), 256u);
    // The short entry at the end shows that an entry that is too long is skipped alone and does
    // not end the delivery.
    EXPECT_EQ(DecodeWithDatas(R"("log_datas":[)" + e255 + "," + e256 + R"(,{"after":1}])"),
              (Texts{e255, R"({"after":1})"}));
    // A nested object of a skipped entry is still delivered.
    const std::string outer = R"({"k":")" + std::string(240, 'z') + R"(","n":{"m":1}})";
    ASSERT_GE(outer.size(), 256u);
    EXPECT_EQ(DecodeWithDatas(R"("log_datas":[)" + outer + "]"), (Texts{R"({"m":1})"}));
}

// The message is parsed in full before anything is delivered. Most of these cases hold a good
// first entry that must not get out when the parser fails further on.
TEST_F(JsonMessageTest, MalformedMessagesDeliverNothing) {
    std::string many = R"("log_datas":[{"a":1})";
    // Each ",1" adds one token, so 300 of them overflow the table although the text itself is well
    // formed.
    for (int i = 0; i < 300; ++i) many += ",1";
    many += "]";
    const std::string cases[] = {
        "{" + HEADER + many + "}",                                  // more than 256 tokens
        "{" + HEADER + R"("log_datas":[{"a":1}])",                  // unclosed object
        "{" + HEADER + R"("log_datas":[{"a":"unclosed}]})",         // unclosed string
        "{" + HEADER + R"("log_datas":[{"a":1}],)" + "\x01" + "}",  // control character outside a string
        "{" + HEADER + R"("log_datas":[{"a":1}]]})",                // unmatched bracket
        "",
        "   ",
    };
    for (const auto& c : cases) EXPECT_TRUE(Decode(c).empty()) << c;
}

// Keys are found by text alone, from the first token on. The first message passes with 5, although
// its real count of 99 would be refused; the second fails with 50, although its real count is 1.
TEST_F(JsonMessageTest, AValueEqualToAKeyBeforeTheRealKeyIsTakenAsTheKey) {
    // "log_count" first occurs as a value: the token after it ("5") is read as the count.
    EXPECT_EQ(
        Decode(
            R"({"x":"log_count","5":0,"log_count":99,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[{"a":1}]})")
            .size(),
        1u);
    EXPECT_TRUE(
        Decode(
            R"({"x":"log_count","50":0,"log_count":1,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[{"a":1}]})")
            .empty());
}

TEST_F(JsonMessageTest, EscapesReachTheHostAsWritten) {
    const std::string entry = R"({"name":"\u5F20\"q\"\\"})";
    EXPECT_EQ(DecodeWithDatas(R"("log_datas":[)" + entry + "]"), (Texts{entry}));
}

TEST_F(JsonMessageTest, TheTextEndsAtAZeroByteCountedInTheLength) {
    std::string json = "{" + HEADER + R"("log_datas":[{"a":1}]})";
    json.push_back('\0');
    // Without the stop at the zero byte, this object would stand behind the log_datas key and
    // count as another entry.
    json += R"({"ignored":1})";
    EXPECT_EQ(Decode(json), (Texts{R"({"a":1})"}));
}

// jsmn is lenient here and reads a bare word as a primitive token. The braces of the entry are
// delivered, and no quotes are added.
TEST_F(JsonMessageTest, UnquotedWordsAreAcceptedAsKeysAndValues) {
    EXPECT_EQ(Decode("{log_count:1,log_data_type_code:QZ_LOG_JX_003,log_datas:[{a:b}]}"), (Texts{"{a:b}"}));
}

TEST_F(JsonMessageTest, NothingIsDeliveredWithoutBodyOrNotifier) {
    const std::string json = "{" + HEADER + R"("log_datas":[{"a":1}]})";
    comm.DecodeRtLogMessageV1(nullptr, 10, PEER_TEXT, PEER_PORT);
    comm.DecodeRtLogMessageV1(reinterpret_cast<const uint8_t*>(json.data()), 0, PEER_TEXT, PEER_PORT);
    EXPECT_TRUE(notify.texts.empty());
    // This call has no expectation of its own: it has to return without using the notifier that is
    // not there.
    CQZRealtimeLogComm silent;
    silent.DecodeRtLogMessageV1(reinterpret_cast<const uint8_t*>(json.data()), uint32_t(json.size()),
                                PEER_TEXT, PEER_PORT);
}

// The token functions over a table parsed here.
class JsonTokensTest : public ::testing::Test {
  protected:
    // Replaces the table of an earlier call. A failed ASSERT_GT leaves only this function, not the
    // test that called it. The text must outlive the tokens, which hold offsets into it and no
    // copies; string literals do.
    void Parse(const char* text) {
        json = text;
        jsmn_parser parser;
        jsmn_init(&parser);
        count = jsmn_parse(&parser, json, std::strlen(json), tokens, JSON_MAX_TOKENS);
        ASSERT_GT(count, 0);
    }
    const char* json = nullptr;
    jsmntok_t tokens[JSON_MAX_TOKENS];
    int count = 0;
};

TEST_F(JsonTokensTest, TokenEqualsComparesTheWholeTextWhateverTheType) {
    // Token 0 is the object, and keys and values follow in order: 1 is "key", 2 keyword, 3 "k" and
    // 4 "key". Offsets of quoted strings leave out the quotes.
    Parse(R"({"key":keyword,"k":"key"})");
    EXPECT_EQ(JsonTokenEquals(json, &tokens[1], "key"), 1);
    EXPECT_EQ(JsonTokenEquals(json, &tokens[2], "keyword"), 1);  // a primitive
    EXPECT_EQ(JsonTokenEquals(json, &tokens[2], "key"), 0);      // a prefix is not equal
    EXPECT_EQ(JsonTokenEquals(json, &tokens[3], "key"), 0);      // "k" is shorter
    EXPECT_EQ(JsonTokenEquals(json, &tokens[4], "key"), 1);
    EXPECT_EQ(JsonTokenEquals(nullptr, &tokens[1], "key"), 0);
    EXPECT_EQ(JsonTokenEquals(json, nullptr, "key"), 0);
    EXPECT_EQ(JsonTokenEquals(json, &tokens[1], nullptr), 0);
}

TEST_F(JsonTokensTest, FindTokenScansFromTokenZero) {
    // The tokens are the object, a, b, b, a. The search for "b" gives 2, which is the value of
    // "a", and not the key at 3: the first match wins, whatever its role.
    Parse(R"({"a":"b","b":"a"})");
    EXPECT_EQ(JsonFindToken(tokens, count, json, "b"), 2);
    EXPECT_EQ(JsonFindToken(tokens, count, json, "a"), 1);
    EXPECT_EQ(JsonFindToken(tokens, count, json, "c"), -1);
    EXPECT_EQ(JsonFindToken(tokens, 2, json, "b"), -1);  // only the first count tokens
    EXPECT_EQ(JsonFindToken(tokens, 0, json, "a"), -1);
    EXPECT_EQ(JsonFindToken(nullptr, count, json, "a"), -1);
    EXPECT_EQ(JsonFindToken(tokens, count, nullptr, "a"), -1);
    EXPECT_EQ(JsonFindToken(tokens, count, json, nullptr), -1);
}

TEST_F(JsonTokensTest, CopyTokenTextNeedsRoomForTheTerminator) {
    Parse(R"({"abcd":1})");
    char buffer[8];
    // The filler makes visible which bytes a call has written, and that a refused copy writes
    // none, not even a terminator.
    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(JsonCopyTokenText(buffer, 4, &tokens[1], json), 0);  // k + 1 = 5 > 4: left as it was
    EXPECT_EQ(std::string(buffer, 8), "QQQQQQQQ");
    EXPECT_EQ(JsonCopyTokenText(buffer, 5, &tokens[1], json), 4);
    EXPECT_EQ(std::string(buffer, 5), std::string("abcd\0", 5));
    EXPECT_EQ(std::string(buffer + 5, 3), "QQQ");                  // only size bytes are written
    EXPECT_EQ(JsonCopyTokenText(buffer, 8, &tokens[0], json), 0);  // the object is 10 characters
    EXPECT_EQ(JsonCopyTokenText(buffer, 0, &tokens[1], json), 0);
    EXPECT_EQ(JsonCopyTokenText(nullptr, 8, &tokens[1], json), 0);
    EXPECT_EQ(JsonCopyTokenText(buffer, 8, nullptr, json), 0);
    EXPECT_EQ(JsonCopyTokenText(buffer, 8, &tokens[1], nullptr), 0);
    // Start and end are equal, so the length works out as 0 and would match an empty text. The
    // negative offsets must be refused before the length is used.
    jsmntok_t unset{JSMN_UNDEFINED, -1, -1, 0};
    EXPECT_EQ(JsonCopyTokenText(buffer, 8, &unset, json), 0);
    EXPECT_EQ(JsonTokenEquals(json, &unset, ""), 0);
}

TEST_F(JsonTokensTest, GetValueTextTakesTheTokenAfterTheKey) {
    // jsmn accepts the key "last" without a value. It is the final token, so nothing follows that
    // could be its value. The value of "b" is an object and is copied whole, braces included, as 7
    // characters.
    Parse(R"({"a":"xyz","b":{"c":1},"last"})");
    char buffer[32];
    EXPECT_EQ(JsonGetValueText(buffer, sizeof buffer, tokens, count, json, "a"), 3);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(JsonGetValueText(buffer, sizeof buffer, tokens, count, json, "b"), 7);
    EXPECT_STREQ(buffer, R"({"c":1})");
    EXPECT_EQ(JsonGetValueText(buffer, sizeof buffer, tokens, count, json, "last"), 0);  // the last token
    EXPECT_EQ(JsonGetValueText(buffer, sizeof buffer, tokens, count, json, "none"), 0);
    // Here the match is token 0 and a token does follow it, yet nothing is returned: in a message,
    // token 0 is the enclosing object and cannot be a key.
    Parse(R"(key value)");
    EXPECT_EQ(JsonGetValueText(buffer, sizeof buffer, tokens, count, json, "key"), 0);  // token 0 is no key
}

}  // namespace

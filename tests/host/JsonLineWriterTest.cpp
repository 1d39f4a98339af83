/*
 * Checks the JSON line written for each host event: the event name, the arguments in order, then
 * the extras such as a listening port, an image file or a duplicate mark. Most tests compare
 * FormatEventLine with an exact text. One builds random events and compares the result with
 * LineThroughJsonObject, which makes the same line through nlohmann::json and so serves as the
 * reference. The last test sends events through CJsonLineWriter into a temporary file and reads
 * them back.
 */
#include <host/JsonLineWriter.h>
#include <host/TimeText.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

namespace {

// The date counts days, with the time as a fraction: 42064 is 2015-03-01, and 45042 seconds are 12
// h (43200), 30 min (1800) and 42 s, so the line must show 12:30:42. The enrolment number is
// negative to show that the sign is kept.
HostEvent GLogExtendEvent() {
    HostEvent event;
    event.strName = "OnReceiveGLogDataExtend";
    event.args = {
        MakeTextArg("astrRootIP", "192.168.1.20"), MakeTextArg("astrDeviceIP", "10.0.0.8"),
        MakeIntegerArg("anDevicePort", 5005),      MakeIntegerArg("anDeviceID", 3),
        MakeIntegerArg("anSEnrollNumber", -2),     MakeIntegerArg("anVerifyMode", 1),
        MakeIntegerArg("anInOutMode", 0),          MakeDateArg("anLogDate", 42064.0 + 45042.0 / 86400.0),
        MakeTextArg("astrSerialNo", "LMR-0001")};
    return event;
}

HostEvent ImageEvent(const std::string& text, const std::string& image) {
    HostEvent event;
    event.strName = "OnReceiveGLogTextAndImage";
    event.args = {MakeTextArg("astrClientIP", "127.0.0.1"), MakeIntegerArg("anClientPort", 40000),
                  MakeTextArg("astrLogText", text), MakeTextArg("astrLogImage", image)};
    return event;
}

TEST(FormatEventLine, WritesEveryArgumentInOrderUnderItsName) {
    EXPECT_EQ(
        FormatEventLine(GLogExtendEvent(), JsonLineExtras()),
        "{\"event\":\"OnReceiveGLogDataExtend\",\"astrRootIP\":\"192.168.1.20\",\"astrDeviceIP\":\"10.0.0."
        "8\","
        "\"anDevicePort\":5005,\"anDeviceID\":3,\"anSEnrollNumber\":-2,\"anVerifyMode\":1,\"anInOutMode\":0,"
        "\"anLogDate\":\"2015-03-01T12:30:42\",\"astrSerialNo\":\"LMR-0001\"}");
}

// The mark comes after the last argument and closes the object. Without it the key is left out,
// not written as false, as the exact text in the test above shows.
TEST(FormatEventLine, MarksADuplicate) {
    JsonLineExtras extras;
    extras.bDuplicate = true;
    std::string line = FormatEventLine(GLogExtendEvent(), extras);
    EXPECT_NE(line.find(",\"astrSerialNo\":\"LMR-0001\",\"duplicate\":true}"), std::string::npos) << line;
}

TEST(FormatEventLine, ImageFileTakesThePlaceOfTheHexadecimalText) {
    EXPECT_EQ(
        FormatEventLine(ImageEvent("t", "FFD8FF"), JsonLineExtras()),
        "{\"event\":\"OnReceiveGLogTextAndImage\",\"astrClientIP\":\"127.0.0.1\",\"anClientPort\":40000,"
        "\"astrLogText\":\"t\",\"astrLogImage\":\"FFD8FF\"}");
    // Once a file is named, the hexadecimal text must disappear completely, so that the line does
    // not carry the image twice.
    JsonLineExtras extras;
    extras.strImageFile = "images/a.jpg";
    EXPECT_EQ(
        FormatEventLine(ImageEvent("t", "FFD8FF"), extras),
        "{\"event\":\"OnReceiveGLogTextAndImage\",\"astrClientIP\":\"127.0.0.1\",\"anClientPort\":40000,"
        "\"astrLogText\":\"t\",\"image_file\":\"images/a.jpg\"}");
}

TEST(FormatEventLine, EscapesWhatJsonRequires) {
    // The text itself holds two backslashes, which JSON doubles to four; the expected literal
    // below needs eight to spell them.
    const std::string text = "{\"a\":\"b\\\\c\"}\n\t\x01 Zoë 中文";
    std::string line = FormatEventLine(ImageEvent(text, ""), JsonLineExtras());
    EXPECT_NE(line.find("\"astrLogText\":\"{\\\"a\\\":\\\"b\\\\\\\\c\\\"}\\n\\t\\u0001 Zoë 中文\""),
              std::string::npos)
        << line;
    // A raw line break inside a text would split the record, as readers take one event per line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(line)["astrLogText"], text);
}

TEST(FormatEventLine, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // E9 would begin a character of three bytes but a space follows, and C3 is cut off by the end
    // of the text. Each becomes one U+FFFD, EF BF BD in UTF-8, while the space between them stays.
    std::string line = FormatEventLine(ImageEvent("caf\xE9 \xC3", ""), JsonLineExtras());
    nlohmann::json parsed = nlohmann::json::parse(line);  // throws on invalid UTF-8
    EXPECT_EQ(parsed["astrLogText"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

// The line as a JSON object writes it: each key once, in the place it was first given, with the last value
// given for it; texts escaped and made valid UTF-8 by the library's own rules.
std::string LineThroughJsonObject(const HostEvent& event, const JsonLineExtras& extras) {
    // The ordered variant keeps keys as inserted; the plain json type would sort them. Assigning
    // to an existing key changes its value but not its place, so an argument named event replaces
    // the event name at the front of the line.
    nlohmann::ordered_json line;
    line["event"] = event.strName;
    for (const EventArg& arg : event.args) {
        if (!extras.strImageFile.empty() && arg.strName == "astrLogImage")
            continue;
        // Starts as null and stays so for a date that is 0.0 or that FormatOleDate refuses, so the
        // key is still written.
        nlohmann::ordered_json value;
        if (arg.type == EVENT_ARG_INTEGER)
            value = arg.nValue;
        else if (arg.type == EVENT_ARG_TEXT)
            value = arg.strValue;
        std::string date;
        if (arg.type == EVENT_ARG_DATE && arg.dtValue != 0.0 && FormatOleDate(arg.dtValue, date))
            value = date;
        line[arg.strName] = value;
    }
    // The host's own keys are assigned after the arguments and therefore win: an argument named
    // port keeps its place but takes the listening port. With port 0 nothing is assigned and the
    // argument's value stands.
    if (event.nListenPort)
        line["port"] = event.nListenPort;
    if (!extras.strImageFile.empty())
        line["image_file"] = extras.strImageFile;
    if (extras.bDuplicate)
        line["duplicate"] = true;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Texts of every kind of byte: controls, quotation marks, backslashes, well-formed characters of two to four
// bytes, and what is not UTF-8 (stray continuation bytes, overlong forms, surrogates, sequences cut short,
// bytes that never begin a character); names that repeat or take a key of the host's own.
TEST(FormatEventLine, WritesWhatAJsonObjectOfTheSameEventWrites) {
    // The fixed seed repeats the same events on each run of a build, so a failing round can be
    // reached again by its number.
    std::mt19937 random(12);
    // Some pieces sit on either side of a limit: ED 9F BF is the last character before the
    // surrogates and ED A0 80 the first surrogate; F4 8F BF BF is U+10FFFF and F4 90 80 80 lies
    // just past it. Joined at random they also form new cases: C3 followed by 80 is a valid
    // character.
    const std::vector<std::string> pieces = {"a",
                                             "Zo\xC3\xAB",
                                             "\xE4\xB8\xAD",
                                             "\xF0\x9F\x98\x80",
                                             "\"",
                                             "\\",
                                             "\n",
                                             "\t",
                                             "\x01",
                                             "\x1F",
                                             "\x7F",
                                             "\x80",
                                             "\xBF",
                                             "\xC0\xAF",
                                             "\xC3",
                                             "\xE0\x80\x80",
                                             "\xED\xA0\x80",
                                             "\xED\x9F\xBF",
                                             "\xF4\x90\x80\x80",
                                             "\xF4\x8F\xBF\xBF",
                                             "\xF0\x9F",
                                             "\xF5",
                                             "\xFF",
                                             "\xE4\xB8",
                                             "/",
                                             " "};
    // The last name has a control character and a byte cut short, since keys need the same
    // escaping and repair as values.
    const std::vector<std::string> names = {"astrLogText", "anClientPort", "astrLogImage",
                                            "anLogDate",   "event",        "port",
                                            "image_file",  "duplicate",    "a\x01\xC3"};
    for (int round = 0; round < 3000; ++round) {
        HostEvent event;
        // Every seventh round the event name itself is not valid UTF-8.
        event.strName = round % 7 == 0 ? "On\xE4" : "OnReceiveGLogTextAndImage";
        const int count = int(random() % 6);
        for (int k = 0; k < count; ++k) {
            // Mostly names of their own; now and then one that repeats or is a key of the host's.
            std::string name = random() % 8 == 0 ? names[random() % names.size()] : "arg" + std::to_string(k);
            std::string text;
            for (int length = int(random() % 12); length > 0; --length)
                text += pieces[random() % pieces.size()];
            // Cases 2 and 3 both fall to default, so about half of the arguments are texts.
            switch (random() % 4) {
                case 0:
                    // Each draw has 32 bits, so the results reach to about minus 2 to the 48th:
                    // well beyond a 32-bit integer, yet without overflow in 64 bits.
                    event.args.push_back(MakeIntegerArg(name, int64_t(random()) - int64_t(random()) * 65536));
                    break;
                case 1:
                    event.args.push_back(
                        MakeDateArg(name, random() % 3 == 0 ? 0.0 : 40000.0 + random() % 9000));
                    break;
                default:
                    event.args.push_back(MakeTextArg(name, text));
                    break;
            }
        }
        event.nListenPort = random() % 2 ? 7005 : 0;
        JsonLineExtras extras;
        extras.bDuplicate = random() % 3 == 0;
        // In this path C3 is followed by a bracket that cannot continue it: the byte must be
        // replaced and the bracket kept.
        if (random() % 3 == 0)
            extras.strImageFile = "images/\xC3(.jpg";
        const std::string expected = LineThroughJsonObject(event, extras);
        // ASSERT ends the test at the first difference, which keeps one fault from being reported
        // up to 3000 times.
        ASSERT_EQ(FormatEventLine(event, extras), expected) << "round " << round;
    }
}

// A billion days lies far past the last date that can be written, so the value becomes null while
// the key stays.
TEST(FormatEventLine, DateOutsideTheRangeIsNull) {
    HostEvent event;
    event.strName = "OnReceiveGLogData";
    event.args = {MakeDateArg("anLogDate", 1e9)};
    EXPECT_EQ(FormatEventLine(event, JsonLineExtras()),
              "{\"event\":\"OnReceiveGLogData\",\"anLogDate\":null}");
}

TEST(JsonLineWriter, WritesOneFlushedLinePerEvent) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    CJsonLineWriter writer(file);
    ASSERT_EQ(writer.Write(GLogExtendEvent(), JsonLineExtras()), 0);
    ASSERT_EQ(writer.Write(ImageEvent("x", ""), JsonLineExtras()), 0);
    // C requires a repositioning call between writing to a stream and reading from it; this one
    // also goes back to the start.
    std::rewind(file);
    // Must hold both lines whole, as whatever exceeds it would be missing from the comparison.
    char buffer[2048];
    std::string content(buffer, std::fread(buffer, 1, sizeof buffer, file));
    // The test closes the file while the writer still exists, so the writer must neither close it
    // nor use it when destroyed.
    std::fclose(file);
    EXPECT_EQ(content, FormatEventLine(GLogExtendEvent(), JsonLineExtras()) + "\n" +
                           FormatEventLine(ImageEvent("x", ""), JsonLineExtras()) + "\n");
}

}  // namespace

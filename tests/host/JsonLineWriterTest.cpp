#include <host/JsonLineWriter.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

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
    JsonLineExtras extras;
    extras.strImageFile = "images/a.jpg";
    EXPECT_EQ(
        FormatEventLine(ImageEvent("t", "FFD8FF"), extras),
        "{\"event\":\"OnReceiveGLogTextAndImage\",\"astrClientIP\":\"127.0.0.1\",\"anClientPort\":40000,"
        "\"astrLogText\":\"t\",\"image_file\":\"images/a.jpg\"}");
}

TEST(FormatEventLine, EscapesWhatJsonRequires) {
    const std::string text = "{\"a\":\"b\\\\c\"}\n\t\x01 Zoë 中文";
    std::string line = FormatEventLine(ImageEvent(text, ""), JsonLineExtras());
    EXPECT_NE(line.find("\"astrLogText\":\"{\\\"a\\\":\\\"b\\\\\\\\c\\\"}\\n\\t\\u0001 Zoë 中文\""),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(line)["astrLogText"], text);
}

TEST(FormatEventLine, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::string line = FormatEventLine(ImageEvent("caf\xE9 \xC3", ""), JsonLineExtras());
    nlohmann::json parsed = nlohmann::json::parse(line);  // throws on invalid UTF-8
    EXPECT_EQ(parsed["astrLogText"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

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
    std::rewind(file);
    char buffer[2048];
    std::string content(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
    EXPECT_EQ(content, FormatEventLine(GLogExtendEvent(), JsonLineExtras()) + "\n" +
                           FormatEventLine(ImageEvent("x", ""), JsonLineExtras()) + "\n");
}

}  // namespace

/*
 * Turns log records, texts and images into the frames a device sends, and works out or decodes
 * what comes back for them. A log record is meant to pass CheckDeviceGLog first, then goes through
 * WireFields into GLogFrameOfRecords, because BuildGLogFrame itself checks nothing. The expected
 * greeting and reply are built with the shared encoder, so a caller can compare them byte for byte
 * with what it received. Reply bodies are turned into text by DecodeReplyText, partly through the
 * control's own decoder. The functions keep no state between calls.
 */
#include <device/DeviceFrames.h>

#include <frames/FrameEncoder.h>
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Type 6 records carry a verify code; the control maps each code back onto its verify mode and passes any
// other value on unchanged.
uint32_t VerifyCodeOf(uint32_t nMode) {
    // Searches the control's table backwards, from mode to code; the first entry with the mode
    // wins.
    for (const GLogVerifyCode& entry : GLOG_VERIFY_CODES)
        if (entry.nMode == nMode)
            return entry.nCode;
    return nMode;
}

// The month must be 1 to 12. A day past the end of its month rolls over: 30 February 2023 becomes
// 2 March 2023.
std::chrono::sys_days DayOf(const LogTime& t) {
    return std::chrono::sys_days(std::chrono::year(t.nYear) / t.nMonth / t.nDay);
}

// Catches the text of a reply body that the control's own text-and-image decoder reads.
class CReplyCatcher : public INotifyQZRealtimeLogComm {
  public:
    // A body reported through either of these two leaves m_bCaught false, so DecodeReplyText
    // refuses it.
    void OnGLogData(GLogRecord) override {}
    void OnGLogText(TextLogRecord) override {}
    void OnGLogTextAndImage(TextImageLogRecord record) override { Catch(record); }
    void OnGLogTextOnDoorOpen(TextImageLogRecord record) override { Catch(record); }
    bool m_bCaught = false;
    std::string m_strText;
    bool m_bHasImage = false;

  private:
    void Catch(const TextImageLogRecord& record) {
        m_bCaught = true;
        m_strText = record.strLogText;
        m_bHasImage = !record.strLogImage.empty();
    }
};

}  // namespace

// Leaves time untouched unless the whole text is a valid moment. The widths in the format are
// upper limits, so 2024-1-5 7:03:09 is accepted too.
bool ParseLogTime(const std::string& text, LogTime& time) {
    LogTime t;
    char separator = 0;
    int consumed = 0;
    // The %n is not counted among the seven conversions. It records where scanning stopped, so
    // comparing it with the text's size refuses trailing characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &t.nYear, &t.nMonth, &t.nDay, &separator,
                    &t.nHour, &t.nMinute, &t.nSecond, &consumed) != 7 ||
        size_t(consumed) != text.size() || (separator != 'T' && separator != ' '))
        return false;
    std::chrono::year_month_day ymd(std::chrono::year(t.nYear), std::chrono::month(t.nMonth),
                                    std::chrono::day(t.nDay));
    // The upper year limit is the largest value of twelve bits, the same as in CheckDeviceGLog.
    // The lower limits of the clock fields matter because %2d also reads a sign, as in -1.
    if (t.nYear < 1900 || t.nYear > 4095 || !ymd.ok() || t.nHour < 0 || t.nHour > 23 || t.nMinute < 0 ||
        t.nMinute > 59 || t.nSecond < 0 || t.nSecond > 59)
        return false;
    time = t;
    return true;
}

// A time accepted by ParseLogTime gives 19 characters, which ParseLogTime reads back to the same
// value.
std::string FormatLogTime(const LogTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.nYear, t.nMonth, t.nDay, t.nHour,
                  t.nMinute, t.nSecond);
    return text;
}

// Works on a count of seconds since the epoch, so carries across days, months and leap years come
// from the calendar types. The time must hold a real month, as DayOf needs one.
LogTime AddSeconds(const LogTime& time, int64_t seconds) {
    using namespace std::chrono;
    sys_seconds moment = DayOf(time) + hours(time.nHour) + minutes(time.nMinute) +
                         std::chrono::seconds(time.nSecond) + std::chrono::seconds(seconds);
    // Rounds down rather than towards zero, so the rest of the day stays 0 to 86399 even before
    // 1970. Adding -10 to 2024-03-01T00:00:05 gives day 2024-02-29 and rest 86395, that is
    // 23:59:55.
    sys_days day = floor<days>(moment);
    year_month_day ymd(day);
    int64_t ofDay = (moment - day).count();
    LogTime t;
    t.nYear = int(ymd.year());
    t.nMonth = int(unsigned(ymd.month()));
    t.nDay = int(unsigned(ymd.day()));
    t.nHour = int(ofDay / 3600);
    t.nMinute = int(ofDay / 60 % 60);
    t.nSecond = int(ofDay % 60);
    return t;
}

// Returns an empty string when the record may be sent, otherwise the first rule it breaks. The
// limits are what the fields of each type can hold: 63 is six bits, 31 five bits and 3 two bits.
std::string CheckDeviceGLog(const DeviceGLog& log) {
    if (log.nType != 1 && log.nType != 4 && log.nType != 6)
        return "the record type must be 1, 4 or 6";
    if (log.nType != 6 && log.nVerifyMode > 63)
        return "the verify mode of types 1 and 4 is 0 to 63";
    if (log.nType == 1 && log.nInOutMode > 3)
        return "the in/out mode of type 1 is 0 to 3";
    if (log.nType == 4 && log.nInOutMode > 31)
        return "the in/out mode of type 4 is 0 to 31";
    // The size is counted in bytes, not characters, and a serial number of exactly this size still
    // passes.
    const size_t serialSize = log.nType == 6 ? 24 : 32;
    if (log.strSerialNo.size() > serialSize)
        return "the serial number of type " + std::to_string(log.nType) + " holds at most " +
               std::to_string(serialSize) + " bytes";
    if (log.time.nYear < 0 || log.time.nYear > 4095)
        return "the year must fit twelve bits";
    return std::string();
}

namespace {

// The record's fields as the wire holds them.
GLogRecordFields WireFields(const DeviceGLog& log) {
    // Type 6 differs from the others in two fields, the verify code and the in/out mode. An in/out
    // mode of 0x00000102 goes out as 0x02000001, which the control's rotation turns back into
    // 0x00000102.
    GLogRecordFields f;
    f.nType = log.nType;
    f.nVerify = log.nType == 6 ? VerifyCodeOf(log.nVerifyMode) : log.nVerifyMode;
    // The control rotates a type 6 in/out field left by eight bits; rotate right to make it.
    f.nInOut = log.nType == 6 ? (log.nInOutMode >> 8 | log.nInOutMode << 24) : log.nInOutMode;
    f.nEnrollNumber = log.nEnrollNumber;
    f.nYear = unsigned(log.time.nYear);
    f.nMonth = unsigned(log.time.nMonth);
    f.nDay = unsigned(log.time.nDay);
    f.nHour = unsigned(log.time.nHour);
    f.nMinute = unsigned(log.time.nMinute);
    f.nSecond = unsigned(log.time.nSecond);
    f.nDeviceID = log.nDeviceID;
    f.nDevicePort = log.nDevicePort;
    f.nDeviceAddress = log.nDeviceAddress;
    f.strSerialNo = log.strSerialNo;
    return f;
}

}  // namespace

// The records keep the order of logs, which matters to a caller that passes the last record's
// device ID to ExpectedGLogReply.
std::vector<uint8_t> BuildGLogFrame(const std::vector<DeviceGLog>& logs, uint16_t nMode) {
    std::vector<GLogRecordFields> records;
    records.reserve(logs.size());
    for (const DeviceGLog& log : logs) records.push_back(WireFields(log));
    return GLogFrameOfRecords(nMode, records);
}

// Modes 1 and 2 are answered with an acknowledgement, any other mode with 16 zero bytes. The
// acknowledgement carries only the low byte of the device ID, so 258 is acknowledged as 2.
std::array<uint8_t, 16> ExpectedGLogReply(uint16_t nMode, uint16_t nLastDeviceID) {
    std::array<uint8_t, 16> reply{};
    if (nMode == 1 || nMode == 2) {
        // The copy below has no bound of its own: the acknowledgement must not exceed 16 bytes.
        const FrameBytes ack = GLogAcknowledgement(uint8_t(nLastDeviceID));
        std::copy(ack.begin(), ack.end(), reply.begin());
    }
    return reply;
}

std::array<uint8_t, 17> ExpectedGreeting() {
    std::array<uint8_t, 17> greeting{};
    // The encoder's greeting must fit the 17 bytes that CDeviceSession::ReadGreeting waits for.
    const FrameBytes bytes = GLogGreeting();
    std::copy(bytes.begin(), bytes.end(), greeting.begin());
    return greeting;
}

std::vector<uint8_t> BuildRtLogV1Frame(const std::vector<std::string>& entries, int nLogCount) {
    const std::string body = RtLogV1Body(entries, nLogCount);
    return RtLogFrame(RTLOG_MAGIC_V1, FrameBytes(body.begin(), body.end()));
}

// The door flag changes only the magic, not the layout of the body. A null image and an empty one
// give the same frame.
std::vector<uint8_t> BuildTextImageFrame(bool bDoorOpen, const std::string& text,
                                         const std::vector<uint8_t>* image) {
    // The text goes with its terminating zero.
    return RtLogFrame(
        bDoorOpen ? RTLOG_MAGIC_V3 : RTLOG_MAGIC_V2,
        TextImageBody(std::string_view(text.c_str(), text.size() + 1), image ? *image : FrameBytes()));
}

// Sets strText only on success. For the two later magics the body's first four bytes give the
// length of the rest, so a length of 3 needs a body of exactly 7 bytes. A length so large that
// adding 4 wraps gives 0 to 3, which no body of four bytes or more can match.
bool DecodeReplyText(ReplyFrame& reply) {
    const std::vector<uint8_t>& body = reply.body;
    if (reply.strMagic == RTLOG_MAGIC_V1) {
        // The text and its terminating zero.
        if (body.empty() || body.back() != 0)
            return false;
        reply.strText = BytesToText(body.data(), uint32_t(body.size()));
        return true;
    }
    if (reply.strMagic != RTLOG_MAGIC_V2 && reply.strMagic != RTLOG_MAGIC_V3)
        return false;
    // The layout of a text-and-image body without image, as the control reads such bodies itself.
    if (body.size() < 4 || GetLE32(body.data()) + 4 != body.size())
        return false;
    // The decoder hands its result to a callback, so the catcher carries the text back. It is read
    // straight after the call; a body that led to no callback, or one with an image, is refused.
    CReplyCatcher catcher;
    CQZRealtimeLogComm protocol(&catcher);
    protocol.DecodeRtLogMessageV2(body.data(), uint32_t(body.size()), "", 0);
    if (!catcher.m_bCaught || catcher.m_bHasImage)
        return false;
    reply.strText = catcher.m_strText;
    return true;
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
    std::string text;
    // Room for a space, two digits and the terminating zero. The bytes 55 and 0A give "55 0A",
    // with no space in front.
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

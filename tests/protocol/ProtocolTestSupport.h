// Frames built byte by byte as a device sends them, and a notifier that records every delivery.
#pragma once

#include <net/RecvBuffer.h>
#include <protocol/FrameFormat.h>
#include <protocol/NotifyQZRealtimeLogComm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

// 192.168.1.10 as the socket layer stores it: first octet in the lowest-addressed byte.
inline uint32_t PeerAddress() {
    const uint8_t octets[4] = {192, 168, 1, 10};
    uint32_t v;
    std::memcpy(&v, octets, 4);
    return v;
}
constexpr uint16_t PEER_PORT = 4370;
constexpr const char* PEER_TEXT = "192.168.1.10";

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes LE16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes LE32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// An RTLOG frame whose length field announces `length` bytes, followed by the body bytes given.
inline Bytes RtLogHeader(const char* magic, uint32_t length) {
    return Text(magic) + LE32(length);
}
inline Bytes RtLogFrame(const char* magic, const Bytes& body) {
    return RtLogHeader(magic, uint32_t(body.size())) + body;
}

// A text-and-image body: text length, text, and the image with its length when there is one.
inline Bytes TextImageBody(const Bytes& text, const Bytes& image = {}) {
    Bytes body = LE32(uint32_t(text.size())) + text;
    if (!image.empty())
        body = body + LE32(uint32_t(image.size())) + image;
    return body;
}

// A binary frame: sync pair, six unread bytes, body length, mode field, two unread bytes, body.
inline Bytes GLogFrame(uint16_t mode, const Bytes& body) {
    Bytes header = {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    return header + LE32(uint32_t(body.size())) + LE16(mode) + Bytes{0xEE, 0xEE} + body;
}

// Year and month in one word, day, hour and minute in the next, as records pack them.
inline Bytes DateWords(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    return LE16(uint16_t((year & 0xFFF) | (month << 12))) +
           LE16(uint16_t((day & 0x1F) | ((hour & 0x1F) << 5) | (minute << 10)));
}

struct RecordFields {
    uint8_t type = 1;
    uint32_t verify = 1;  // type 1: 6 bits; type 6: the verify code
    uint32_t inOut = 0;   // type 1: 2 bits; type 6: the 4 wire bytes as a little-endian value
    uint32_t enroll = 1234;
    unsigned year = 2015, month = 3, day = 1, hour = 12, minute = 30, second = 42;
    uint16_t deviceID = 1;
    uint16_t devicePort = 5005;
    uint32_t deviceAddress = 0xC0A8010B;  // 192.168.1.11
    std::string serial = "SN0001";
};

// A 52-byte record of type 1 or 6 (type 4 records are written by hand where they are tested).
inline Bytes Record(const RecordFields& f) {
    Bytes rec;
    if (f.type == 6) {
        rec = Bytes{6, 0, uint8_t(f.second), 0} + LE32(f.verify) + LE32(f.inOut) + LE32(f.enroll) +
              DateWords(f.year, f.month, f.day, f.hour, f.minute) + LE16(f.deviceID) + LE16(f.devicePort) +
              LE32(f.deviceAddress);
        Bytes serial(24, 0);
        std::memcpy(serial.data(), f.serial.data(), std::min<size_t>(24, f.serial.size()));
        rec = rec + serial;
    } else {
        rec = Bytes{f.type, uint8_t((f.verify & 0x3F) | (f.inOut << 6)), 0, uint8_t(f.second)} +
              LE32(f.enroll) + DateWords(f.year, f.month, f.day, f.hour, f.minute) + LE16(f.deviceID) +
              LE16(f.devicePort) + LE32(f.deviceAddress);
        Bytes serial(32, 0);
        std::memcpy(serial.data(), f.serial.data(), std::min<size_t>(32, f.serial.size()));
        rec = rec + serial;
    }
    return rec;
}

inline void Load(CRecvBuffer& buffer, const Bytes& bytes) {
    buffer.Free();
    buffer.Append(bytes.data(), uint32_t(bytes.size()));
}

inline Bytes Contents(const CRecvBuffer& buffer) {
    return buffer.Size() == 0 ? Bytes() : Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

// Records every delivery; `calls` holds one letter per call in order: G, T, I (text and image), D (door).
// Dropped bytes are kept apart, in `drops`.
class RecordingNotify : public INotifyQZRealtimeLogComm {
  public:
    void OnGLogData(GLogRecord record) override {
        glogs.push_back(std::move(record));
        calls += 'G';
    }
    void OnGLogText(TextLogRecord record) override {
        texts.push_back(std::move(record));
        calls += 'T';
    }
    void OnGLogTextAndImage(TextImageLogRecord record) override {
        images.push_back(std::move(record));
        calls += 'I';
    }
    void OnGLogTextOnDoorOpen(TextImageLogRecord record) override {
        doorOpens.push_back(std::move(record));
        calls += 'D';
    }
    void OnFrameDropped(FrameDropRecord record) override { drops.push_back(std::move(record)); }

    std::vector<GLogRecord> glogs;
    std::vector<TextLogRecord> texts;
    std::vector<TextImageLogRecord> images;
    std::vector<TextImageLogRecord> doorOpens;
    std::vector<FrameDropRecord> drops;
    std::string calls;
};

// Frames as a device sends them, made with the shared frame encoder, and a notifier that records every
// delivery.
#pragma once

#include <frames/FrameEncoder.h>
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

// The records the protocol's tests start from: enrolment 1234, 192.168.1.11, serial number "SN0001".
struct RecordFields : GLogRecordFields {
    RecordFields() {
        nEnrollNumber = 1234;
        nDeviceAddress = 0xC0A8010B;
        strSerialNo = "SN0001";
    }
};

inline Bytes Record(const GLogRecordFields& f) {
    const auto bytes = GLogRecordBytes(f);
    return Bytes(bytes.begin(), bytes.end());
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

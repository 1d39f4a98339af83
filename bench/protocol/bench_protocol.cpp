// Decoding speed of the protocol beside memcpy of the same bytes, and the cost of a large frame that
// arrives in pieces with the next-frame operation called after every piece, as the receive loop does.
#include <frames/FrameEncoder.h>
#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>
#include <support/BenchTiming.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Counts what arrives and looks at it, so that nothing is optimised away; copies nothing.
class CountingNotify : public INotifyQZRealtimeLogComm {
  public:
    void OnGLogData(GLogRecord record) override {
        ++records;
        bytes += record.strSerialNo.size() + size_t(record.nDeviceID);
    }
    void OnGLogText(TextLogRecord record) override {
        ++records;
        bytes += record.strLogText.size();
    }
    void OnGLogTextAndImage(TextImageLogRecord record) override {
        ++records;
        bytes += record.strLogImage.size();
    }
    void OnGLogTextOnDoorOpen(TextImageLogRecord record) override { OnGLogTextAndImage(std::move(record)); }
    size_t records = 0;
    size_t bytes = 0;
};

using bench::BestSeconds;

volatile uint8_t g_sink;

double MemcpySeconds(const Bytes& bytes, int times, int repeats) {
    Bytes target(bytes.size());
    return BestSeconds(repeats, [&] {
        for (int i = 0; i < times; ++i) {
            std::memcpy(target.data(), bytes.data(), bytes.size());
            g_sink = target[size_t(i) % target.size()];
        }
    });
}

Bytes GLogFrameOfTenRecords() {
    std::vector<GLogRecordFields> records(10);
    for (int k = 0; k < 10; ++k) {
        records[k].nVerify = 5;
        records[k].nInOut = 3;
        records[k].nEnrollNumber = uint32_t(k);
        records[k].nDeviceID = uint16_t(k + 1);
        records[k].nDeviceAddress = 0xC0A8010B;
        records[k].strSerialNo = "AEYU201560001234";
    }
    return GLogFrameOfRecords(1, records);
}

Bytes RtLog002Frame(uint32_t imageSize) {
    Bytes image(imageSize);
    uint32_t state = 12345;
    for (auto& b : image) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 24);
    }
    const std::string text = R"({"user_id":"1024","verify_mode":"face","time":"2015-03-01 12:30:42"})";
    return RtLogFrame(RTLOG_MAGIC_V2, TextImageBody(text, image));
}

// One frame per read, as a device sends them: append, then next frame until none is whole.
double DecodeSeconds(const Bytes& frame, int times, int repeats, CountingNotify& notify) {
    CQZRealtimeLogComm comm(&notify);
    CRecvBuffer buffer;
    buffer.Init(65536);
    CFrameBuffer reply;
    return BestSeconds(repeats, [&] {
        for (int i = 0; i < times; ++i) {
            buffer.Append(frame.data(), uint32_t(frame.size()));
            while (comm.ProcessNextFrame(0x0A01A8C0, 4370, &buffer, reply) == 1) g_sink = reply.Data()[2];
        }
    });
}

// One frame that arrives in 64 KiB pieces into a fresh buffer, with the next-frame operation after each.
// Besides the total, the calls before the frame is whole are timed on their own (they must cost the same
// however much has arrived), and so are the appends without any call (the receive buffer's own growth,
// with the frame's size reserved after the first piece as the first call does). The memory floor is
// memcpy of the bytes the frame must move: the pieces into a buffer, and the image out twice over (the
// size of its hexadecimal text); it shows what the machine's caches alone make of the larger size.
// Each figure is the best of several runs: the machine's other work only ever adds time.
struct Growth {
    double total = 1e300;
    double waitingCalls = 1e300;  // every call before the last, together
    int calls = 0;
    double appendsAlone = 1e300;
    double memoryFloor = 1e300;
};

Growth MeasureGrowth(const Bytes& frame, int repeats, CountingNotify& notify) {
    constexpr uint32_t PIECE = 64 * 1024;
    CQZRealtimeLogComm comm(&notify);
    Growth g;
    for (int r = 0; r < repeats; ++r) {
        CRecvBuffer buffer;
        buffer.Init(65536);
        CFrameBuffer reply;
        double waiting = 0;
        int calls = 0;
        const auto start = Clock::now();
        for (size_t at = 0; at < frame.size(); at += PIECE) {
            const uint32_t n = uint32_t(std::min<size_t>(PIECE, frame.size() - at));
            buffer.Append(frame.data() + at, n);
            const auto before = Clock::now();
            const int result = comm.ProcessNextFrame(0x0A01A8C0, 4370, &buffer, reply);
            if (result == 0) {
                waiting += std::chrono::duration<double>(Clock::now() - before).count();
                ++calls;
            }
        }
        g.total = std::min(g.total, std::chrono::duration<double>(Clock::now() - start).count());
        g.waitingCalls = std::min(g.waitingCalls, waiting);
        g.calls = calls;
    }
    g.appendsAlone = BestSeconds(repeats, [&] {
        CRecvBuffer buffer;
        buffer.Init(65536);
        for (size_t at = 0; at < frame.size(); at += PIECE) {
            buffer.Append(frame.data() + at, uint32_t(std::min<size_t>(PIECE, frame.size() - at)));
            if (at == 0)
                buffer.Reserve(uint32_t(frame.size()));
        }
        g_sink = buffer.Data()[buffer.Size() - 1];
    });
    // The text is written in small steps, as the conversion writes it.
    constexpr size_t STEP = 2048;
    Bytes in(frame.size()), out(2 * frame.size());
    g.memoryFloor = BestSeconds(repeats, [&] {
        for (size_t at = 0; at < frame.size(); at += PIECE)
            std::memcpy(in.data() + at, frame.data() + at, std::min<size_t>(PIECE, frame.size() - at));
        for (size_t at = 0; at < in.size(); at += STEP) {
            const size_t k = std::min(STEP, in.size() - at);
            std::memcpy(out.data() + 2 * at, in.data() + at, k);
            std::memcpy(out.data() + 2 * at + k, in.data() + at, k);
        }
        g_sink = out[out.size() - 1];
    });
    return g;
}

}  // namespace

int main() {
    CountingNotify notify;

    // Binary frames of 10 type-1 records.
    const Bytes glog = GLogFrameOfTenRecords();
    constexpr int GLOG_FRAMES = 50000;
    const double glogSeconds = DecodeSeconds(glog, GLOG_FRAMES, 5, notify);
    const double glogCopy = MemcpySeconds(glog, GLOG_FRAMES, 5);
    std::printf("binary frames, 10 type-1 records (%zu bytes each):\n", glog.size());
    std::printf(
        "  %.2f M records/s, %.1f MB/s; memcpy of the same bytes %.1f MB/s; decode/memcpy time %.0fx\n",
        GLOG_FRAMES * 10 / glogSeconds / 1e6, GLOG_FRAMES * glog.size() / glogSeconds / 1e6,
        GLOG_FRAMES * glog.size() / glogCopy / 1e6, glogSeconds / glogCopy);

    // RTLOG002 messages with a 100 KiB image, hexadecimal text included.
    const Bytes photo = RtLog002Frame(100 * 1024);
    constexpr int PHOTO_FRAMES = 200;
    const double photoSeconds = DecodeSeconds(photo, PHOTO_FRAMES, 5, notify);
    const double photoCopy = MemcpySeconds(photo, PHOTO_FRAMES, 5);
    std::printf("RTLOG002 messages with a 100 KiB image (%zu bytes each):\n", photo.size());
    std::printf(
        "  %.0f messages/s, %.1f MB/s; memcpy of the same bytes %.1f MB/s; decode/memcpy time %.1fx\n",
        PHOTO_FRAMES / photoSeconds, PHOTO_FRAMES * photo.size() / photoSeconds / 1e6,
        PHOTO_FRAMES * photo.size() / photoCopy / 1e6, photoSeconds / photoCopy);

    // One large frame arriving in 64 KiB appends.
    const Bytes small = RtLog002Frame(1024 * 1024);
    const Bytes large = RtLog002Frame(10 * 1024 * 1024);
    const Growth g1 = MeasureGrowth(small, 15, notify);
    const Growth g10 = MeasureGrowth(large, 7, notify);
    const uint8_t* image = large.data() + large.size() - 10 * 1024 * 1024;
    const double hexSeconds =
        BestSeconds(7, [&] { g_sink = uint8_t(BytesToHexText(image, 10 * 1024 * 1024)[7]); });
    std::printf("RTLOG002 frame arriving in 64 KiB appends, next frame after each:\n");
    for (const auto& [name, g] : {std::pair{"1 MiB", g1}, std::pair{"10 MiB", g10}}) {
        std::printf(
            "  %-6s image: total %.2f ms; %d calls before it is whole %.1f us (%.2f us each); "
            "the appends alone %.2f ms; memory floor %.2f ms\n",
            name, g.total * 1e3, g.calls, g.waitingCalls * 1e6, g.waitingCalls * 1e6 / g.calls,
            g.appendsAlone * 1e3, g.memoryFloor * 1e3);
    }
    // What the larger size costs beyond its bytes: the frame's growth against memcpy's own growth for the
    // same pieces, in the same run.
    const double growth = g10.total / g1.total, floorGrowth = g10.memoryFloor / g1.memoryFloor;
    std::printf(
        "  10 MiB / 1 MiB: total %.1fx, memcpy of the same pieces (memory floor) %.1fx: %.2fx of memcpy's "
        "(aim at most 1.5x); without the appends %.1fx\n",
        growth, floorGrowth, growth / floorGrowth,
        (g10.total - g10.appendsAlone) / (g1.total - g1.appendsAlone));
    std::printf(
        "  one hexadecimal conversion of the 10 MiB image %.2f ms: the frame costs %.1fx (aim at most 3x)\n",
        hexSeconds * 1e3, g10.total / hexSeconds);
    std::printf("(%zu deliveries)\n", notify.records);
    return 0;
}

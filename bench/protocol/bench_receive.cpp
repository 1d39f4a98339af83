// Figures of the receive side: what 16 MiB of input costs the next-frame operation, called after every
// piece as the receive loop calls it, for inputs made to defeat a search that starts at the front each
// time, beside plain junk in the same pieces; and what one read of many small frames costs per frame as
// their number grows, beside the per-frame move of the rest that a buffer without a read offset makes.
#include <frames/FrameEncoder.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>
#include <support/BenchTiming.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t INPUT_SIZE = 16u << 20;

class CountingNotify : public INotifyQZRealtimeLogComm {
  public:
    void OnGLogData(GLogRecord) override { ++records; }
    void OnGLogText(TextLogRecord) override { ++records; }
    void OnGLogTextAndImage(TextImageLogRecord) override { ++records; }
    void OnGLogTextOnDoorOpen(TextImageLogRecord) override { ++records; }
    size_t records = 0;
};

using bench::BestSeconds;

// 16 MiB: `head` and then `filler` repeated.
Bytes Input(const Bytes& head, const Bytes& filler) {
    Bytes input = head;
    while (input.size() < INPUT_SIZE) input.insert(input.end(), filler.begin(), filler.end());
    input.resize(INPUT_SIZE);
    return input;
}

double FeedSeconds(const Bytes& input, uint32_t piece) {
    CountingNotify notify;
    CQZRealtimeLogComm comm(&notify);
    return BestSeconds(3, [&] {
        CRecvBuffer buffer;
        buffer.Init(65536);
        CFrameBuffer reply;
        for (size_t at = 0; at < input.size(); at += piece) {
            buffer.Append(input.data() + at, uint32_t(std::min<size_t>(piece, input.size() - at)));
            while (comm.ProcessNextFrame(0x0A01A8C0, 4370, &buffer, reply, 64) != 0) {
            }
        }
    });
}

void Scans() {
    const Bytes pairs = {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND};
    const Bytes announcing = GLogHeader(1, MAX_FRAME_SIZE - GLOG_HEADER_SIZE);
    const Bytes rtlog = RtLogHeader(RTLOG_MAGIC_V2, MAX_FRAME_SIZE - RTLOG_HEADER_SIZE);
    // Binary headers one after the other, each announcing a frame that ends past the input.
    Bytes headers;
    for (uint32_t i = 0; i < 4096; ++i) {
        const Bytes h = GLogHeader(1, MAX_FRAME_SIZE - GLOG_HEADER_SIZE - i * 16);
        headers.insert(headers.end(), h.begin(), h.end());
    }
    struct Case {
        const char* what;
        Bytes input;
    } cases[] = {
        {"plain junk (the reference)", Input({}, {'x'})},
        {"binary header for 16 MiB, then sync pairs", Input(announcing, pairs)},
        {"binary header for 16 MiB, then 'R' bytes", Input(announcing, {'R'})},
        {"binary header for 16 MiB, then magics",
         Input(announcing, Bytes(RTLOG_MAGIC_V1, RTLOG_MAGIC_V1 + 8))},
        // What holding the bytes costs with nothing to look at: the floor of every case after a binary
        // header.
        {"binary header for 16 MiB, then plain junk", Input(announcing, {'x'})},
        {"RTLOG header for 16 MiB, then sync pairs", Input(rtlog, pairs)},
        {"binary headers, each for a frame ending past it", Input({}, headers)},
        {"binary header for 16 MiB, then sync bytes alone", Input(announcing, {GLOG_SYNC_FIRST})},
        {"binary header for 16 MiB, then \"RT\" pairs", Input(announcing, {'R', 'T'})},
        {"binary header for 16 MiB, then \"RTLOG\", 0", Input(announcing, {'R', 'T', 'L', 'O', 'G', 0})},
        // Every third byte begins a binary header within bounds that ends past what has arrived.
        {"sync pair, 0: a header in bounds every 3 bytes", Input({}, {GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 0})},
    };
    std::printf("16 MiB of input through the next-frame operation after every piece (best of 3):\n");
    for (uint32_t piece : {65536u, 1460u, 100u}) {
        double reference = 0;
        for (const Case& c : cases) {
            const double s = FeedSeconds(c.input, piece);
            if (reference == 0)
                reference = s;
            std::printf("  %5u-byte pieces  %-52s %8.1f ms  %5.2fx junk\n", piece, c.what, s * 1e3,
                        s / reference);
        }
    }
}

// N binary frames of one record in one read, handled one after the other as the receive loop does.
void Consumption() {
    const Bytes frame = GLogFrameOfRecords(1, {GLogRecordFields{}});
    std::printf("one read of N frames of one record (%zu bytes each), handled frame by frame (best of 20):\n",
                frame.size());
    for (int n : {10, 100, 1000}) {
        Bytes read;
        for (int i = 0; i < n; ++i) read.insert(read.end(), frame.begin(), frame.end());
        CountingNotify notify;
        CQZRealtimeLogComm comm(&notify);
        CRecvBuffer buffer;
        buffer.Init(65536);
        CFrameBuffer reply;
        constexpr int ROUNDS = 200;
        const double s = BestSeconds(20, [&] {
            for (int round = 0; round < ROUNDS; ++round) {
                buffer.Append(read.data(), uint32_t(read.size()));
                while (comm.ProcessNextFrame(0x0A01A8C0, 4370, &buffer, reply, 64) == 1) {
                }
            }
        });
        // What moving the rest to the front after every frame alone costs.
        Bytes block(read);
        volatile uint8_t sink = 0;
        const double moves = BestSeconds(20, [&] {
            for (int round = 0; round < ROUNDS; ++round) {
                std::memcpy(block.data(), read.data(), read.size());
                for (size_t rest = read.size(); rest > frame.size(); rest -= frame.size())
                    std::memmove(block.data(), block.data() + frame.size(), rest - frame.size());
                sink = block[0];
            }
        });
        (void)sink;
        std::printf(
            "  N = %4d  %7.1f ns per frame; moving the rest after each frame alone: %7.1f ns per frame\n", n,
            s / (ROUNDS * n) * 1e9, moves / (ROUNDS * n) * 1e9);
    }
}

}  // namespace

int main() {
    Scans();
    Consumption();
    return 0;
}

// The benchmark's side of the operating system: load-generating devices, a plain poll() loop as the
// reference the pump is measured against, and the resident-memory reading. Kept apart from the code
// that uses the platform's socket names, which POSIX's headers would clash with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace benchref {

// `count` devices connected to 127.0.0.1:port, streaming `block` over and over from a few threads.
class DeviceSet {
  public:
    DeviceSet();
    ~DeviceSet();
    bool Connect(int port, int count);
    // Each device sends `block` once.
    bool SendOnce(const std::vector<uint8_t>& block);
    void StartStreaming(const std::vector<uint8_t>& block, int threads);
    void StopStreaming();
    void Close();

  private:
    struct State;
    std::unique_ptr<State> state;
};

struct ReadRate {
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t reads = 0;
};

// A listener, `connections` devices streaming `block`, and a poll() loop that reads every ready socket
// (one receive of up to 64 KiB each per round) for `seconds`.
ReadRate RunPlainPollLoop(int connections, const std::vector<uint8_t>& block, int feederThreads,
                          double seconds);

size_t ResidentBytes();

}  // namespace benchref

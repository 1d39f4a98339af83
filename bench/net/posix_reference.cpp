/*
 * Generates socket load from inside the benchmark's own process and measures a bare poll() loop
 * under it. DeviceSet opens blocking client sockets, then StartStreaming makes them non-blocking
 * and shares them out among feeder threads that send one block in a circle. RunPlainPollLoop puts
 * its own listener in front of such a set and counts what it receives. The feeders read the
 * descriptor list without a lock, so it must not change between StartStreaming and StopStreaming.
 * The block must also live that long, as the threads hold only a reference to it.
 */
#include "posix_reference.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace benchref {

struct DeviceSet::State {
    std::vector<int> fds;
    std::vector<std::thread> feeders;
    std::atomic<bool> stop{false};
};

// Defined here, like the destructor, because the unique_ptr needs the complete State, which the
// header only declares.
DeviceSet::DeviceSet() : state(std::make_unique<State>()) {}
DeviceSet::~DeviceSet() {
    Close();
}

// Can finish before the other side calls accept, since the kernel completes connections into the
// listen backlog. After a failure the sockets opened earlier stay in the list until Close.
bool DeviceSet::Connect(int port, int count) {
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return false;
        }
        state->fds.push_back(fd);
    }
    return true;
}

bool DeviceSet::SendOnce(const std::vector<uint8_t>& block) {
    for (int fd : state->fds) {
        // A short send counts as failure too, so true means that the kernel took the whole block
        // for each device.
        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) != ssize_t(block.size()))
            return false;
    }
    return true;
}

void DeviceSet::StartStreaming(const std::vector<uint8_t>& block, int threads) {
    state->stop = false;
    // Non-blocking, so that one device with a full send buffer cannot hold up the others of its
    // thread.
    for (int fd : state->fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int t = 0; t < threads; ++t) {
        state->feeders.emplace_back([this, &block, t, threads] {
            std::vector<pollfd> mine;
            std::vector<size_t> offsets;
            // Deals the sockets out in turn: with 62 devices and 4 threads, thread 0 takes 0, 4,
            // ... 60 (16 sockets) and thread 3 takes 3, 7, ... 59 (15).
            for (size_t i = size_t(t); i < state->fds.size(); i += size_t(threads)) {
                mine.push_back({state->fds[i], POLLOUT, 0});
                offsets.push_back(0);
            }
            while (!state->stop) {
                // The time-out lets the thread see the stop flag even when no socket can take more
                // data.
                if (::poll(mine.data(), mine.size(), 20) <= 0)
                    continue;
                for (size_t i = 0; i < mine.size(); ++i) {
                    if ((mine[i].revents & POLLOUT) == 0)
                        continue;
                    // Whole frames in order: resume where the last partial send stopped.
                    const ssize_t n = ::send(mine[i].fd, block.data() + offsets[i], block.size() - offsets[i],
                                             MSG_NOSIGNAL);
                    // At offset 16,000 of a 16,616-byte block, sending 400 bytes moves to 16,400,
                    // while sending the last 616 wraps to 0. A failed send leaves the offset
                    // alone.
                    if (n > 0)
                        offsets[i] = (offsets[i] + size_t(n)) % block.size();
                }
            }
        });
    }
}

// Harmless without feeders: after the first call the list is empty and there is nothing to join.
void DeviceSet::StopStreaming() {
    state->stop = true;
    for (auto& t : state->feeders) t.join();
    state->feeders.clear();
}

void DeviceSet::Close() {
    if (!state)
        return;
    // Joined before the descriptors are closed; a feeder could otherwise send on a number that the
    // system has already given to another socket.
    StopStreaming();
    for (int fd : state->fds) ::close(fd);
    state->fds.clear();
}

ReadRate RunPlainPollLoop(int connections, const std::vector<uint8_t>& block, int feederThreads,
                          double seconds) {
    ReadRate rate;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof name;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
        std::fprintf(stderr, "plain loop: cannot listen\n");
        return rate;
    }
    DeviceSet devices;
    // Every connect is made before the first accept, on this same thread, so the connections have
    // to fit in the listen backlog of 64.
    if (!devices.Connect(ntohs(name.sin_port), connections)) {
        std::fprintf(stderr, "plain loop: cannot connect\n");
        return rate;
    }
    std::vector<pollfd> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = ::accept(listener, nullptr, nullptr);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds.push_back({fd, POLLIN, 0});
    }
    std::vector<uint8_t> scratch(65536);
    devices.StartStreaming(block, feederThreads);
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        for (pollfd& p : fds) {
            if ((p.revents & POLLIN) == 0)
                continue;
            const ssize_t n = ::recv(p.fd, scratch.data(), scratch.size(), 0);
            if (n > 0) {
                rate.bytes += uint64_t(n);
                rate.reads++;
            }
        }
    }
    rate.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    devices.Close();
    for (pollfd& p : fds) ::close(p.fd);
    ::close(listener);
    return rate;
}

// The second number in statm is the resident size in pages: 2,500 pages of 4,096 bytes give
// 10,240,000 bytes. Answers 0 when the file cannot be read.
size_t ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return size_t(resident) * size_t(::sysconf(_SC_PAGESIZE));
}

}  // namespace benchref

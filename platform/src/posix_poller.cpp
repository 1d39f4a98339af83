// The poller of posix_socket.h on epoll, one-shot and level-triggered.
#include "posix_socket.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Wraps an epoll instance in which each descriptor carries a key of the caller's: arming stores
// the key, and waiting hands back keys, not descriptors. A reported descriptor stays registered
// but disabled, so it is armed again with `added` true.
int PosixPollerOpen(int* poller) {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return errno;
    *poller = fd;
    return 0;
}

// `added` must match the registration: EPOLL_CTL_ADD fails with EEXIST on a registered descriptor,
// EPOLL_CTL_MOD with ENOENT on an unregistered one.
int PosixPollerArm(int poller, int fd, uint64_t key, unsigned interest, bool added) {
    epoll_event event{};
    event.events = EPOLLONESHOT;
    if (interest & kPollRead)
        event.events |= EPOLLIN;
    if (interest & kPollWrite)
        event.events |= EPOLLOUT;
    if (interest & kPollReadHangup)
        event.events |= EPOLLRDHUP;
    event.data.u64 = key;
    return ::epoll_ctl(poller, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) < 0 ? errno : 0;
}

int PosixPollerRemove(int poller, int fd) {
    return ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr) < 0 ? errno : 0;
}

int PosixPollerWait(int poller, uint64_t* keys, int capacity, int* count) {
    constexpr int kBatch = 64;
    epoll_event events[kBatch];
    const int n = ::epoll_wait(poller, events, capacity < kBatch ? capacity : kBatch, -1);
    if (n < 0) {
        *count = 0;
        return errno;
    }
    for (int i = 0; i < n; ++i) keys[i] = events[i].data.u64;
    *count = n;
    return 0;
}

}  // namespace platform

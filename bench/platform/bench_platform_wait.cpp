// Figures of the wait machinery: testing 64 handles with a zero time-out (as the server's pump does on every
// call) and the time from SetEvent on one thread to the return of a wait on another.
#include <platform/kernel.h>
#include <platform/winsock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The count sets the unit: rounds give the time per round, rounds times 64 the time per handle.
double NanosecondsPer(Clock::duration elapsed, long count) {
    return std::chrono::duration<double, std::nano>(elapsed).count() / double(count);
}

// 63 idle connections with their network events selected, plus a waitable timer: the pump's full wait set.
struct WaitSet {
    // Holds the listener and both ends of each connection, while handles holds the timer and one
    // event for each accepted end: 1 + 63 = 64.
    std::vector<SOCKET> sockets;
    std::vector<WSAEVENT> handles;

    bool Build() {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_addr.S_un.S_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 || listen(listener, 64) != 0)
            return false;
        int length = sizeof name;
        getsockname(listener, reinterpret_cast<sockaddr*>(&name), &length);
        sockets.push_back(listener);
        // The timer is never set, so it stays unsignalled and only adds its share to the cost of a
        // wait.
        handles.push_back(CreateWaitableTimerA(nullptr, FALSE, nullptr));
        for (int i = 0; i < 63; ++i) {
            SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            // Each connect is followed by its accept, so the backlog never has to hold more than
            // one of these connections.
            if (connect(client, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0)
                return false;
            SOCKET server = accept(listener, nullptr, nullptr);
            if (server == INVALID_SOCKET)
                return false;
            WSAEVENT event = WSACreateEvent();
            WSAEventSelect(server, event, FD_ALL_EVENTS);
            WSANETWORKEVENTS ignored;
            // Reading the events also resets the event object; left signalled, it would end the
            // waits early and spoil the idle case.
            WSAEnumNetworkEvents(server, event, &ignored);  // the FD_WRITE of the new connection
            sockets.push_back(client);
            sockets.push_back(server);
            handles.push_back(event);
        }
        return true;
    }

    ~WaitSet() {
        for (SOCKET s : sockets) closesocket(s);
        for (WSAEVENT h : handles) CloseHandle(h);
    }
};

// Times the same idle set in two ways: a call for each handle, then one call for all. Nothing
// should be signalled, and a (!) in the output marks a run where something was.
void ZeroTimeoutPoll(const WaitSet& set) {
    constexpr long kRounds = 200000;
    long signalled = 0;
    const auto begin = Clock::now();
    for (long r = 0; r < kRounds; ++r) {
        for (HANDLE h : set.handles) signalled += WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    }
    const auto elapsed = Clock::now() - begin;
    std::printf(
        "zero time-out test of 64 handles, one WaitForSingleObject each: %8.0f ns per round (%.1f ns per "
        "handle)%s\n",
        NanosecondsPer(elapsed, kRounds), NanosecondsPer(elapsed, kRounds * 64), signalled ? " (!)" : "");

    const auto begin2 = Clock::now();
    for (long r = 0; r < kRounds; ++r) {
        // 64 handles is the most that one such call accepts. Any result other than a time-out is
        // counted, a failed call included.
        signalled += WSAWaitForMultipleEvents(DWORD(set.handles.size()), set.handles.data(), FALSE, 0,
                                              FALSE) != WSA_WAIT_TIMEOUT;
    }
    const auto elapsed2 = Clock::now() - begin2;
    std::printf("zero time-out WSAWaitForMultipleEvents over 64 handles:           %8.0f ns per call%s\n",
                NanosecondsPer(elapsed2, kRounds), signalled ? " (!)" : "");
}

// Two threads pass a signal back and forth, and each sample covers the full round trip, so both
// clock readings come from the same thread. The events are auto-reset: each wait uses up one
// signal, and no round can pass on the signal of the round before.
void WakeLatency() {
    constexpr int kRounds = 20000;
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            WaitForSingleObject(ping, INFINITE);
            SetEvent(pong);
        }
    });
    std::vector<double> samples;
    samples.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const auto begin = Clock::now();
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    // The partner runs the same number of rounds and so ends by itself. The events are closed only
    // after the join, when no thread can still be using them.
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
    std::sort(samples.begin(), samples.end());
    // With 20,000 sorted samples these are elements 10,000 and 19,800.
    std::printf("SetEvent to another thread and back (two wakes): median %.1f us, 99th percentile %.1f us\n",
                samples[samples.size() / 2], samples[samples.size() * 99 / 100]);
}

}  // namespace

int main() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 0), &data) != 0)
        return 1;
    {
        // The inner block destroys the set before the wake measurement and, above all, before
        // WSACleanup, while its sockets can still be closed properly.
        WaitSet set;
        if (!set.Build()) {
            std::printf("could not build the wait set: %d\n", WSAGetLastError());
            return 1;
        }
        ZeroTimeoutPoll(set);
    }
    WakeLatency();
    WSACleanup();
    return 0;
}

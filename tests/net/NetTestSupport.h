// Loopback peers and pump drivers for the connection server's tests.
#pragma once

#include <net/TcpEventServer.h>
#include <platform/kernel.h>
#include <platform/winsock.h>

#include "LoopbackClient.h"
#include "PlatformUnderTest.h"
#include "WinsockTestSupport.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace nettest {

using ::LocalPort;
using ::WinsockSession;

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

inline ULONG Loopback() {
    return inet_addr("127.0.0.1");
}

inline DWORD ListeningPort(const CTcpEventServer& server) {
    return server.Count() == 0 ? 0 : LocalPort(server.Table().slots[0].sock);
}

// A device on the far side of the loopback.
using TestClient = ::LoopbackClient;

// One call of the pump, with every output.
struct PumpReport {
    DWORD result = 0;
    DWORD events = 0;
    ULONG peerAddress = 0;
    DWORD peerPort = 0;
    SOCKET sock = 0;
    CRecvBuffer* recvBuffer = nullptr;
    DWORD bytesReceived = 0;
    DWORD bytesFlushed = 0;
};

inline PumpReport Pump(CTcpEventServer& server) {
    PumpReport r;
    // Garbage first, so that a missing zeroing shows.
    r.events = r.peerPort = r.bytesReceived = r.bytesFlushed = 0xCDCDCDCD;
    r.peerAddress = 0xCDCDCDCD;
    r.sock = 0xCDCD;
    r.recvBuffer = reinterpret_cast<CRecvBuffer*>(uintptr_t(0xCDCD));
    r.result = server.ProcessEvents(&r.events, &r.peerAddress, &r.peerPort, &r.sock, &r.recvBuffer,
                                    &r.bytesReceived, &r.bytesFlushed);
    return r;
}

// Calls the pump until `done` holds for a report; false at the deadline. Every report goes to `seen`.
inline bool PumpUntil(CTcpEventServer& server, const std::function<bool(const PumpReport&)>& done,
                      PumpReport* last = nullptr, std::vector<PumpReport>* seen = nullptr) {
    const auto until = Clock::now() + kDeadline;
    while (Clock::now() <= until) {
        const PumpReport r = Pump(server);
        if (seen != nullptr)
            seen->push_back(r);
        if (last != nullptr)
            *last = r;
        if (done(r))
            return true;
    }
    return false;
}

// Whether `result` is what the pump reports for a connection that the peer reset: WSAECONNRESET, the
// error of its FD_CLOSE. Wine records the reset as an orderly close, so 0 there.
inline bool IsResetResult(DWORD result) {
    return result == WSAECONNRESET || (platformtest::RunningUnderWine() && result == 0);
}

inline bool AllZero(const PumpReport& r) {
    return r.events == 0 && r.peerAddress == 0 && r.peerPort == 0 && r.sock == 0 && r.recvBuffer == nullptr &&
           r.bytesReceived == 0 && r.bytesFlushed == 0;
}

// Connects `client` and pumps until the server has accepted it; the server's socket, or 0.
inline SOCKET ConnectAndAccept(CTcpEventServer& server, TestClient& client) {
    if (!client.Connect(ListeningPort(server)))
        return 0;
    const DWORD port = client.Port();
    PumpReport r;
    if (!PumpUntil(
            server,
            [&](const PumpReport& p) {
                return (p.events & FD_ACCEPT) != 0 && p.result == 0 && p.peerPort == port;
            },
            &r))
        return 0;
    return r.sock;
}

// Bytes whose value tells their position, so that loss, duplication and reordering show.
inline std::vector<BYTE> Pattern(size_t n, size_t start = 0) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = BYTE((start + i) * 131 + ((start + i) >> 8));
    return v;
}

inline std::vector<BYTE> Contents(const CRecvBuffer* b) {
    if (b == nullptr)
        return {};
    return std::vector<BYTE>(b->Data(), b->Data() + b->Size());
}

// Takes the server's connection reports and says whether one of `kind` for the loopback peer on `port`
// (with `reason`, for a removal) is among them.
inline bool Reported(CTcpEventServer& server, ConnectionReportKind kind, DWORD port,
                     RemoveReason reason = RemoveReason::Reset) {
    ConnectionReport reports[64];
    bool found = false;
    for (DWORD n; (n = server.TakeConnectionReports(reports, 64)) != 0;)
        for (DWORD k = 0; k < n; ++k)
            found |= reports[k].kind == kind && reports[k].peerPort == port &&
                     reports[k].peerAddress == Loopback() &&
                     (kind != ConnectionReportKind::Disconnected || reports[k].reason == reason);
    return found;
}

}  // namespace nettest

// Loopback peers and pump drivers for the connection server's tests.
#pragma once

#include <net/TcpEventServer.h>
#include <platform/kernel.h>
#include <platform/winsock.h>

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

// A device: a plain socket on the far side of the loopback, non-blocking once connected so that every
// wait on it has a deadline.
class TestClient {
  public:
    TestClient() = default;
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connect(DWORD port) {
        Close();
        sock = socket(AF_INET, SOCK_STREAM, 0);
        if (sock == INVALID_SOCKET)
            return false;
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_port = htons(u_short(port));
        name.sin_addr.S_un.S_addr = Loopback();
        if (connect(sock, reinterpret_cast<const sockaddr*>(&name), sizeof name) == SOCKET_ERROR)
            return false;
        ULONG nonBlocking = 1;
        return ioctlsocket(sock, FIONBIO, &nonBlocking) == 0;
    }

    DWORD Port() const { return LocalPort(sock); }

    // Sends every byte before the deadline; false on an error or time-out.
    bool Send(const void* bytes, size_t n) {
        const auto until = Clock::now() + kDeadline;
        const char* p = static_cast<const char*>(bytes);
        while (n != 0) {
            const int sent = send(sock, p, int(n), 0);
            if (sent == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK || Clock::now() > until)
                    return false;
                Sleep(1);
                continue;
            }
            p += sent;
            n -= size_t(sent);
        }
        return true;
    }
    bool Send(const std::vector<BYTE>& bytes) { return Send(bytes.data(), bytes.size()); }

    // Reads until `n` bytes have come, the peer has closed, or the deadline has passed.
    std::vector<BYTE> Receive(size_t n, std::chrono::milliseconds within = kDeadline) {
        std::vector<BYTE> got;
        const auto until = Clock::now() + within;
        char chunk[65536];
        while (got.size() < n && Clock::now() <= until) {
            const size_t want = std::min(sizeof chunk, n - got.size());
            const int r = recv(sock, chunk, int(want), 0);
            if (r > 0) {
                got.insert(got.end(), chunk, chunk + r);
            } else if (r == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
                break;
            } else {
                Sleep(1);
            }
        }
        return got;
    }

    // How the connection ended, as seen from here: 0 for an orderly close, the error of a reset or abort,
    // or -1 when it is still open at the deadline. Bytes still arriving are read and dropped.
    int WaitForEnd(std::chrono::milliseconds within = kDeadline) {
        const auto until = Clock::now() + within;
        char chunk[65536];
        while (Clock::now() <= until) {
            const int r = recv(sock, chunk, sizeof chunk, 0);
            if (r == 0)
                return 0;
            if (r == SOCKET_ERROR) {
                const int error = WSAGetLastError();
                if (error != WSAEWOULDBLOCK)
                    return error;
                Sleep(1);
            }
        }
        return -1;
    }

    // Ends the connection with a reset instead of an orderly close.
    void Reset() {
        linger hard{1, 0};
        setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
        Close();
    }

    void Close() {
        if (sock != INVALID_SOCKET)
            closesocket(sock);
        sock = INVALID_SOCKET;
    }

    SOCKET sock = INVALID_SOCKET;
};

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

// A device on the far side of the loopback for the tests of every layer above the platform: a plain
// socket, non-blocking once connected, so that every wait on it has a deadline. Written against the
// Windows API alone.
#pragma once

#include <platform/kernel.h>
#include <platform/winsock.h>

#include "WinsockTestSupport.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

class LoopbackClient {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDeadline{30000};

    // `idle` is what a wait does between two tries: by default it sleeps a millisecond; a test whose
    // thread must go on handling messages meanwhile (the control's UI thread) handles them there.
    explicit LoopbackClient(std::function<void()> idle = [] { Sleep(1); }) : m_idle(std::move(idle)) {}
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // receiveBuffer: SO_RCVBUF before connecting (0 leaves the default).
    bool Connect(DWORD port, int receiveBuffer = 0) {
        Close();
        sock = socket(AF_INET, SOCK_STREAM, 0);
        if (sock == INVALID_SOCKET)
            return false;
        if (receiveBuffer != 0)
            setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                       sizeof receiveBuffer);
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_port = htons(u_short(port));
        name.sin_addr.S_un.S_addr = inet_addr("127.0.0.1");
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
            const int sent = send(sock, p, int(std::min<size_t>(n, 1 << 20)), 0);
            if (sent == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK || Clock::now() > until)
                    return false;
                m_idle();
                continue;
            }
            p += sent;
            n -= size_t(sent);
        }
        return true;
    }
    bool Send(const std::vector<BYTE>& bytes) { return Send(bytes.data(), bytes.size()); }

    // Reads what has come so far into `received`; false once the connection has ended.
    bool Poll() {
        char chunk[65536];
        while (!ended) {
            const int r = recv(sock, chunk, sizeof chunk, 0);
            if (r > 0) {
                received.insert(received.end(), chunk, chunk + r);
                continue;
            }
            if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
                return true;
            End(r == 0 ? 0 : WSAGetLastError());
        }
        return false;
    }

    // The next `n` bytes of the stream (fewer when it ends or the deadline passes). It reads no further
    // than it must, so that what the test does not take stays in the socket's buffers.
    std::vector<BYTE> Receive(size_t n, std::chrono::milliseconds within = kDeadline) {
        const auto until = Clock::now() + within;
        char chunk[65536];
        while (received.size() < n && !ended) {
            const int r = recv(sock, chunk, int(std::min(sizeof chunk, n - received.size())), 0);
            if (r > 0) {
                received.insert(received.end(), chunk, chunk + r);
            } else if (r == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
                End(r == 0 ? 0 : WSAGetLastError());
            } else if (Clock::now() > until) {
                break;
            } else {
                m_idle();
            }
        }
        const size_t k = std::min(n, received.size());
        std::vector<BYTE> got(received.begin(), received.begin() + long(k));
        received.erase(received.begin(), received.begin() + long(k));
        return got;
    }

    // How the connection ended, as seen from here: 0 for an orderly close, the error of a reset or abort,
    // or -1 when it is still open at the deadline. Bytes still arriving are kept in `received`.
    int WaitForEnd(std::chrono::milliseconds within = kDeadline) {
        const auto until = Clock::now() + within;
        while (Poll()) {
            if (Clock::now() > until)
                return -1;
            m_idle();
        }
        return endError;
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
    std::vector<BYTE> received;  // read from the stream, not yet handed out
    bool ended = false;
    int endError = 0;  // once ended: 0 for an orderly close, else the error

  private:
    void End(int error) {
        ended = true;
        endError = error;
    }

    std::function<void()> m_idle;
};

// Windows Sockets helpers shared by the socket tests of several layers.
#pragma once

#include <platform/winsock.h>

#include <chrono>
#include <random>

// Windows Sockets started for the life of a test.
class WinsockSession {
  public:
    WinsockSession() {
        WSADATA data;
        started = WSAStartup(0x0002, &data) == 0;
    }
    ~WinsockSession() {
        if (started)
            WSACleanup();
    }
    bool started = false;
};

// The local port of a bound socket, or 0.
inline DWORD LocalPort(SOCKET s) {
    sockaddr_in name{};
    int length = sizeof name;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&name), &length) == SOCKET_ERROR)
        return 0;
    return ntohs(name.sin_port);
}

// A port that nothing listens on at the moment. It is picked below the ports that Linux and Windows hand
// out by themselves (from 32768 and 49152 by default): a port of theirs could be taken, between the pick and
// its use, as the local port of a connection that another test opens meanwhile.
inline DWORD FreePort() {
    thread_local std::mt19937 random{std::random_device{}() ^
                                     unsigned(std::chrono::steady_clock::now().time_since_epoch().count())};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const DWORD candidate = std::uniform_int_distribution<DWORD>(10000, 32767)(random);
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET)
            return 0;
        sockaddr_in name{};
        name.sin_family = AF_INET;
        name.sin_port = htons(u_short(candidate));
        const bool free = bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0;
        closesocket(s);
        if (free)
            return candidate;
    }
    return 0;
}

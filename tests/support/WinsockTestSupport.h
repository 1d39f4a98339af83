// Windows Sockets helpers shared by the socket tests of several layers.
#pragma once

#include <platform/winsock.h>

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

// A port that nothing listens on at the moment.
inline DWORD FreePort() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return 0;
    sockaddr_in name{};
    name.sin_family = AF_INET;
    DWORD port = 0;
    if (bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0)
        port = LocalPort(s);
    closesocket(s);
    return port;
}

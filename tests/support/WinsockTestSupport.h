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

// --http ADDR:PORT: /devices, /metrics and a status page, served on threads of their own from copies of
// the site's status, so that a client never holds up the UI thread.
#pragma once

#include <host/SiteStatus.h>

#include <memory>
#include <string>

// Whether this build serves --http (cpp-httplib was found).
bool HaveStatusHttpServer();

// "127.0.0.1:8080" into its address and port (0 to 65535; 0 lets the system choose). Empty, or what is
// wrong with it.
std::string ParseHttpAddress(const std::string& text, std::string& address, int& port);

class CStatusHttpServer {
  public:
    explicit CStatusHttpServer(const CSiteStatus& status);
    ~CStatusHttpServer();
    CStatusHttpServer(const CStatusHttpServer&) = delete;
    CStatusHttpServer& operator=(const CStatusHttpServer&) = delete;

    // Binds the address and starts serving. 0 and the port bound, or non-zero with the message.
    int Start(const std::string& address, int port, int& boundPort, std::string& error);
    // Stops taking connections.
    void BeginStop();
    // Stops serving and waits up to milliseconds for the server's threads. False when a client's connection
    // still holds one: the server must then be left to the end of the process. The destructor waits.
    bool Stop(unsigned milliseconds);

  private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

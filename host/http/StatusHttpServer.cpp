/*
 * Serves the site status over HTTP, building each answer from the shared CSiteStatus when the
 * request comes. Start binds on the caller's thread, so a port in use is reported at once, then
 * listens on a thread of its own. BeginStop asks that thread to end and Stop waits a limited time
 * for it. After Stop answers false the object must be left alive, as the destructor joins without
 * a limit.
 */
#include <host/StatusHttpServer.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

bool HaveStatusHttpServer() {
    return true;
}

struct CStatusHttpServer::CImpl {
    explicit CImpl(const CSiteStatus& siteStatus) : status(siteStatus) {}
    const CSiteStatus& status;
    httplib::Server server;
    std::thread thread;
    // Set by the thread once listening has returned, so that Stop can wait with a deadline, which
    // join does not offer.
    std::atomic<bool> bListenEnded{false};
};

CStatusHttpServer::CStatusHttpServer(const CSiteStatus& status) : m_pImpl(std::make_unique<CImpl>(status)) {}

CStatusHttpServer::~CStatusHttpServer() {
    BeginStop();
    if (m_pImpl->thread.joinable())
        m_pImpl->thread.join();
}

int CStatusHttpServer::Start(const std::string& address, int port, int& boundPort, std::string& error) {
    httplib::Server& server = m_pImpl->server;
    const CSiteStatus& status = m_pImpl->status;
    server.Get("/", [&status](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(status.StatusPage(), "text/html; charset=utf-8");
    });
    server.Get("/devices", [&status](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(status.DevicesJson(), "application/json");
    });
    server.Get("/metrics", [&status](const httplib::Request&, httplib::Response& response) {
        response.set_content(status.MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
    });
    // With port 0 the system chooses and bind_to_any_port answers the port; bind_to_port answers
    // only success, so 8080 gives 8080 or -1.
    boundPort =
        port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
    if (boundPort <= 0) {
        error = "--http: cannot listen on " + address + ":" + std::to_string(port) +
                " (the port is in use, or the address is not this machine's)";
        return 1;
    }
    std::atomic<bool>& ended = m_pImpl->bListenEnded;
    m_pImpl->thread = std::thread([&server, &ended] {
        server.listen_after_bind();
        ended = true;
    });
    return 0;
}

void CStatusHttpServer::BeginStop() {
    // Nothing to stop when Start did not succeed or Stop has already joined, so repeated calls do
    // no harm.
    if (!m_pImpl->thread.joinable())
        return;
    // A stop before the server runs would be lost, and the thread would serve on.
    while (!m_pImpl->server.is_running() && !m_pImpl->bListenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above also ends on bListenEnded: if listening failed by itself, is_running would
    // stay false and the loop would not end.
    m_pImpl->server.stop();
}

bool CStatusHttpServer::Stop(unsigned milliseconds) {
    BeginStop();
    if (!m_pImpl->thread.joinable())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!m_pImpl->bListenEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!m_pImpl->bListenEnded)
        return false;  // a client's connection holds a server thread: left to the end of the process
    m_pImpl->thread.join();
    return true;
}

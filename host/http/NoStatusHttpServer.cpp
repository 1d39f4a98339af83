// A build without cpp-httplib: --http is refused at the start.
#include <host/StatusHttpServer.h>

bool HaveStatusHttpServer() {
    return false;
}

struct CStatusHttpServer::CImpl {};

CStatusHttpServer::CStatusHttpServer(const CSiteStatus&) {}

CStatusHttpServer::~CStatusHttpServer() = default;

int CStatusHttpServer::Start(const std::string&, int, int& boundPort, std::string& error) {
    // No port is bound, and the nonzero result makes RunNetwork release its controls and fail with
    // this text.
    boundPort = -1;
    error = "--http: this build has no status server (cpp-httplib was not found)";
    return 1;
}

void CStatusHttpServer::BeginStop() {}

bool CStatusHttpServer::Stop(unsigned) {
    // No thread was ever started, so the caller may destroy the object.
    return true;
}

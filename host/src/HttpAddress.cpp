/*
 * Splits the text at its last colon and checks both halves by hand, returning an empty string on
 * success and the message otherwise.
 */
#include <host/StatusHttpServer.h>

#include <cstdlib>

std::string ParseHttpAddress(const std::string& text, std::string& address, int& port) {
    const size_t colon = text.rfind(':');
    const std::string wrong = text + " is not ADDRESS:PORT (an IPv4 address, a port 0 to 65535)";
    if (colon == std::string::npos)
        return wrong;
    address = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // Five digits at most keep atoi within int; 65536 to 99999 pass here and are refused at the
    // end.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return wrong;
    port = std::atoi(digits.c_str());
    int parts = 0;
    for (size_t at = 0; at <= address.size(); ++parts) {
        size_t dot = address.find('.', at);
        const std::string part = address.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(part.c_str()) > 255)
            return wrong;
        // After a trailing dot one more round sees an empty part, so "1.2.3." is refused.
        at = dot == std::string::npos ? address.size() + 1 : dot + 1;
    }
    return parts == 4 && port <= 65535 ? std::string() : wrong;
}

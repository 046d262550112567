// The checks every way into the host shares: the run's token (in a header, or in the address where a browser
// cannot add one; never in a cookie, which every loopback port would be sent) and who may ask.
#pragma once

#include <string>
#include <string_view>

namespace qv::headless {

inline constexpr const char* kTokenHeader = "X-Quelvorin-Token";
// The whole answer to a connection refused because every thread serves another; the connection then closes.
inline constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
    "Connection: close\r\n\r\nbusy\n";

// Compares in time that does not depend on where the texts differ.
bool SameSecret(std::string_view given, std::string_view expected);
// Whether `host` (a Host header) names this loopback port: 127.0.0.1:PORT or localhost:PORT.
bool NamesLoopbackPort(std::string_view host, int port);
// Whether `origin` is the host's own page: http://127.0.0.1:PORT or http://localhost:PORT.
bool IsPageOrigin(std::string_view origin, int page_port);

}  // namespace qv::headless

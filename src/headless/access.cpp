/*
 * Compares the token and picks apart the headers that tell where a request comes from, working on
 * the texts alone.
 */
#include "headless/access.h"

namespace qv::headless {

bool SameSecret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  // Each differing bit stays set in `difference`, and the loop runs to the end wherever the first
  // difference lies.
  for (std::size_t i = 0; i < given.size(); ++i) difference |= given[i] ^ expected[i];
  return difference == 0;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  std::size_t position = 0;
  while (position < header.size()) {
    std::size_t end = header.find(';', position);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(position, end - position);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The length test keeps pair[name.size()] in range, and the '=' stops a longer cookie name
    // from matching.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    position = end + 1;
  }
  return "";
}

bool NamesLoopbackPort(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool IsPageOrigin(std::string_view origin, int page_port) {
  // An origin shorter than seven characters fails the first comparison, so substr(7) is not
  // reached.
  return origin.substr(0, 7) == "http://" && NamesLoopbackPort(origin.substr(7), page_port);
}

}  // namespace qv::headless

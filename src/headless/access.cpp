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

bool NamesLoopbackPort(std::string_view host, int port) {
  // Appended rather than a literal + a string: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
  const std::string suffix = std::string(":").append(std::to_string(port));
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool IsPageOrigin(std::string_view origin, int page_port) {
  // An origin shorter than seven characters fails the first comparison, so substr(7) is not
  // reached.
  return origin.substr(0, 7) == "http://" && NamesLoopbackPort(origin.substr(7), page_port);
}

}  // namespace qv::headless

/*
 * Fills a buffer with kernel randomness, then spells each byte as two hex digits.
 */
#include "platform/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qv {

std::string RandomHexToken(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    // May deliver fewer bytes than asked, so each pass continues after those already filled.
    const ssize_t got = ::getrandom(random.data() + filled, bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
    else if (errno != EINTR) std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bytes);
  for (unsigned char byte : random) {
    // High half first: 0x3f becomes "3f".
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0xf]);
  }
  return token;
}

}  // namespace qv

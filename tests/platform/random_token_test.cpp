// Tokens that guard the loopback host and the window's answer addresses.
#include "platform/random_token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qv {
namespace {

TEST(RandomHexToken, IsLowerCaseHexOfTwiceTheBytesAndNeverRepeats) {
  std::set<std::string> seen;
  for (std::size_t bytes : {1u, 24u, 32u, 300u}) {
    for (int i = 0; i < 50; ++i) {
      const std::string token = RandomHexToken(bytes);
      ASSERT_EQ(token.size(), 2 * bytes);
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
      if (bytes >= 24) {
        EXPECT_TRUE(seen.insert(token).second) << "a token came twice: " << token;
      }
    }
  }
  // Every hex digit shows up across many random bytes: no nibble is stuck.
  const std::string long_token = RandomHexToken(4096);
  EXPECT_EQ(std::set<char>(long_token.begin(), long_token.end()).size(), 16u);
}

}  // namespace
}  // namespace qv

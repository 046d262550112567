// The store of large answers both the window and the host's call socket keep for their page to fetch once.
#include "app/one_time_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Move-only, as the window's bytes are: the store must never copy an answer.
using Answer = std::unique_ptr<std::string>;

Answer Text(std::string text) { return std::make_unique<std::string>(std::move(text)); }

// Each keeper gives its own limit to the constructor, and the limit itself already counts as
// large. The same size can therefore fall on either side: 1048575 bytes is large for the
// 262144-byte window limit but not for the 1048576-byte call socket limit.
TEST(OneTimeAnswers, AnAnswerIsLargeFromItsKeepersThresholdOn) {
  struct Case {
    std::size_t smallest_kept;
    std::size_t bytes;
    bool large;
  };
  constexpr std::size_t kWindow = std::size_t{256} << 10, kCallSocket = std::size_t{1} << 20;
  for (const Case& c : std::vector<Case>{{kWindow, kWindow - 1, false},
                                         {kWindow, kWindow, true},
                                         {kWindow, kCallSocket - 1, true},
                                         {kCallSocket, kCallSocket - 1, false},
                                         {kCallSocket, kCallSocket, true},
                                         {kCallSocket, 0, false}}) {
    OneTimeAnswers<Answer> answers(c.smallest_kept);
    EXPECT_EQ(answers.IsLarge(c.bytes), c.large) << c.bytes << " bytes against " << c.smallest_kept;
  }
}

TEST(OneTimeAnswers, AKeptAnswerIsHandedOverOnceUnderItsOwnUnguessableToken) {
  OneTimeAnswers<Answer> answers(1);
  // Tokens are the only way back to an answer, so the test keeps both and later checks that taking
  // one leaves the other in place.
  const std::string first = answers.Keep(Text("first"));
  const std::string second = answers.Keep(Text("second"));
  for (const std::string& token : {first, second}) {
    // Each token byte is written as two lowercase hex digits, hence twice kTokenBytes characters.
    ASSERT_EQ(token.size(), 2 * OneTimeAnswers<Answer>::kTokenBytes);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  EXPECT_NE(first, second);

  // Looking does not take it.
  EXPECT_EQ(answers.Peek(first, [](const Answer& text) { return text->size(); }), std::optional<std::size_t>(5));
  EXPECT_TRUE(answers.Holds(first));
  // Take moves the answer out and removes its entry in one step, so Holds, Peek and a second Take
  // on the same token all come back empty afterwards.
  std::optional<Answer> taken = answers.Take(first);
  ASSERT_TRUE(taken);
  EXPECT_EQ(**taken, "first");
  EXPECT_FALSE(answers.Take(first)) << "taken once";
  EXPECT_FALSE(answers.Holds(first));
  EXPECT_FALSE(answers.Peek(first, [](const Answer&) { return 0; }));

  // The other is still there, under its own token only.
  std::optional<Answer> other = answers.Take(second);
  ASSERT_TRUE(other);
  EXPECT_EQ(**other, "second");
}

TEST(OneTimeAnswers, ATokenThatWasNeverGivenFindsNothing) {
  OneTimeAnswers<Answer> answers(1);
  const std::string token = answers.Keep(Text("kept"));
  std::string changed = token;
  // The replacement is picked to differ from the last digit: a '0' becomes '1', anything else
  // becomes '0'. The result keeps the right length and alphabet, so only a full comparison can
  // turn it down.
  changed.back() = changed.back() == '0' ? '1' : '0';
  for (const std::string& unknown : {std::string(), token.substr(0, token.size() - 1), token + "0", changed,
                                     std::string(token.size(), '0')}) {
    EXPECT_FALSE(answers.Holds(unknown)) << unknown;
    EXPECT_FALSE(answers.Take(unknown)) << unknown;
  }
  EXPECT_TRUE(answers.Take(token)) << "the answer stays for its own token";
}

TEST(OneTimeAnswers, AnswersAreForgottenWithTheirOwnerOrAllAtOnce) {
  OneTimeAnswers<Answer> answers(1);
  // Only the addresses matter as owner keys; the values are never read.
  int socket_a = 0, socket_b = 0;  // two owners, told apart by address
  const std::string a1 = answers.Keep(Text("a1"), &socket_a);
  const std::string a2 = answers.Keep(Text("a2"), &socket_a);
  const std::string b = answers.Keep(Text("b"), &socket_b);
  const std::string unowned = answers.Keep(Text("none"));

  answers.ForgetOwner(&socket_a);
  EXPECT_FALSE(answers.Holds(a1));
  EXPECT_FALSE(answers.Holds(a2));
  EXPECT_TRUE(answers.Holds(b));
  // An answer kept without an owner belongs to no socket, so only ForgetAll or its own Take
  // removes it.
  EXPECT_TRUE(answers.Holds(unowned));

  answers.ForgetAll();
  EXPECT_FALSE(answers.Holds(b));
  EXPECT_FALSE(answers.Holds(unowned));
  // Kept again after that, an answer is there as before.
  EXPECT_TRUE(answers.Take(answers.Keep(Text("later"), &socket_a)));
}

TEST(OneTimeAnswers, FetchesRacingForOneAnswerHandItToExactlyOne) {
  OneTimeAnswers<Answer> answers(1);
  constexpr int kAnswers = 200, kFetchers = 4;
  std::vector<std::string> tokens;
  // Every token is stored before the first thread starts, so the threads only read the vector and
  // need no lock for it.
  for (int i = 0; i < kAnswers; ++i) tokens.push_back(answers.Keep(Text(std::to_string(i))));
  std::atomic<int> handed{0};
  std::vector<std::thread> fetchers;
  for (int f = 0; f < kFetchers; ++f) {
    fetchers.emplace_back([&] {
      for (const std::string& token : tokens) {
        if (answers.Take(token)) ++handed;
      }
    });
  }
  for (std::thread& fetcher : fetchers) fetcher.join();
  // Four threads try 200 tokens each, 800 calls in all, and exactly 200 may succeed. A higher
  // count means an answer was handed out twice, a lower one that an answer was lost.
  EXPECT_EQ(handed.load(), kAnswers);
}

}  // namespace
}  // namespace qv

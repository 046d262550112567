// OneTimeAnswers: answers too large to go inside their reply, kept under an unguessable token until the
// caller fetches them. Each is handed over once: taken by its fetch, or forgotten with its owner (a call
// socket that closed) or with everything (a page that loaded again), whichever comes first. Its reply
// names the token instead of carrying the text.
//
// Both ways of calling the program keep one: the window for large answers its page module could not take,
// the host's call socket for large results. Where "large" starts is the keeper's (`smallest_kept`), and so
// is what an answer is (bytes the window serves, a JSON buffer).
//
// Threads: any; every operation takes the one lock.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/random_token.h"

namespace qv {

template <typename Answer>
class OneTimeAnswers {
 public:
  // The random bytes of a token, which is twice as many lower-case hex digits.
  static constexpr std::size_t kTokenBytes = 32;

  explicit OneTimeAnswers(std::size_t smallest_kept) : smallest_kept_(smallest_kept) {}
  OneTimeAnswers(const OneTimeAnswers&) = delete;
  OneTimeAnswers& operator=(const OneTimeAnswers&) = delete;

  // Whether an answer of `bytes` is large enough to go apart from its reply.
  bool IsLarge(std::size_t bytes) const { return bytes >= smallest_kept_; }

  // Keeps `answer` for `owner` (any tag, compared only; nullptr for none) and returns its new token.
  std::string Keep(Answer answer, const void* owner = nullptr) {
    std::string token = RandomHexToken(kTokenBytes);
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(token, Kept{owner, std::move(answer)});
    return token;
  }

  // The answer under `token`, handed over once; none when there is no such answer (any more).
  std::optional<Answer> Take(std::string_view token) {
    std::lock_guard lock(mutex_);
    auto found = kept_.find(token);
    if (found == kept_.end()) return std::nullopt;
    std::optional<Answer> answer(std::move(found->second.answer));
    kept_.erase(found);
    return answer;
  }

  // `look(answer)` for the answer under `token`, which stays kept; none when there is no such answer.
  template <typename Look>
  auto Peek(std::string_view token, Look look) -> std::optional<decltype(look(std::declval<const Answer&>()))> {
    std::lock_guard lock(mutex_);
    auto found = kept_.find(token);
    if (found == kept_.end()) return std::nullopt;
    return look(std::as_const(found->second.answer));
  }

  bool Holds(std::string_view token) {
    return Peek(token, [](const Answer&) { return true; }).has_value();
  }

  // Forgets every answer kept for `owner`.
  void ForgetOwner(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [owner](const auto& entry) { return entry.second.owner == owner; });
  }

  void ForgetAll() {
    std::lock_guard lock(mutex_);
    kept_.clear();
  }

 private:
  struct Kept {
    const void* owner;
    Answer answer;
  };

  const std::size_t smallest_kept_;
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace qv

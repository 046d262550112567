/*
 * Every candidate is compared before one is chosen, because a second match turns the pick into an
 * error. The result is an index into the caller's own list, so that list must keep its order until
 * the index is used.
 */
#include "run/names.h"

#include "platform/ascii.h"

namespace qv::run {
namespace {

// A catalogue can hold hundreds of data sources; an error lists enough of them to see the mistake.
constexpr std::size_t kListedAtMost = 30;

std::string Described(const Candidate& candidate) {
  std::string text = "\"" + candidate.name + "\"";
  if (!candidate.id.empty()) text += " (" + candidate.id + ")";
  return text;
}

std::string Listed(const std::vector<Candidate>& candidates, const std::vector<std::size_t>& which) {
  std::string text;
  for (std::size_t i = 0; i < which.size() && i < kListedAtMost; ++i) {
    if (i > 0) text += ", ";
    text += Described(candidates[which[i]]);
  }
  // With 45 candidates, 30 are described and " and 15 more" follows.
  if (which.size() > kListedAtMost) text += " and " + std::to_string(which.size() - kListedAtMost) + " more";
  return text;
}

}  // namespace

ErrorOr<std::size_t> PickByName(const std::vector<Candidate>& candidates, std::string_view wanted,
                                std::string_view kind) {
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    // Unlike the name, the identifier must match in letter case too. Candidates without one are
    // skipped here, and one that matches both ways still counts once.
    if (EqualsIgnoringAsciiCase(candidate.name, wanted) || (!candidate.id.empty() && candidate.id == wanted)) {
      matches.push_back(i);
    }
  }
  if (matches.size() == 1) return matches[0];
  const std::string named = std::string(kind) + " \"" + std::string(wanted) + "\"";
  if (matches.size() > 1) return Error{"more than one " + named + ": " + Listed(candidates, matches)};
  if (candidates.empty()) return Error{"no " + named + "; there is none at all"};
  std::vector<std::size_t> all(candidates.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return Error{"no " + named + "; there are " + Listed(candidates, all)};
}

}  // namespace qv::run

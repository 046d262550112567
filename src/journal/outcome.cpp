/*
 * Decides whether a sent row counts as a success. RuleOfRun picks one rule from a run's kind,
 * object and environment, and RowSucceeded applies it to each answer. Nothing is kept between
 * calls, so the result rests on the arguments alone.
 */
#include "journal/outcome.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "platform/ascii.h"
#include "records/journal_records.h"

namespace qv {

namespace {

// Plex writes "errors": [] beside a good answer: an empty list, like null, reports nothing.
bool Carries(const Json& answer, const char* key) {
  if (!answer.is_object()) return false;
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return false;
  // Only an empty array passes as nothing; an empty string, an empty object or false still counts
  // as carried.
  return !(it->is_array() && it->empty());
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// "ResultCode" of the outputs is the number 1 or a text that reads as 1 ("1", " 1.0 ").
bool ResultCodeIsOne(const Json& answer) {
  if (!answer.is_object()) return false;
  auto outputs = answer.find("outputs");
  if (outputs == answer.end() || !outputs->is_object()) return false;
  auto code = outputs->find("ResultCode");
  if (code == outputs->end()) return false;
  if (code->is_number()) return code->get<double>() == 1.0;
  if (!code->is_string()) return false;
  std::string_view text = Trimmed(code->get_ref<const std::string&>());
  if (text.empty()) return false;
  double value = 0;
  // from_chars stops at the first character it can't use, so "1x" yields 1 and only the end check
  // rejects it.
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  return failure == std::errc() && end == text.data() + text.size() && value == 1.0;
}

bool MentionsSuccess(const Json& answer) {
  // Keys and nested values are searched too; the replace handler keeps dump from throwing on
  // invalid UTF-8.
  const std::string text = AsciiLowered(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  return text.find("success") != std::string::npos;
}

}  // namespace

OutcomeRule RuleOfRun(std::string_view kind, std::string_view standard_object, Environment environment) {
  // Tested first, so a custom-field run in Production keeps its own rule.
  if (IsCustomFieldRun(kind, standard_object)) return OutcomeRule::kCustomFields;
  if (kind == kRunKindDataSource && environment == Environment::kProduction) return OutcomeRule::kProduction;
  return OutcomeRule::kTest;
}

bool RowSucceeded(OutcomeRule rule, bool sent, const Json& answer) {
  if (!sent) return false;
  if (rule == OutcomeRule::kCustomFields) return answer.is_null();
  // A null, text or list answer becomes an empty object, which fails both remaining rules.
  const Json& object = answer.is_object() ? answer : Json::object();
  // Errors outrank the code: {"errors":["x"],"outputs":{"ResultCode":1}} fails.
  if (Carries(object, "errors")) return false;
  if (ResultCodeIsOne(object)) return true;
  return rule == OutcomeRule::kTest && MentionsSuccess(object);
}

}  // namespace qv

#include "headless/call_answer.h"

#include "records/json_codec.h"

namespace qv::headless {
namespace {

std::string CallFailure(std::string_view text) {
  return OrderedJson{{"ok", false}, {"error", std::string(text)}}.dump(-1, ' ', false,
                                                                       OrderedJson::error_handler_t::replace);
}

CallAnswer Failure(int status, std::string_view text) {
  CallAnswer answer;
  answer.status = status;
  answer.failure = CallFailure(text);
  return answer;
}

CallAnswer BadArguments(const std::string& method) {
  return Failure(200, method + ": the request body must be a JSON array of arguments");
}

}  // namespace

CallAnswer AnswerCallWithArguments(const BridgeDispatcher& dispatch, const std::string& method, const Json& arguments) {
  if (!dispatch.has_method(method)) return Failure(404, "unknown method " + method);
  if (!arguments.is_array()) return BadArguments(method);
  auto outcome = dispatch.call(method, arguments);
  if (!outcome.ok()) return Failure(200, outcome.error().text);
  CallAnswer answer;
  answer.result = std::move(outcome).value();
  return answer;
}

CallAnswer AnswerCall(const BridgeDispatcher& dispatch, const std::string& method, std::string_view arguments_text) {
  if (!dispatch.has_method(method)) return Failure(404, "unknown method " + method);
  // The depth limit keeps a hostile body from exhausting the stack of the parser and of every copy after it.
  ErrorOr<Json> parsed = ParseSortedJsonText(arguments_text);
  if (!parsed.ok()) return BadArguments(method);
  return AnswerCallWithArguments(dispatch, method, *parsed);
}

}  // namespace qv::headless

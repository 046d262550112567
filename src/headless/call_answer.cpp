/*
 * Turns a bridge reply into a result to send on or a finished failure text, with the HTTP status.
 */
#include "headless/call_answer.h"

#include "records/json_codec.h"

namespace qv::headless {
namespace {

std::string CallFailure(std::string_view text) {
  // The replace handler writes invalid UTF-8 in the error text as U+FFFD, where the default
  // handler would throw.
  return OrderedJson{{"ok", false}, {"error", std::string(text)}}.dump(-1, ' ', false,
                                                                       OrderedJson::error_handler_t::replace);
}

CallAnswer Failure(int status, std::string_view text) {
  CallAnswer answer;
  answer.status = status;
  answer.failure = CallFailure(text);
  return answer;
}

}  // namespace

CallAnswer ToCallAnswer(BridgeReply reply) {
  if (!reply.outcome.ok()) return Failure(reply.unknown_method ? 404 : 200, reply.outcome.error().text);
  CallAnswer answer;
  answer.result = std::move(reply.outcome).value();
  return answer;
}

}  // namespace qv::headless

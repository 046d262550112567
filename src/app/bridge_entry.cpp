#include "app/bridge_entry.h"

#include <exception>
#include <string>
#include <utility>

#include "app/method_table.h"
#include "records/json_codec.h"

namespace qv {
namespace {

BridgeReply Failed(std::string text, bool unknown_method = false) {
  BridgeReply reply;
  reply.outcome = Error{std::move(text)};
  reply.unknown_method = unknown_method;
  return reply;
}

BridgeReply UnknownMethod(std::string_view method) {
  return Failed("unknown method: " + std::string(method), /*unknown_method=*/true);
}

}  // namespace

BridgeEntry BridgeEntry::ForApp(App& app) { return BridgeEntry(AppMethods(app)); }

BridgeReply BridgeEntry::Answer(std::string_view method, std::string_view arguments_json) const {
  // Before parsing: a body of hundreds of megabytes for a name that does not exist is not worth reading.
  if (!methods_.has_method(method)) return UnknownMethod(method);
  // The nesting limit keeps a hostile text from exhausting the stack of the parser and of every walk after it.
  ErrorOr<Json> parsed = ParseSortedJsonText(arguments_json);
  if (!parsed.ok()) return Failed(std::string(method) + ": arguments: " + parsed.error().text);
  return AnswerParsed(method, std::move(parsed).value());
}

BridgeReply BridgeEntry::AnswerParsed(std::string_view method, Json arguments) const {
  if (!methods_.has_method(method)) return UnknownMethod(method);
  if (!arguments.is_array()) {
    return Failed(std::string(method) + ": arguments must be a JSON list, got " +
                  std::string(JsonKindName(arguments)));
  }
  BridgeReply reply;
  // The one place where an exception thrown below a method (memory exhausted, a library's own error) is
  // caught: it fails this call instead of ending the process.
  try {
    reply.outcome = methods_.call(method, arguments);
  } catch (const std::exception& e) {
    reply.outcome = Error{std::string(method) + ": " + e.what()};
  }
  return reply;
}

}  // namespace qv

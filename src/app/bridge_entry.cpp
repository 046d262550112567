/*
 * Turns a method name and the JSON text of its arguments into one reply, either the result or an
 * error text. ReadCallMessage splits a message that carries both, noting where the arguments lie
 * without decoding them. Answer then checks the name and the kind of the arguments, runs the
 * method, and last looks at how reading the arguments went. AnswerParsed writes its tree back to
 * text and takes the same path, so both give the same errors.
 */
#include "app/bridge_entry.h"

#include <exception>
#include <string>
#include <utility>

#include "app/method_table.h"
#include "records/json_codec.h"
#include "workbook/observing_rows_read.h"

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

std::optional<CallMessage> ReadCallMessage(std::string_view message) {
  JsonReader reader(message);
  // A message of 1,000 bytes may take 4,000 + 1,048,576 bytes to decode; the fixed MiB leaves room
  // for short ones.
  reader.SetBudget(kDecodingBudgetFactor * message.size() + (size_t{1} << 20));
  if (reader.Peek() != JsonReader::Kind::kObject || !reader.EnterObject()) return std::nullopt;
  CallMessage call;
  std::string key;
  while (reader.NextMember(key)) {
    if (key == "id") {
      if (!reader.ReadTree(call.id)) break;
    } else if (key == "method") {
      // The last of equal keys counts, even when it is no text: "method":"a" followed by
      // "method":5 leaves no method.
      call.method.reset();
      if (reader.Peek() == JsonReader::Kind::kString) {
        std::string method;
        if (reader.ReadString(method)) call.method = std::move(method);
      } else {
        (void)reader.Skip();
      }
    } else if (key == "args") {
      (void)reader.Peek();  // past the whitespace in front
      const size_t start = reader.position();
      // For {"args": [1]} the span is offset 9, length 3.
      if (reader.Skip()) call.arguments_span = std::make_pair(start, reader.position() - start);
    } else {
      (void)reader.Skip();
    }
  }
  // The loop also ends on malformed text, so this check refuses that as well as anything following
  // the object.
  if (!reader.AtEnd()) return std::nullopt;
  return call;
}

BridgeEntry BridgeEntry::ForApp(App& app) { return BridgeEntry(AppMethods(app)); }

BridgeReply BridgeEntry::Answer(std::string_view method, std::string_view arguments_json,
                                RowsReadObserver* rows_read) const {
  // Before reading: a body of hundreds of megabytes for a name that does not exist is not worth reading.
  if (!methods_.has_method(method)) return UnknownMethod(method);
  const std::string prefix = std::string(method) + ": arguments";
  JsonReader probe(arguments_json);
  const JsonReader::Kind kind = probe.Peek();
  if (kind != JsonReader::Kind::kList) {
    // Read to the end to tell the two errors apart: {} is sound JSON of the wrong kind, while { is
    // invalid.
    if (probe.Skip() && probe.AtEnd()) {
      return Failed(prefix + " must be a JSON list, got " + std::string(JsonKindName(kind)));
    }
    return Failed(prefix + ": " + InvalidJsonError(arguments_json, probe.position()).text);
  }
  const size_t budget = kDecodingBudgetFactor * arguments_json.size() + (size_t{1} << 20);
  CallArguments arguments(arguments_json, budget);
  BridgeReply reply;
  // The one place where an exception thrown below a method (memory exhausted, a library's own error) is
  // caught: it fails this call instead of ending the process.
  try {
    const ObservingRowsRead observing(rows_read);  // also none: a call asks for the rows only for itself
    reply.outcome = methods_.call(method, arguments);
  } catch (const std::exception& e) {
    reply.outcome = Error{std::string(method) + ": " + e.what()};
  }
  // Tested before failed(), which is also true once the budget is exceeded. Either error replaces
  // whatever the method returned.
  if (arguments.reader().over_budget()) {
    return Failed(prefix + ": too large to decode: they would take more than " +
                  std::to_string(budget >> 20) + " MiB, " + std::to_string(kDecodingBudgetFactor) +
                  " times their size");
  }
  if (arguments.failed()) {
    return Failed(prefix + ": " + InvalidJsonError(arguments_json, arguments.reader().position()).text);
  }
  return reply;
}

BridgeReply BridgeEntry::AnswerParsed(std::string_view method, const Json& arguments,
                                      RowsReadObserver* rows_read) const {
  if (!methods_.has_method(method)) return UnknownMethod(method);
  // Invalid UTF-8 is replaced because dump would otherwise throw here, outside the try block in
  // Answer.
  return Answer(method, arguments.dump(-1, ' ', false, Json::error_handler_t::replace), rows_read);
}

}  // namespace qv

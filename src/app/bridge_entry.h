// The bridge entry: the one way a host (the window's bridge, the headless host's /call route and its call
// socket) reaches the App. A call is a method name and its positional arguments, a JSON list; the reply is the
// JSON text of the method's result or the call's error text. The hosts only carry messages: every check of a
// call and every error text a caller can get for a malformed call is made here, once.
//
// A call's error text is one of:
//   "unknown method: <name>"                       (BridgeReply::unknown_method is set: HTTP answers 404)
//   "<name>: arguments: invalid JSON: <why>"        (the argument text; nesting deeper than the parser's limit
//                                                     included)
//   "<name>: arguments: too large to decode: ..."   (decoding them would take more than kDecodingBudgetFactor
//                                                     times their size)
//   "<name>: arguments must be a JSON list, got <kind>"
//   "<name>: expected N arguments, got M", "<name>: argument K: <why>"   (the method did not run)
//   the method's own error, unchanged, or "<name>: <what>" for an exception thrown below it.
//
// A host that can use a workbook's rows before the read ends (the window hands them to its page as they come)
// names an observer with the call: a method that reads a workbook then hands it the rows as they are read,
// on the call's thread, in parts of kRowsReadPart (workbook/observing_rows_read.h); only a read of more than
// one part's rows hands any on. When the call succeeds they are exactly the rows its answer holds, in order;
// the host checks that the answer is those rows before it lets them stand for the answer. A call that fails
// may have handed some on: they are for the host to drop.
//
// An entry is only read after it is made: hosts call it from many threads at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "app/app.h"
#include "app/call_arguments.h"
#include "platform/error_or.h"
#include "platform/json.h"
#include "records/json_writer.h"
#include "records/rows_read_observer.h"

namespace qv {

struct BridgeReply {
  // The result's JSON text (which the hosts send as it is: a workbook's rows are hundreds of megabytes), or
  // the call's error text.
  ErrorOr<JsonBuffer> outcome = Error{""};
  // No exported method has the name.
  bool unknown_method = false;
};

// What an entry calls: the method table (AppMethods), or a test's own methods.
struct BridgeMethods {
  std::function<bool(std::string_view method)> has_method;
  // Runs a known method, reading `arguments` (a JSON list) whole whatever the outcome. When the arguments'
  // text itself fails, what the method returns is not used.
  std::function<ErrorOr<JsonBuffer>(std::string_view method, CallArguments& arguments)> call;
};

// Decoding a call's arguments may take this many times their text's size (and 1 MiB more), no more: a
// list of a hundred million short texts or empty objects would otherwise take many times the body.
inline constexpr size_t kDecodingBudgetFactor = 4;

// A call as the window and the call socket carry it, {"id":…,"method":…,"args":[…]}, read without a tree of
// its arguments: each member as the library parser would have kept it (the last of equal keys).
struct CallMessage {
  Json id;                            // null when there is none
  std::optional<std::string> method;  // when it is a text
  // Where the text of "args" lies in the message (offset and length), when it has one.
  std::optional<std::pair<size_t, size_t>> arguments_span;

  // The text of the arguments within `message` (the one read, or a copy of it); "[]" when there are none.
  std::string_view ArgumentsIn(std::string_view message) const {
    if (!arguments_span) return "[]";
    return message.substr(arguments_span->first, arguments_span->second);
  }
};

// The message's members; nothing when it is not JSON or not an object.
std::optional<CallMessage> ReadCallMessage(std::string_view message);

class BridgeEntry {
 public:
  explicit BridgeEntry(BridgeMethods methods) : methods_(std::move(methods)) {}

  // The entry over the method table, calling into `app`, which must outlive it.
  static BridgeEntry ForApp(App& app);

  // A call whose arguments are JSON text (the body of POST /call/<name>, the "args" of a window's or call
  // socket's message). The rows its workbook reads go to `rows_read` as they are read, when given.
  BridgeReply Answer(std::string_view method, std::string_view arguments_json,
                     RowsReadObserver* rows_read = nullptr) const;
  // A call whose arguments were parsed with the message that carried them; they are written out as text
  // and answered as by Answer.
  BridgeReply AnswerParsed(std::string_view method, const Json& arguments, RowsReadObserver* rows_read = nullptr) const;

 private:
  BridgeMethods methods_;
};

}  // namespace qv

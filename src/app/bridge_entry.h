// The bridge entry: the one way a host (the window's bridge, the headless host's /call route and its call
// socket) reaches the App. A call is a method name and its positional arguments, a JSON list; the reply is the
// JSON text of the method's result or the call's error text. The hosts only carry messages: every check of a
// call and every error text a caller can get for a malformed call is made here, once.
//
// A call's error text is one of:
//   "unknown method: <name>"                       (BridgeReply::unknown_method is set: HTTP answers 404)
//   "<name>: arguments: invalid JSON: <why>"        (the argument text; nesting deeper than the parser's limit
//                                                     included)
//   "<name>: arguments must be a JSON list, got <kind>"
//   "<name>: expected N arguments, got M", "<name>: argument K: <why>"   (the method did not run)
//   the method's own error, unchanged, or "<name>: <what>" for an exception thrown below it.
//
// An entry is only read after it is made: hosts call it from many threads at once.
#pragma once

#include <functional>
#include <string_view>

#include "app/app.h"
#include "platform/error_or.h"
#include "platform/json.h"
#include "records/json_writer.h"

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
  // Runs a known method. `arguments` is a JSON list, the method's to use up: a list of rows moves into the
  // method instead of being copied.
  std::function<ErrorOr<JsonBuffer>(std::string_view method, Json& arguments)> call;
};

class BridgeEntry {
 public:
  explicit BridgeEntry(BridgeMethods methods) : methods_(std::move(methods)) {}

  // The entry over the method table, calling into `app`, which must outlive it.
  static BridgeEntry ForApp(App& app);

  // A call whose arguments are JSON text (the body of POST /call/<name>).
  BridgeReply Answer(std::string_view method, std::string_view arguments_json) const;
  // A call whose arguments were parsed with the message that carried them (the window's and the call
  // socket's {"id":…,"method":…,"args":[…]}); the arguments are used up.
  BridgeReply AnswerParsed(std::string_view method, Json arguments) const;

 private:
  BridgeMethods methods_;
};

}  // namespace qv

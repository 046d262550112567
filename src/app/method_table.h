// The method table: every exported method of App by its name, each behind an adapter (method_adapter.h)
// that checks and decodes the arguments, calls the method and encodes its result. The hosts (the window's
// bridge and the loopback HTTP host) reach App only through here.
//
// The table is built once, on first use, and only read afterwards: safe to use from many threads at once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/bridge_dispatch.h"
#include "app/method_adapter.h"
#include "platform/error_or.h"
#include "platform/json.h"

namespace qv {

class MethodTable {
 public:
  // Adds `name`. A name registered twice is a programming error: the process aborts with a message.
  void Register(std::string name, MethodAdapter<App> adapter);

  // The adapter of `name`, or nullptr when no method has that name.
  const MethodAdapter<App>* Find(std::string_view name) const;

  // Every registered name, in ascending byte order.
  std::vector<std::string> Names() const;

  // The table of every exported method of App.
  static const MethodTable& Exported();

 private:
  std::map<std::string, MethodAdapter<App>, std::less<>> adapters_;
};

// Whether an exported method has this name (the hosts answer an unknown name apart, e.g. with 404).
bool HasMethod(std::string_view name);

// Calls the exported method `name` with its positional arguments (a JSON list). The result is the JSON
// text of the method's value ("null" for a method without one), or the error text: the method's own error
// unchanged, "<name>: expected N arguments, got M", "<name>: argument K: <why>" (the method did not run),
// "unknown method: <name>", or for `arguments_json`, "<name>: arguments: invalid JSON: <why>".
// CallMethodAnswer gives the text in the buffer it was written to, which the hosts send as it is (a
// workbook's rows are hundreds of megabytes); CallMethod gives a copy, for callers that want a string.
ErrorOr<JsonBuffer> CallMethodAnswer(App& app, std::string_view name, const Json& arguments);
ErrorOr<std::string> CallMethod(App& app, std::string_view name, const Json& arguments);
ErrorOr<std::string> CallMethod(App& app, std::string_view name, std::string_view arguments_json);

}  // namespace qv

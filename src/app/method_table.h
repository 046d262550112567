// The method table: every exported method of App by its name, each behind an adapter (method_adapter.h)
// that checks and decodes the arguments, calls the method and encodes its result. The hosts (the window's
// bridge and the loopback HTTP host) reach it only through the bridge entry (bridge_entry.h).
//
// The table is built once, on first use, and only read afterwards: safe to use from many threads at once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/bridge_entry.h"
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

// The methods of the bridge entry over the exported table, calling into `app`, which must outlive them.
BridgeMethods AppMethods(App& app);

// A call through the bridge entry over `app`, for callers in the program's own code (tests, benchmarks) that
// want the result as a string: the JSON text of the method's value ("null" for a method without one), or the
// call's error text (bridge_entry.h lists them).
ErrorOr<std::string> CallMethod(App& app, std::string_view name, std::string_view arguments_json);

}  // namespace qv

// BridgeDispatcher: how a host (the window, the loopback HTTP server) reaches the method table. Both hosts
// deliver each call on a worker thread of their own, so both functions are called concurrently.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "platform/error_or.h"
#include "platform/json.h"
#include "records/json_writer.h"

namespace qv {

struct BridgeDispatcher {
  // Whether an exported method has this name.
  std::function<bool(std::string_view method)> has_method;
  // Runs a known method with its positional arguments (a JSON array): the JSON text of its result, or its
  // error (a refused argument count or type included, in which case the method did not run).
  std::function<ErrorOr<JsonBuffer>(std::string_view method, const Json& arguments)> call;
};

// The dispatcher over the method table, calling into `app`, which must outlive it.
BridgeDispatcher MethodTableDispatcher(App& app);

}  // namespace qv

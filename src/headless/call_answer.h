// The answer to one bridge call, as both ways of calling the host (POST /call/<Method> and the call socket)
// give it: {"ok":true,"result":<json>} or {"ok":false,"error":"<text>"}, and the HTTP status that goes with
// it (404 for a method that does not exist, else 200).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/bridge_dispatch.h"
#include "records/json_writer.h"

namespace qv::headless {

struct CallAnswer {
  int status = 200;
  // A call that succeeded: its result's text, to go out inside {"ok":true,"result":…} without a copy.
  std::optional<JsonBuffer> result;
  // A call that failed: the whole answer, {"ok":false,"error":"…"}.
  std::string failure;
};

// Runs `method` with the arguments in `arguments_text` (a JSON array) through `dispatch`.
CallAnswer AnswerCall(const BridgeDispatcher& dispatch, const std::string& method, std::string_view arguments_text);
// The same with arguments already parsed; `arguments` that are not an array are refused as a bad body is.
CallAnswer AnswerCallWithArguments(const BridgeDispatcher& dispatch, const std::string& method, const Json& arguments);

}  // namespace qv::headless

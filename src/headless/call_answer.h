// The answer to one bridge call, as both ways of calling the host (POST /call/<Method> and the call socket)
// give it: {"ok":true,"result":<json>} or {"ok":false,"error":"<text>"}, and the HTTP status that goes with
// it (404 for a method that does not exist, else 200).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/bridge_entry.h"
#include "records/json_writer.h"

namespace qv::headless {

struct CallAnswer {
  int status = 200;
  // A call that succeeded: its result's text, to go out inside {"ok":true,"result":…} without a copy.
  std::optional<JsonBuffer> result;
  // A call that failed: the whole answer, {"ok":false,"error":"…"}.
  std::string failure;
};

// The answer that carries `reply` (the bridge entry's; a method's result is moved, not copied).
CallAnswer ToCallAnswer(BridgeReply reply);

}  // namespace qv::headless

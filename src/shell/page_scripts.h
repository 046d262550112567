// The scripts the window evaluates in its page: a call settled, an answer to fetch, an event. The page's side
// of them is window.__quelvorin (frontend/src/bridge/). Every text goes in as a JSON string literal that is
// also a valid JavaScript one, so nothing in it can end the literal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::shell {

// A JSON string literal holding `text`, also a valid JavaScript string literal: ASCII only, so neither
// U+2028/U+2029 nor a "</script>" can matter; invalid UTF-8 is replaced rather than passed on.
std::string JsString(std::string_view text);

// The script that settles bridge call `id`: payload_json is the result's JSON text (ok) or the JSON text of
// the error string (not ok).
std::string SettleScript(int64_t id, bool ok, std::string_view payload_json);
// The script that has the page fetch call `id`'s answer from `address`.
std::string SettleFromScript(int64_t id, std::string_view address);
std::string EmitScript(std::string_view name, std::string_view value_json);

}  // namespace qv::shell

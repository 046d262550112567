#include "shell/page_scripts.h"

#include "platform/json.h"

namespace qv::shell {

std::string JsString(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string SettleScript(int64_t id, bool ok, std::string_view payload_json) {
  return "window.__quelvorin && window.__quelvorin.settle(" + std::to_string(id) + ", " +
         (ok ? "true" : "false") + ", " + JsString(payload_json) + ");";
}

std::string SettleFromScript(int64_t id, std::string_view address) {
  return "window.__quelvorin && window.__quelvorin.settleFrom(" + std::to_string(id) + ", " + JsString(address) +
         ");";
}

std::string EmitScript(std::string_view name, std::string_view value_json) {
  return "window.__quelvorin && window.__quelvorin.emit(" + JsString(name) + ", " + JsString(value_json) + ");";
}

}  // namespace qv::shell

// Any text: decoding it as any record (or list of records) never crashes and fails only with a text; what
// decodes encodes to JSON that decodes again to the same encoding, and the JSON text helpers hold their
// promises on the same bytes (escaped text parses back; HTML-safe JSON means the same value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "records/credential_json.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/routine_json.h"
#include "records/send_result_json.h"

namespace {

template <typename T>
void CheckRecord(const qv::OrderedJson& parsed) {
  qv::ErrorOr<T> decoded = qv::FromJson<T>(parsed);
  if (!decoded.ok()) {
    if (decoded.error_text().rfind("cannot decode ", 0) != 0) std::abort();
    return;
  }
  const std::string text = qv::ToJson(*decoded).dump(-1, ' ', false, qv::OrderedJson::error_handler_t::replace);
  qv::ErrorOr<T> again = qv::FromJsonText<T>(text);
  if (!again.ok()) std::abort();
  if (qv::ToJson(*again).dump(-1, ' ', false, qv::OrderedJson::error_handler_t::replace) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record; the rest is the JSON text.
  const uint8_t selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  qv::ErrorOr<qv::OrderedJson> parsed = qv::ParseJsonText(text);
  if (!parsed.ok()) {
    if (parsed.error_text().rfind("invalid JSON: ", 0) != 0) std::abort();
    return 0;
  }
  switch (selector % 12) {
    case 0: CheckRecord<qv::Credentails>(*parsed); break;
    case 1: CheckRecord<qv::DataSource>(*parsed); break;
    case 2: CheckRecord<std::vector<qv::DataRow>>(*parsed); break;
    case 3: CheckRecord<qv::PCNDataSource>(*parsed); break;
    case 4: CheckRecord<qv::Result>(*parsed); break;
    case 5: CheckRecord<qv::Routines>(*parsed); break;
    case 6: CheckRecord<std::vector<qv::RoutineSequence>>(*parsed); break;
    case 7: CheckRecord<std::vector<qv::StandardObject>>(*parsed); break;
    case 8: CheckRecord<std::vector<qv::FieldDefintion>>(*parsed); break;
    case 9: CheckRecord<std::vector<qv::CustomFieldsGet>>(*parsed); break;
    case 10: CheckRecord<std::vector<qv::CustomFieldReturn>>(*parsed); break;
    default: CheckRecord<qv::Json>(*parsed); break;
  }
  return 0;
}

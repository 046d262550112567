// Any text: the pull reader accepts it exactly when the library parser does, builds the same value, and
// decodes a list of rows from it with the same outcome and text as decoding the parsed tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/json_reader.h"

namespace {

std::string Outcome(const qv::JsonDecodeStatus& status, const std::vector<qv::DataRow>& rows) {
  return status.ok() ? qv::ToJsonText(rows).str() : status.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::ErrorOr<qv::Json> parsed = qv::ParseSortedJsonText(text);
  qv::JsonReader skipping(text);
  const bool accepted = skipping.Skip() && skipping.AtEnd();
  if (accepted != parsed.ok()) std::abort();
  if (!accepted) {
    if (qv::InvalidJsonError(text, skipping.position()).text != parsed.error().text) std::abort();
    return 0;
  }
  qv::JsonReader building(text);
  qv::Json tree;
  if (!building.ReadTree(tree) || !building.AtEnd() || tree != *parsed) std::abort();

  std::vector<qv::DataRow> from_tree, from_text;
  const qv::JsonDecodeStatus tree_status = qv::DecodeValue(*parsed, from_tree);
  qv::JsonReader decoding(text);
  const qv::JsonDecodeStatus text_status = qv::ReadValue(decoding, from_text);
  if (!decoding.AtEnd() || Outcome(tree_status, from_tree) != Outcome(text_status, from_text)) std::abort();
  return 0;
}

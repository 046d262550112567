/*
 * Reads a JSON list out of text through a callback per element; a syntax error outranks an
 * element's mismatch as the kept failure.
 */
#include "records/list_stream.h"

namespace qv {

bool ListStreamOverText::ForEach(const Element& element) {
  JsonReader reader(text_);
  const JsonDecodeStatus status = ReadList(reader, [&](size_t index) { return element(reader, index); });
  if (!reader.failed()) (void)reader.AtEnd();
  if (reader.failed()) {
    failure_ = InvalidJsonError(text_, reader.position()).text;
    return false;
  }
  failure_ = status.Text();
  return status.ok();
}

}  // namespace qv

// A list taken in element by element as its JSON text is read, instead of decoded whole first: a call's
// rows can be hundreds of megabytes of text, and held decoded they take several times that.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "records/json_codec.h"
#include "records/json_reader.h"

namespace qv {

class ListStream {
 public:
  using Element = std::function<JsonDecodeStatus(JsonReader& in, size_t index)>;

  virtual ~ListStream() = default;

  // Calls `element` for each element in turn with the reader at it; the element must read exactly that
  // one value (ReadValue, ReadRecord, Skip ...). The first mismatch an element returns is the list's
  // failure, and the elements after it are only read past. Returns true when the list and everything
  // around it were read whole and well; false otherwise, and then the caller must stop at once, without
  // any effect: the failure is the stream's owner's to report. Called once.
  virtual bool ForEach(const Element& element) = 0;
};

// A list that is a whole JSON text of its own (a null text is an empty list); the failure is kept.
class ListStreamOverText : public ListStream {
 public:
  explicit ListStreamOverText(std::string_view text) : text_(text) {}

  bool ForEach(const Element& element) override;

  // Why ForEach returned false: the mismatch's text, or the "invalid JSON: ..." one.
  const std::string& failure() const { return failure_; }

 private:
  std::string_view text_;
  std::string failure_;
};

}  // namespace qv

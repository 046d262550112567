// The arguments of one bridge call, read from their JSON text one at a time while the method's parameters
// are decoded: no tree of the whole text is built, and the count is known as the list is read.
#pragma once

#include <cstddef>
#include <string_view>

#include "records/json_reader.h"

namespace qv {

class CallArguments {
 public:
  // `text` holds a JSON list (its first value starts with '['; the bridge entry made sure) and outlives
  // the arguments. What decoding them takes is bounded by `budget` bytes.
  CallArguments(std::string_view text, size_t budget);

  // Moves to the next argument, which the caller must then read whole from reader(); false once the list
  // has ended (or the text failed).
  bool Next();
  JsonReader& reader() { return reader_; }

  // Every argument left, as a free-form list (read whole, as Finish does): for methods that take any
  // arguments, such as a host's tests' own.
  Json TakeRest();

  // Reads past every argument left and checks that nothing but whitespace follows the list.
  void Finish();

  // The arguments met so far: all of them after Finish.
  size_t count() const { return count_; }
  // The text is not JSON, or decoding it went over the budget (reader() tells which).
  bool failed() const { return reader_.failed(); }

 private:
  JsonReader reader_;
  size_t count_ = 0;
  bool ended_ = false;
  bool finished_ = false;
};

}  // namespace qv

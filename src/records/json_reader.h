// A pull reader of JSON text: values are read one at a time, straight into the caller's own variables,
// so a large text (a call's arguments of hundreds of megabytes) never becomes a document tree. It accepts
// exactly the texts the library parser (platform/json.h) accepts — UTF-8 checked, a leading byte order
// mark allowed, no comments — and nests at most kMaxReaderNesting lists and objects deep.
//
// Every read either consumes one whole value (or the token it names) or fails the reader for good: from
// then on every read fails and nothing more is consumed. The reader does not say why the text is not JSON;
// InvalidJsonText (json_codec.h) does, from the whole text, on that rare path.
//
// Memory: a reader may be given a budget of bytes that what it decodes may take (Charge); going over it
// fails the reader with over_budget() set, so a caller refuses a text that would take too much memory to
// decode instead of taking it. What is charged is what the allocator really hands out (AllocatedBytes),
// and it is charged before it is taken: a list's larger block while its old one is still held, a kept
// text's bytes before they are copied. A refused text so never takes the block that went over.
//
// Not safe to share between threads; any number of readers may read the same text at once.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace qv {

inline constexpr size_t kMaxReaderNesting = 512;

class JsonReader {
 public:
  enum class Kind { kNull, kBoolean, kNumber, kString, kList, kObject, kNone };

  explicit JsonReader(std::string_view text);

  // The kind of the next value (whitespace skipped), without reading it; kNone when none can start here
  // (the reader has then failed).
  Kind Peek();

  // Each reads the next value, which must be of that kind (else the reader fails).
  bool ReadNull();
  bool ReadBoolean(bool& out);
  // The number's text, checked against JSON's grammar and for overflowing a double.
  bool ReadNumber(std::string_view& token);
  // The string, unescaped, into `out` (replacing what it held). Not charged: for a buffer read into again
  // and again.
  bool ReadString(std::string& out);
  // The same for a text that is kept (into an empty `out`): what its bytes take is charged first.
  bool ReadKeptString(std::string& out);

  // A list: EnterList consumes '['; then each NextElement says whether another element follows (and
  // consumes the comma before it) or consumes the closing ']'.
  bool EnterList();
  bool NextElement();
  // An object: EnterObject consumes '{'; each NextMember reads the next key and its colon into `key`, or
  // consumes the closing '}' and returns false.
  bool EnterObject();
  bool NextMember(std::string& key);

  // Reads one value of any kind, keeping nothing.
  bool Skip();
  // Reads one value of any kind as a free-form value, as the library parser would have built it (object
  // members in ascending key order, the last of equal keys kept). Charged to the budget.
  bool ReadTree(Json& out);

  // True when only whitespace is left (or a NUL byte follows it: the library parser ends the text there);
  // the reader fails otherwise.
  bool AtEnd();

  // Counts `bytes` against the budget; false (the reader failed, over_budget() set) beyond it.
  void SetBudget(size_t bytes) { budget_ = bytes; }
  bool Charge(size_t bytes);
  // What has been charged so far, and the most at any one time; Refund gives back what a caller has since
  // freed.
  size_t charged() const { return charged_; }
  size_t peak_charged() const { return peak_charged_; }
  void Refund(size_t bytes) { charged_ -= bytes < charged_ ? bytes : charged_; }

  bool failed() const { return failed_; }
  bool over_budget() const { return over_budget_; }
  // How much of the text has been read.
  size_t position() const { return static_cast<size_t>(at_ - begin_); }

 private:
  bool Fail();
  void SkipWhitespace();
  bool Expect(char c);
  bool Literal(std::string_view word);
  bool Number(std::string_view& token);
  bool String(std::string* out, bool kept = false);
  bool Enter(char open, bool is_object);
  bool Next(char close, bool is_object);
  bool NextKey(std::string* key);
  bool ReadScalarOrEnter();
  bool Tree(Json& out);

  const char* begin_;
  const char* at_;
  const char* end_;
  size_t depth_ = 0;
  // For each open list or object (by depth): whether it is an object, and whether its first element or
  // member has been read.
  std::bitset<kMaxReaderNesting + 2> is_object_;
  std::bitset<kMaxReaderNesting + 2> started_;
  size_t budget_ = std::numeric_limits<size_t>::max();
  size_t charged_ = 0;
  size_t peak_charged_ = 0;
  bool failed_ = false;
  bool over_budget_ = false;
};

// What a block of `bytes` takes from glibc's malloc: an 8-byte header, rounded up to 16 bytes, 32 at least.
constexpr size_t AllocatedBytes(size_t bytes) {
  if (bytes == 0) return 0;
  const size_t chunk = (bytes + 8 + 15) & ~size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// What a text takes beyond its std::string: nothing while it fits inside it.
size_t TextHeapBytes(const std::string& text);

// A freed block smaller than this is soon taken again by the small blocks that follow. A larger one is
// given back to the system only while glibc still maps blocks that large on their own; once it has raised
// its threshold (as it does when such blocks are freed: a long-running host has), the heap keeps it, and no
// later, larger block of the same list fits in it.
inline constexpr size_t kLargeBlockBytes = size_t{128} << 10;

// Makes room for one more element at the end of `list`, charging first what the larger block takes while
// the old one is still held (the moment a growing list takes the most), and refunding the old block once it
// is freed unless it is large. False, with nothing taken, when that would go over the reader's budget.
template <typename T>
bool RoomForOneMore(JsonReader& in, std::vector<T>& list) {
  if (list.size() < list.capacity()) return true;
  const size_t held = list.capacity();
  const size_t wanted = held == 0 ? 1 : 2 * held;  // as push_back grows it, so the figures hold either way
  if (!in.Charge(AllocatedBytes(wanted * sizeof(T)))) return false;
  list.reserve(wanted);
  if (held * sizeof(T) < kLargeBlockBytes) in.Refund(AllocatedBytes(held * sizeof(T)));
  return true;
}

// A number's text (as ReadNumber gives it) as the library parser holds it: an integer that fits 64 bits
// as that integer, anything else as a double.
Json JsonNumberValue(std::string_view token);
// The same value as a double (an integer converted from the integer, as the library does).
double JsonNumberAsDouble(std::string_view token);

}  // namespace qv

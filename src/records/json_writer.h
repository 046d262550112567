// Writing JSON text straight into one growing buffer, without a document tree: what the bridge answers with,
// where a 100,000-row workbook is a reply of over 200 MB and a tree of it costs ten times that in memory.
//
// The text is byte for byte what nlohmann's compact dump (error handler `replace`, no ASCII escaping) writes
// for the same value: `"` and `\` escaped, \b \f \n \r \t by their letters and the other control characters
// as \u00xx (lower-case hex), everything else (DEL, U+2028, U+2029 included) as it is; every invalid UTF-8
// sequence becomes one U+FFFD, cut where nlohmann's decoder cuts it (a byte that cannot start a sequence
// alone; a started sequence up to the byte that breaks it, which is read again; a sequence the text ends
// in). Doubles in nlohmann's shortest round-trip form ("1.0", "1e+20"), non-finite ones as null.
//
// JsonBuffer owns its bytes through malloc: growing a large buffer remaps its pages instead of copying
// them, and a host may take the bytes over (Release) to send them without a copy. Pure; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace qv {

class JsonBuffer {
 public:
  JsonBuffer() = default;
  explicit JsonBuffer(std::string_view text) { Append(text); }
  JsonBuffer(JsonBuffer&& other) noexcept;
  JsonBuffer& operator=(JsonBuffer&& other) noexcept;
  JsonBuffer(const JsonBuffer&) = delete;
  JsonBuffer& operator=(const JsonBuffer&) = delete;
  ~JsonBuffer();

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }
  std::string str() const { return std::string(view()); }

  void Append(std::string_view text) {
    std::memcpy(Reserve(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  void Append(char c) {
    *Reserve(1) = c;
    ++size_;
  }
  // Room for `count` more bytes at the end; write at most that many there, then Commit what was written.
  char* Reserve(size_t count) {
    if (capacity_ - size_ < count) Grow(count);
    return data_ + size_;
  }
  void Commit(char* end) { size_ = static_cast<size_t>(end - data_); }
  // Empties the text and keeps the room, for a buffer written again and again.
  void Clear() { size_ = 0; }

  // Hands the bytes over: the caller frees them with std::free. The buffer is empty afterwards.
  char* Release(size_t& size);

 private:
  void Grow(size_t count);  // throws std::bad_alloc when memory is exhausted

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

inline bool operator==(const JsonBuffer& buffer, std::string_view text) { return buffer.view() == text; }
inline std::ostream& operator<<(std::ostream& out, const JsonBuffer& buffer) { return out << buffer.view(); }

// How many bytes at the start of `text` (which starts with a byte >= 0x80) are valid UTF-8: the whole
// sequence's length when it is complete, otherwise the lead and the continuation bytes before the one that
// breaks it (0 when the lead cannot start a sequence). `complete` tells which.
size_t Utf8Prefix(std::string_view text, bool& complete);

// `text` as a JSON string, quotes included.
void AppendJsonString(JsonBuffer& out, std::string_view text);
void AppendJsonInteger(JsonBuffer& out, int64_t value);
void AppendJsonUnsigned(JsonBuffer& out, uint64_t value);
void AppendJsonDouble(JsonBuffer& out, double value);
inline void AppendJsonBool(JsonBuffer& out, bool value) { out.Append(value ? std::string_view("true") : "false"); }
inline void AppendJsonNull(JsonBuffer& out) { out.Append(std::string_view("null")); }

// A free-form value with its object members in ascending byte order of their keys at every depth, whatever
// order the value holds them in.
void AppendFreeFormJson(JsonBuffer& out, const Json& value);
void AppendFreeFormJson(JsonBuffer& out, const OrderedJson& value);

}  // namespace qv

#include "records/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

JsonBuffer::JsonBuffer(JsonBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

JsonBuffer& JsonBuffer::operator=(JsonBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

JsonBuffer::~JsonBuffer() { std::free(data_); }

char* JsonBuffer::Release(size_t& size) {
  size = std::exchange(size_, 0);
  capacity_ = 0;
  return std::exchange(data_, nullptr);
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// A reply of hundreds of megabytes is written into fresh memory, and taking that memory in 4 kB pages
// costs more than writing the text: each first touch of a page is a fault, hundreds of thousands of them,
// and far dearer under a hypervisor. Large buffers ask for 2 MB pages instead. The advice covers whole
// pages, so a buffer the allocator mapped on its own stays one mapping (realloc could not extend or move
// it in place otherwise, and would copy it); it is only advice where the system gives no huge pages.
void AdviseHugePages(char* data, size_t capacity) {
  if (capacity < 2 * kHugePage) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + capacity + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void JsonBuffer::Grow(size_t count) {
  // Doubling keeps appends amortised; pages reserved but not yet written cost no memory.
  size_t wanted = std::max({size_ + count, capacity_ * 2, size_t{4096}});
  void* grown = std::realloc(data_, wanted);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = wanted;
  AdviseHugePages(data_, capacity_);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that cannot be copied as they are: control characters, '"', '\' and every byte of a multi-byte
// (or invalid) sequence.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

template <typename J>
void AppendFreeForm(JsonBuffer& out, const J& value) {
  switch (value.type()) {
    case J::value_t::object: {
      out.Append('{');
      bool first = true;
      auto member = [&](const std::string& key, const J& element) {
        if (!first) out.Append(',');
        first = false;
        AppendJsonString(out, key);
        out.Append(':');
        AppendFreeForm(out, element);
      };
      if constexpr (std::is_same_v<J, Json>) {
        // Json's members are held in ascending byte order of their keys already.
        for (auto it = value.begin(); it != value.end(); ++it) member(it.key(), it.value());
      } else {
        std::vector<std::pair<const std::string*, const J*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        for (const auto& [key, element] : members) member(*key, *element);
      }
      out.Append('}');
      return;
    }
    case J::value_t::array: {
      out.Append('[');
      bool first = true;
      for (const J& element : value) {
        if (!first) out.Append(',');
        first = false;
        AppendFreeForm(out, element);
      }
      out.Append(']');
      return;
    }
    case J::value_t::string:
      AppendJsonString(out, value.template get_ref<const std::string&>());
      return;
    case J::value_t::boolean:
      AppendJsonBool(out, value.template get<bool>());
      return;
    case J::value_t::number_integer:
      AppendJsonInteger(out, value.template get<int64_t>());
      return;
    case J::value_t::number_unsigned:
      AppendJsonUnsigned(out, value.template get<uint64_t>());
      return;
    case J::value_t::number_float:
      AppendJsonDouble(out, value.template get<double>());
      return;
    default:  // null, and what a record never holds (discarded, binary) as the tree path writes it
      AppendJsonNull(out);
      return;
  }
}

}  // namespace

size_t Utf8Prefix(std::string_view text, bool& complete) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t available = text.size();
  const unsigned char lead = s[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    complete = false;
    return 0;
  }
  size_t k = 1;
  for (; k < length && k < available; ++k) {
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (s[k] < lo || s[k] > hi) break;
  }
  complete = k == length;
  return k;
}

void AppendJsonString(JsonBuffer& out, std::string_view text) {
  // The worst case is six bytes of output per byte of input (\u00xx).
  char* p = out.Reserve(text.size() * 6 + 2);
  *p++ = '"';
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Runs of plain bytes, the bulk of every text, are copied at once.
    size_t run = i;
    while (run < n && kPlainByte[s[run]]) ++run;
    if (run > i) {
      std::memcpy(p, s + i, run - i);
      p += run - i;
      i = run;
      if (i == n) break;
    }
    const unsigned char c = s[i];
    if (c >= 0x80) {
      bool complete = false;
      const size_t valid = Utf8Prefix(text.substr(i), complete);
      if (complete) {
        std::memcpy(p, s + i, valid);
        p += valid;
        i += valid;
      } else {
        *p++ = '\xEF';
        *p++ = '\xBF';
        *p++ = '\xBD';
        i += std::max<size_t>(valid, 1);
      }
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\t': *p++ = 't'; break;
      case '\n': *p++ = 'n'; break;
      case '\f': *p++ = 'f'; break;
      case '\r': *p++ = 'r'; break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
        break;
    }
    ++i;
  }
  *p++ = '"';
  out.Commit(p);
}

template <typename Integer>
void AppendDecimal(JsonBuffer& out, Integer value) {
  char* p = out.Reserve(24);
  out.Commit(std::to_chars(p, p + 24, value).ptr);
}

void AppendJsonInteger(JsonBuffer& out, int64_t value) { AppendDecimal(out, value); }
void AppendJsonUnsigned(JsonBuffer& out, uint64_t value) { AppendDecimal(out, value); }

void AppendJsonDouble(JsonBuffer& out, double value) {
  if (!std::isfinite(value)) return AppendJsonNull(out);
  // nlohmann's own shortest form, so the text matches what its dump writes.
  char* p = out.Reserve(64);
  out.Commit(nlohmann::detail::to_chars(p, p + 64, value));
}

void AppendFreeFormJson(JsonBuffer& out, const Json& value) { AppendFreeForm(out, value); }
void AppendFreeFormJson(JsonBuffer& out, const OrderedJson& value) { AppendFreeForm(out, value); }

}  // namespace qv

#include "shell/handover/answer_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/write_all.h"
#include "records/json_writer.h"

namespace qv::shell {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kReplacement = 0xFFFD;

// One character at the start of `text` (whose first byte is >= 0x80) and how many bytes it takes.
char32_t DecodeCharacter(std::string_view text, size_t& taken) {
  bool complete = false;
  const size_t valid = Utf8Prefix(text, complete);
  if (!complete) {
    taken = std::max<size_t>(valid, 1);
    return kReplacement;
  }
  taken = valid;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  switch (valid) {
    case 2: return (char32_t{s[0] & 0x1Fu} << 6) | (s[1] & 0x3Fu);
    case 3: return (char32_t{s[0] & 0x0Fu} << 12) | (char32_t{s[1] & 0x3Fu} << 6) | (s[2] & 0x3Fu);
    default:
      return (char32_t{s[0] & 0x07u} << 18) | (char32_t{s[1] & 0x3Fu} << 12) | (char32_t{s[2] & 0x3Fu} << 6) |
             (s[3] & 0x3Fu);
  }
}

char* WriteEscape(char* out, char32_t unit) {
  *out++ = '\\';
  *out++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHex[(unit >> shift) & 0xF];
  return out;
}

// Runs of ASCII, the bulk of every answer, are found a word at a time.
size_t AsciiRun(const char* data, size_t from, size_t size) {
  size_t i = from;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t AsciiJsonSize(std::string_view json) {
  size_t size = 0;
  for (size_t i = 0; i < json.size();) {
    const size_t run = AsciiRun(json.data(), i, json.size());
    size += run - i;
    i = run;
    if (i == json.size()) break;
    size_t taken = 0;
    size += DecodeCharacter(json.substr(i), taken) > 0xFFFF ? 12 : 6;
    i += taken;
  }
  return size;
}

char* WriteAsciiJson(std::string_view json, char* out) {
  for (size_t i = 0; i < json.size();) {
    const size_t run = AsciiRun(json.data(), i, json.size());
    out = std::copy(json.data() + i, json.data() + run, out);
    i = run;
    if (i == json.size()) break;
    size_t taken = 0;
    const char32_t character = DecodeCharacter(json.substr(i), taken);
    i += taken;
    if (character > 0xFFFF) {
      const char32_t offset = character - 0x10000;
      out = WriteEscape(out, 0xD800 + (offset >> 10));
      out = WriteEscape(out, 0xDC00 + (offset & 0x3FF));
    } else {
      out = WriteEscape(out, character);
    }
  }
  return out;
}

int SealedAsciiJsonFile(std::string_view json) {
  const int fd = memfd_create("quelvorin-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const size_t size = AsciiJsonSize(json);
  // Taking the file's pages in one call, before writing, is many times quicker than a page fault for each;
  // when it cannot be done, writing still takes them one by one.
  (void)fallocate(fd, 0, 0, static_cast<off_t>(size));
  bool written = true;
  if (size == json.size()) {
    written = WriteAll(fd, json);
  } else {
    // Escaped a slice at a time through one small buffer, so the text is never held twice.
    constexpr size_t kSlice = size_t{1} << 20;
    auto buffer = std::make_unique<char[]>(kSlice * 12);
    for (size_t at = 0; written && at < json.size();) {
      size_t end = std::min(json.size(), at + kSlice);
      // A slice never ends inside a character: continuation bytes stay with their lead.
      while (end < json.size() && (static_cast<unsigned char>(json[end]) & 0xC0) == 0x80 && end - at < kSlice + 3) {
        ++end;
      }
      char* slice_end = WriteAsciiJson(json.substr(at, end - at), buffer.get());
      written = WriteAll(fd, std::string_view(buffer.get(), static_cast<size_t>(slice_end - buffer.get())));
      at = end;
    }
  }
  if (!written || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qv::shell

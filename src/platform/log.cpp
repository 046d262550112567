#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace qv {
namespace {

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<std::FILE*>& LogStream() {
  static std::atomic<std::FILE*> stream{stderr};
  return stream;
}

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return buffer;
}

void WriteLine(std::FILE* stream, std::string line) {
  line.push_back('\n');
  std::lock_guard lock(OutputMutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Control characters written as escapes: a value that holds a line break (a file name, a service's error
// body) must not start a line of its own that reads like another log entry.
void AppendEscaped(std::string& line, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      line.push_back(c);
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += "\\x";
      line.push_back(kHex[byte >> 4]);
      line.push_back(kHex[byte & 0xf]);
    }
  }
}

}  // namespace

void Log(std::string_view message) {
  std::FILE* stream = LogStream().load();
  if (stream == nullptr) return;
  std::string line = Timestamp();
  line.push_back(' ');
  AppendEscaped(line, message);
  WriteLine(stream, std::move(line));
}

void SetLogStream(std::FILE* stream) { LogStream().store(stream); }

void PrintLine(std::string_view line) { WriteLine(stdout, std::string(line)); }

}  // namespace qv

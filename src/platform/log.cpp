#include "platform/log.h"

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

}  // namespace

void Log(std::string_view message) {
  std::string line = Timestamp();
  line.push_back(' ');
  line.append(message);
  WriteLine(stderr, std::move(line));
}

void PrintLine(std::string_view line) { WriteLine(stdout, std::string(line)); }

}  // namespace qv

// The command line of quelvorin-headless (the desktop program reads none).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_or.h"

namespace qv::headless {

struct Options {
  int port = 0;  // 0: any free port
  std::optional<std::filesystem::path> config_dir;
  // Service hosts (host[:port], no scheme) replacing the build-time ones; absent keeps the built one.
  std::optional<std::string> plex_host, plex_test_host, colo_suffix, colo_test_suffix;
  std::optional<std::string> connect_host, connect_test_host;
  std::optional<std::filesystem::path> ca_file;
};

// Accepts "--name value" and "--name=value". Errors name the offending argument.
ErrorOr<Options> ParseOptions(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace qv::headless

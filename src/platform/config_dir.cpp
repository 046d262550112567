/*
 * Finds the user's configuration folder from the environment, or takes the override in its place,
 * then appends the program's folder name and creates whatever is missing on the way. Environment
 * paths must be absolute, while a relative override is accepted and resolved. Failures come back
 * as text, with a prefix telling whether finding or creating the folder failed.
 */
#include "platform/config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv {
namespace {

constexpr const char* kAppFolderName = "Quelvorin";

// Makes an unset variable and an empty one look the same to the callers.
std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// mkdir -p: every missing component is made with `mode`; an existing directory is left as it is.
Status MakeDirectories(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    // Iterating "/home/u/" gives "/", "home", "u" and an empty last part; the root and the empty
    // part need no mkdir.
    if (part.empty() || part == "/") continue;
    struct stat info{};
    if (::stat(partial.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      // stat succeeded here, so errno says nothing useful and the reason is supplied by hand.
      return Error{"mkdir " + partial.string() + ": " + std::strerror(ENOTDIR)};
    }
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return Error{"mkdir " + partial.string() + ": " + std::strerror(errno)};
    }
  }
  return Ok();
}

}  // namespace

ErrorOr<std::filesystem::path> getAppDataRoamingPath() {
  std::string config_home = EnvOrEmpty("XDG_CONFIG_HOME");
  if (!config_home.empty()) {
    if (config_home.front() != '/') return Error{"path in $XDG_CONFIG_HOME is relative"};
    return std::filesystem::path(config_home);
  }
  std::string home = EnvOrEmpty("HOME");
  if (home.empty()) return Error{"neither $XDG_CONFIG_HOME nor $HOME are defined"};
  if (home.front() != '/') return Error{"path in $HOME is relative"};
  return std::filesystem::path(home) / ".config";
}

ErrorOr<std::filesystem::path> getMyAppConfigPath(const std::optional<std::filesystem::path>& root_override) {
  std::filesystem::path root;
  if (root_override) {
    if (root_override->empty()) return Error{"error getting user config directory: empty configuration folder"};
    std::error_code error;
    // A relative override is taken from the current directory, so the returned folder stays valid
    // if that directory changes later.
    root = std::filesystem::absolute(*root_override, error);
    if (error) return Error{"error getting user config directory: " + error.message()};
  } else {
    root = QV_TRY_VALUE(getAppDataRoamingPath(), "error getting user config directory: ");
  }
  std::filesystem::path folder = root / kAppFolderName;
  QV_TRY(MakeDirectories(folder, 0755), "error creating application config directory: ");
  return folder;
}

}  // namespace qv

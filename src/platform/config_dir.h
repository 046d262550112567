// The per-user configuration folder and the program's own folder inside it.
//
// On Linux the per-user configuration folder is $XDG_CONFIG_HOME, or ~/.config when that is unset or
// empty. The program keeps everything (its database, its key file) in "Quelvorin" inside that folder.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/error_or.h"

namespace qv {

// The user's configuration folder, or why it cannot be named (no usable $XDG_CONFIG_HOME or $HOME).
ErrorOr<std::filesystem::path> getAppDataRoamingPath();

// The program's folder "Quelvorin" under the user's configuration folder, made with any missing parents
// (mode 0755 before the umask) when missing; an existing folder is used unchanged. `root_override`
// replaces the user's configuration folder (quelvorin-headless --config-dir); the desktop program never
// sets it. Errors: "error getting user config directory: ..." or
// "error creating application config directory: ...".
ErrorOr<std::filesystem::path> getMyAppConfigPath(
    const std::optional<std::filesystem::path>& root_override = std::nullopt);

}  // namespace qv

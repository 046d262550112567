#include "shell/page_module_folder.h"

#include <filesystem>
#include <system_error>

#ifndef QV_INSTALLED_PAGE_MODULE_FOLDER
#error "the build gives the page module's installed folder, relative to the executable's"
#endif

namespace qv::shell {

std::string_view InstalledPageModuleFolder() { return QV_INSTALLED_PAGE_MODULE_FOLDER; }

std::string FindPageModuleFolder(std::string_view executable_folder) {
  const std::filesystem::path base(executable_folder);
  for (const std::filesystem::path& candidate :
       {base / kPageModuleFolder, (base / std::string(InstalledPageModuleFolder())).lexically_normal()}) {
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate.string();
  }
  return "";
}

}  // namespace qv::shell

// Where the window finds its page module (quelvorin-page, a WebKit web process extension; WebKit loads every
// module in the folder it is given, so the module has a folder of its own).
//
// Two layouts: in the build folder the module's folder sits beside the executable (kPageModuleFolder); once
// installed it is at a path relative to the executable's folder that the build fixed (from bin/ to
// lib/quelvorin/quelvorin-page/ under the same prefix), so an installed tree works wherever it was unpacked.
#pragma once

#include <string>
#include <string_view>

namespace qv::shell {

// The page module's folder beside the executable (the build's layout); what the window and the module say to
// each other is in shell/handover/page_protocol.h.
inline constexpr const char* kPageModuleFolder = "quelvorin-page";

// The page module's folder for an executable in `executable_folder`: the folder beside it when that exists,
// else the installed folder when that exists, else "" (the window then hands large answers over by address).
std::string FindPageModuleFolder(std::string_view executable_folder);

// The installed folder relative to the executable's folder, as the build fixed it
// ("../lib/quelvorin/quelvorin-page").
std::string_view InstalledPageModuleFolder();

}  // namespace qv::shell

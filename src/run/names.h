// Picking a credential, data source, routine or object by the name the window shows for it: the name
// matched exactly apart from ASCII letter case, or (where the thing has one) its identifier. A name that
// matches nothing, or more than one thing, is refused with the candidates listed, so the user can retype
// it without opening the window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"

namespace qv::run {

struct Candidate {
  std::string name;
  std::string id;  // "" when the thing is picked by name only
};

// The index of the one candidate `wanted` names. `kind` names the things in the error ("credential").
ErrorOr<std::size_t> PickByName(const std::vector<Candidate>& candidates, std::string_view wanted,
                                std::string_view kind);

}  // namespace qv::run

// Helpers: the stateless holder of the Plex data-source calls and the request-body builders. Each member
// forwards to the subsystem that owns the operation (plex/, format/).
#pragma once

namespace qv {

struct Helpers {};

}  // namespace qv

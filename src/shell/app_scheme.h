// The window's own URI scheme, from which the front-end, its assets and the one-time answers are served.
#pragma once

namespace qv::shell {

inline constexpr const char* kScheme = "quelvorin";
// The only origin that is given answers: the app's page.
inline constexpr const char* kAppOrigin = "quelvorin://app";

}  // namespace qv::shell

// The window's own URI scheme, from which the front-end, its assets and the one-time answers are served, and
// the app's origin on it: the only page that is given answers, by the window and by the page module alike
// (both include this). Plain constants; no GTK or WebKit here.
#pragma once

#include <string_view>

namespace qv::shell {

inline constexpr const char* kScheme = "quelvorin";
inline constexpr const char* kAppOrigin = "quelvorin://app";

// Whether `uri` is an address of the app's origin (quelvorin://app/...); false for none.
inline bool IsAppUri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri), origin(kAppOrigin);
  return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

}  // namespace qv::shell

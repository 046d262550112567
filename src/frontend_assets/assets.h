// The built front-end, embedded in the executable at build time (frontend/dist, or a small placeholder
// page when the front-end has not been built). Both hosts serve these bytes; nothing is read from disk or
// the network at run time.
#pragma once

#include <span>
#include <string_view>

namespace qv {

struct EmbeddedAsset {
  std::string_view path;       // relative to the folder holding index.html, '/'-separated: "assets/app.js"
  std::string_view mime_type;  // "text/javascript; charset=utf-8"
  std::string_view bytes;
};

// Every embedded file, sorted by path. Lives for the whole process.
std::span<const EmbeddedAsset> EmbeddedAssets();

// The asset at `path` (a leading '/' is ignored; "" names index.html), or nullptr. Exact match only: no
// "..", no query, no decoding.
const EmbeddedAsset* FindEmbeddedAsset(std::string_view path);

}  // namespace qv

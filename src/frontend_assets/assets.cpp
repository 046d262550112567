/*
 * Finds embedded files by binary search in a table that must be sorted by path in byte order.
 */
#include "frontend_assets/assets.h"

#include <algorithm>

namespace qv {

// Written by embed_assets at build time (embedded_assets.cpp in the build folder).
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

std::span<const EmbeddedAsset> EmbeddedAssets() { return {kEmbeddedAssets, kEmbeddedAssetCount}; }

const EmbeddedAsset* FindEmbeddedAsset(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  auto assets = EmbeddedAssets();
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  // The search stops at the first path not below the key, so a missing name lands on a neighbour
  // or the end; both are ruled out here.
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace qv

/*
 * Looks up Brotli-compressed assets embedded in the program by path and inflates them. The table
 * keeps a span over a caller-owned entry array and checks on construction that paths ascend
 * strictly. find relies on that order for a binary search, and decompress checks the output length
 * against the recorded size.
 */
#include "vz/config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace vz::config {

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {
  // Strict ascent also rules out duplicate paths, so find has at most one candidate.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    VZ_CHECK(entries_[i - 1].path < entries_[i].path, "embedded asset table is not sorted by path");
  }
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound yields the first path not below the query, so only an exact equal is a hit.
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(
      asset.compressed.size(), reinterpret_cast<const uint8_t*>(asset.compressed.data()), &decoded,
      reinterpret_cast<uint8_t*>(out.data()));
  // A decoder success that yields fewer bytes than recorded still counts as damage.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return err("embedded asset " + std::string(asset.path) + " is damaged");
  }
  return out;
}

}  // namespace vz::config

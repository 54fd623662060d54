#pragma once
// The web user interface's files, stored Brotli-compressed inside the program and looked up by
// the exact path the web view asks for.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"

namespace vz::config {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html": leading "/", folders separated by "/"
  std::string_view content_type;  // MIME type without parameters
  std::string_view compressed;    // Brotli stream
  std::size_t size;               // bytes once decompressed
};

class EmbeddedAssetTable {
 public:
  static constexpr std::string_view kPagePath = "/index.html";

  EmbeddedAssetTable() = default;
  // Entries must be sorted by path with no path twice (the generator writes them so).
  explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> entries);

  // Exact, case-sensitive match; nullptr when there is no such file.
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// The file's original bytes.
Result<std::string> decompress(const EmbeddedAsset& asset);

// MIME type by file extension (case-insensitive); "application/octet-stream" for anything else.
std::string_view content_type_for_path(std::string_view path);

}  // namespace vz::config

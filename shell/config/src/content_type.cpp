/*
 * Maps an asset path to a MIME type by its file extension, which is compared case-insensitively
 * against a fixed table, falling back to application/octet-stream.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "vz/config/asset_table.hpp"

namespace vz::config {

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"wav", "audio/wav"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at 0 covers names such as ".env", which count as having no extension; "a.b/file" has no
  // dot after its last slash, so both fall back.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  // The extension is lowered, so "css/App.CSS" gives "css" and text/css; "x.tar.gz" looks up only
  // "gz", which is unlisted.
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vz::config

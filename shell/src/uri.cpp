/*
 * Parses addresses under the shell's two origins, the bridge origin and the asset origin, into
 * command names and asset table paths. It also decides whether a request or a window address
 * belongs to the shell's own pages. Every check goes through under_origin, and percent_decode
 * turns what remains into bytes.
 */
#include "uri.hpp"

#include "vz/config/asset_table.hpp"
#include "vz/config/shell_origins.hpp"
#include "vz/foundation/utf8.hpp"

namespace vz::shell {

namespace {

// The part of `uri` after "<origin>/", with the "/" kept; nothing when it has another origin.
std::optional<std::string_view> under_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  // Requiring "/" right after the origin keeps an address whose host only begins with the origin's
  // text from counting as under it.
  if (!rest.starts_with('/')) return std::nullopt;
  return rest;
}

}  // namespace

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the "%". For "%4" (size 2, i = 0), i + 2 = 2 reaches the size and
    // the escape is refused, while "%41" (size 3) passes.
    if (i + 2 >= text.size()) return err(std::string(kBadEscapeError));
    const int hi = hex_digit_value(text[i + 1]);
    const int lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return err(std::string(kBadEscapeError));
    // Decoded bytes are pushed as they are, with no UTF-8 check, so "%C3%A9" yields two bytes.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<Result<std::string>> bridge_command(std::string_view uri) {
  auto rest = under_origin(uri, config::kBridgeOrigin);
  if (!rest) return std::nullopt;
  // substr(1) drops the leading "/" that under_origin kept.
  std::string_view name = rest->substr(1);
  // encodeURIComponent leaves no "?" or "#" in a name; one here ends the path.
  if (auto cut = name.find_first_of("?#"); cut != std::string_view::npos) name = name.substr(0, cut);
  return percent_decode(name);
}

std::optional<Result<std::string>> asset_path(std::string_view uri) {
  auto rest = under_origin(uri, config::kAssetOrigin);
  if (!rest) return std::nullopt;
  std::string_view path = *rest;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  // The bare origin with "/" maps straight to the embedded table's page path, with no decoding.
  if (path == "/") return Result<std::string>(std::string(config::EmbeddedAssetTable::kPagePath));
  return percent_decode(path);
}

bool is_local_page(std::string_view view_uri, std::optional<std::string_view> origin,
                   std::optional<std::string_view> referer) {
  // When Origin is present it decides alone. Referer is consulted only when there is no Origin,
  // and a request with neither is not local.
  if (!under_origin(view_uri, config::kAssetOrigin)) return false;
  if (origin) return *origin == config::kAssetOrigin;
  if (referer) return under_origin(*referer, config::kAssetOrigin).has_value();
  return false;
}

std::optional<std::string> window_page_uri(std::string_view url) {
  // Any ':' marks the url as absolute, so a relative path that contains a colon is also refused
  // unless the whole string begins with the asset origin.
  if (url.find(':') != std::string_view::npos) {
    // An absolute address: only one of our own.
    if (under_origin(url, config::kAssetOrigin)) return std::string(url);
    return std::nullopt;
  }
  // A scheme-relative "//host/..." would name another host.
  if (url.starts_with("//")) return std::nullopt;
  std::string out(config::kAssetOrigin);
  // "index.html" becomes the origin plus "/index.html", while "/index.html#x" is appended as is,
  // fragment included.
  if (!url.starts_with('/')) out += '/';
  out += url;
  return out;
}

}  // namespace vz::shell

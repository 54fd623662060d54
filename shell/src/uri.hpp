#pragma once
// Reading the addresses that reach the shell's two schemes, and telling our pages from others.
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"

namespace vz::shell {

inline constexpr std::string_view kBadEscapeError = "invalid percent escape in the address";

// "%41b" -> "Ab"; a "%" not followed by two hex digits is an error.
Result<std::string> percent_decode(std::string_view text);

// The command name of a bridge address ("vzipc://localhost/plugin%3Awindow%7Chide" ->
// "plugin:window|hide"); nothing when the address is not under the bridge origin.
std::optional<Result<std::string>> bridge_command(std::string_view uri);

// The asset table path of an asset address, query and fragment dropped and "/" read as the page
// ("vz://localhost/assets/a.js?v=1" -> "/assets/a.js"); nothing when the address is not under
// the asset origin.
std::optional<Result<std::string>> asset_path(std::string_view uri);

// Whether a request comes from a page we serve: the web view shows a page of the asset origin
// and the request names that origin (Origin, else Referer).
bool is_local_page(std::string_view view_uri, std::optional<std::string_view> origin,
                   std::optional<std::string_view> referer);

// The address a window's `url` option opens: a path of the embedded assets ("index.html",
// "/index.html#x"); nothing for an address of another scheme or host.
std::optional<std::string> window_page_uri(std::string_view url);

}  // namespace vz::shell

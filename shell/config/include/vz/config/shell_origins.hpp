#pragma once
// Where the shell serves our pages and receives their commands. The security policy names these
// origins, so the shell must use exactly these.
//
// Both are custom URI schemes of the web context. The shell registers each with the context's
// security manager as secure (pages count as a secure context) and the bridge scheme as
// CORS-enabled: the page at kAssetOrigin fetches kBridgeOrigin cross-origin, so bridge responses
// carry "Access-Control-Allow-Origin: vz://localhost". Assets are addressed as kAssetOrigin + the
// table path ("vz://localhost/index.html"); the bridge as kBridgeOrigin + "/" + command name.
#include <string_view>

namespace vz::config {

inline constexpr std::string_view kAssetScheme = "vz";
inline constexpr std::string_view kAssetOrigin = "vz://localhost";
inline constexpr std::string_view kBridgeScheme = "vzipc";
inline constexpr std::string_view kBridgeOrigin = "vzipc://localhost";

}  // namespace vz::config

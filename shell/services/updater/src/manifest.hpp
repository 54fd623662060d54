#pragma once
// The update server's answer to a check: 204 for "no update", or 200 with a JSON release
// manifest (see the README of this folder).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "minisign.hpp"
#include "vz/config/semver.hpp"
#include "vz/foundation/result.hpp"
#include "vz/http/url.hpp"

namespace vz::shell::updater {

struct Release {
  std::string version;  // as the manifest writes it
  http::Url url;        // of the package: the new program itself
  Signature signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// A manifest is a few hundred bytes; anything this large is not one.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// No release (204, or a manifest whose version is not newer than `current`), the release
// offered, or the error text (with its prefix) of any other answer.
Result<std::optional<Release>> read_check_answer(long status, std::string_view body, const config::SemVer& current);

// "HTTP 404 Not Found"
std::string http_status_text(long status);

}  // namespace vz::shell::updater

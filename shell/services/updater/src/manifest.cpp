/*
 * Turns the update server's answer to a check into a release to offer, or into nothing when no
 * newer release is offered, and fills in the check endpoint's template. read_check_answer sorts by
 * HTTP status first: 204 means nothing to offer and anything but 200 is a check failure. It then
 * parses the body without exceptions and reads version, url and signature in that order, stopping
 * at the first problem with an invalid-manifest error. An offered version that is not newer ends
 * the check before url and signature are looked at, so they are not checked then.
 */
#include "manifest.hpp"

#include <nlohmann/json.hpp>

#include "version_order.hpp"
#include "vz/http/client.hpp"
#include "vz/shell/updater_service.hpp"

namespace vz::shell::updater {

namespace {

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement containing the pattern is not
  // replaced again and the loop ends.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

Error manifest_error(std::string_view detail) { return err(kInvalidManifestPrefix + std::string(detail)); }

// A member that may be absent or null; otherwise it must be a string.
Result<std::optional<std::string>> optional_string(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // An absent member and a null one both give an empty optional.
  if (it == j.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return manifest_error("`" + std::string(key) + "` is not a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::string> required_string(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return manifest_error("`" + std::string(key) + "` is missing or not a string");
  return it->get<std::string>();
}

}  // namespace

// E.g. ".../{{target}}/{{arch}}/{{current_version}}" with linux, x86_64 and 1.2.3 becomes
// ".../linux/x86_64/1.2.3".
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string s(endpoint);
  replace_all(s, "{{target}}", target);
  replace_all(s, "{{arch}}", arch);
  replace_all(s, "{{current_version}}", current_version);
  return s;
}

std::string http_status_text(long status) {
  auto phrase = http::reason_phrase(status);
  // A status with no known phrase still produces text, with "<unknown status code>" in its place.
  return "HTTP " + std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

Result<std::optional<Release>> read_check_answer(long status, std::string_view body, const config::SemVer& current) {
  if (status == 204) return std::optional<Release>{};
  if (status != 200) return err(kCheckFailedPrefix + http_status_text(status));

  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return manifest_error("not JSON");
  if (!j.is_object()) return manifest_error("not a JSON object");

  Release r;
  VZ_TRY(r.version, required_string(j, "version"));
  auto offered = config::parse_semver(r.version);
  if (!offered) return manifest_error("`version` is not a semantic version: \"" + r.version + "\"");
  // Comes before reading url and signature, so a manifest for an older or equal version is not an
  // error even when the rest is malformed.
  if (!is_newer(*offered, current)) return std::optional<Release>{};

  VZ_TRY(std::string url, required_string(j, "url"));
  auto parsed = http::parse_url(url);
  if (!parsed || parsed->scheme != "https") return manifest_error("`url` is not an https address");
  r.url = std::move(*parsed);

  VZ_TRY(std::string signature, required_string(j, "signature"));
  // Decoded at check time, so a malformed signature fails the check itself.
  auto sig = parse_signature_base64(signature);
  if (!sig) return manifest_error("`signature` is not the Base64 of a minisign signature file");
  r.signature = std::move(*sig);

  VZ_TRY(r.notes, optional_string(j, "notes"));
  VZ_TRY(r.pub_date, optional_string(j, "pub_date"));
  return std::optional<Release>{std::move(r)};
}

}  // namespace vz::shell::updater

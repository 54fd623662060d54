#pragma once
// Absolute URLs as a browser reads them: the scheme and domain hosts lower-cased, percent-encoding
// and IPv4/IPv6 addresses normalised, default ports dropped. Only absolute input is accepted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::http {

struct Url {
  std::string scheme;
  std::string username;  // percent-encoded, as serialised
  std::string password;  // percent-encoded, as serialised
  std::optional<std::string> host;  // serialised: domain, "1.2.3.4", "[::1]", opaque or ""
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  bool opaque_path = false;
  std::string opaque;  // the path when opaque_path
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The port, or the scheme's default when none is written.
  std::optional<std::uint16_t> port_or_default() const;
  std::string path_text() const;
  // The whole URL serialised.
  std::string href() const;
  // The URL without user name, password and fragment.
  std::string href_without_credentials_and_fragment() const;
};

// Nothing when the input is not a valid absolute URL.
std::optional<Url> parse_url(std::string_view input);

// Percent-decodes a serialised component (user name, password) to its bytes.
std::string percent_decode(std::string_view s);

}  // namespace vz::http

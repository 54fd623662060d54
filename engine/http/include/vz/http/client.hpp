#pragma once
// GET over HTTPS with the trust list built into the program, proxies from the environment and
// redirects followed by us, so that each rule (https only, credentials kept to their own host)
// holds on every hop. Used for model downloads and for the updater.
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"
#include "vz/http/url.hpp"

namespace vz::http {

inline constexpr int kDefaultMaxRedirects = 10;

struct ClientOptions {
  // A PEM file trusted besides the built-in roots (tests use it for their own certificate).
  std::optional<std::string> extra_root_ca;
  int max_redirects = kDefaultMaxRedirects;
};

// What a GET does with the final response; followed redirects never reach it. A failure of
// either hook stops the transfer, and its text becomes the answer of `https_get`.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // At the end of the final response's headers, before any of its body.
  virtual Status on_headers(long status) = 0;
  virtual Status on_body(std::string_view piece) = 0;
};

// Blocks its thread for the whole transfer and answers the final status. Credentials in the
// address are sent as Basic authorisation to the same host and port only; each redirect hop
// carries the previous address (without credentials and fragment) as its referer; a redirect
// to anything but https is refused. Proxies: HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy;
// NO_PROXY, no_proxy.
Result<long> https_get(const Url& url, ResponseHandler& handler, const ClientOptions& options,
                       const Environment& env);

// The standard reason phrase of an HTTP status code, if it has one.
std::optional<std::string_view> reason_phrase(long code);

inline constexpr char kClientBuildFailedText[] = "failed to build the HTTPS client";
inline constexpr char kInvalidRedirectText[] = "redirect to an invalid address";
inline constexpr char kInsecureRedirectText[] = "redirect to a non-https address refused";
// "Maximum (10) redirects followed"
std::string too_many_redirects_text(int max_redirects);

}  // namespace vz::http

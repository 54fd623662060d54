#pragma once
// GET over HTTPS with the trust list built into the program, proxies from the environment and
// redirects followed by us, so that each rule (https only, credentials kept to their own host)
// holds on every hop. Used for model downloads and for the updater.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"
#include "vz/http/url.hpp"

namespace vz::http {

inline constexpr int kDefaultMaxRedirects = 10;

// The build's limits (VZ_HTTP_CONNECT_LIMIT_S, VZ_HTTP_IDLE_LIMIT_S).
std::chrono::milliseconds default_connect_limit();
std::chrono::milliseconds default_idle_limit();

struct ClientOptions {
  // A PEM file trusted besides the built-in roots (tests use it for their own certificate).
  std::optional<std::string> extra_root_ca;
  int max_redirects = kDefaultMaxRedirects;
  // Name lookup, TCP, proxy tunnel and TLS handshake of each connection together.
  std::chrono::milliseconds connect_limit = default_connect_limit();
  // Once connected: the longest wait for the next byte of the answer. A transfer that keeps
  // moving, however slowly, is never cut off.
  std::chrono::milliseconds idle_limit = default_idle_limit();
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
// Every time limit's failure begins with this.
inline constexpr char kTimedOutPrefix[] = "timed out: ";
// "timed out: no connection within 30 s"
std::string connect_timed_out_text(std::chrono::milliseconds limit);
// "timed out: nothing received for 60 s"
std::string idle_timed_out_text(std::chrono::milliseconds limit);
bool is_timed_out_text(std::string_view error);
// "Maximum (10) redirects followed"
std::string too_many_redirects_text(int max_redirects);

}  // namespace vz::http

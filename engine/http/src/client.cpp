/*
 * Performs an HTTPS GET by driving one libcurl easy handle through a loop of hops, checking every
 * redirect itself instead of letting libcurl follow it. https_get joins the built-in roots with an
 * optional extra PEM file, initialises libcurl once per process and hands the work to a Transfer.
 * Transfer configures the handle once, then on each hop sets the headers, referer and address,
 * performs the request and decides from the status and Location whether to go on. The libcurl
 * callbacks share the Transfer's fields: on_header and on_body feed the handler only for the final
 * response, and on_progress enforces the idle limit from the time of the last byte. A failure that
 * a callback stores in failure_ takes priority over libcurl's own result code.
 */
#include "vz/http/client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "builtin_roots.hpp"
#include "vz/foundation/os_error.hpp"

namespace vz::http {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the first variable that is set and non-empty, so an empty HTTPS_PROXY falls through to
// https_proxy.
std::optional<std::string> first_set(const Environment& env, const char* a, const char* b) {
  for (const char* name : {a, b}) {
    auto v = env(name);
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

// Standard base64 with '=' padding. For example, "user:pw" is 7 bytes: two full groups give 8
// characters, and the 1-byte tail gives 2 characters plus "==", 12 in all.
std::string base64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Runs while at least three bytes remain, so i stops at the start of a tail of 0, 1 or 2 bytes.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Only these five codes are treated as redirects; 300, 304 and the rest are final answers that go
// to the handler.
bool followed_redirect_status(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

Result<std::string> read_file(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Owns one hop's header list and frees it when that loop iteration ends, after curl_easy_perform
// has used it.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
};

void global_init() {
  static std::once_flag once;
  // call_once makes concurrent first calls run curl_global_init a single time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET with its redirects.
class Transfer {
 public:
  // Holds the handler and options by reference, so both must outlive the Transfer, as they do
  // inside https_get.
  Transfer(ResponseHandler& handler, const ClientOptions& options) : handler_(handler), options_(options) {}
  ~Transfer() {
    if (h_) curl_easy_cleanup(h_);
  }

  Result<long> run(const Url& url, const std::string& roots, const Environment& env) {
    h_ = curl_easy_init();
    if (!h_) return err(kClientBuildFailedText);
    VZ_TRY_STATUS(configure(roots, env));

    Url current = url;
    std::optional<std::string> authorization;
    // User name and password are percent-decoded before encoding, so "a%40b" with "p" is sent as
    // base64 of "a@b:p".
    if (!url.username.empty() || !url.password.empty()) {
      authorization = "Authorization: Basic " +
                      base64(percent_decode(url.username) + ":" + percent_decode(url.password));
    }
    std::optional<std::string> referer;
    // followed counts the redirects already taken; with max_redirects 10, ten are followed and an
    // eleventh redirect response ends with the too-many text. With 0, the first redirect fails.
    for (int followed = 0;; ++followed) {
      CurlList headers;
      if (authorization) headers.list = curl_slist_append(headers.list, authorization->c_str());
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers.list);
      // On the first hop nullptr clears any referer; later hops send the previous hop's
      // credential-free address.
      curl_easy_setopt(h_, CURLOPT_REFERER, referer ? referer->c_str() : nullptr);
      // Credentials travel in our own header only, so the address handed on carries none.
      std::string target = current.href_without_credentials_and_fragment();
      curl_easy_setopt(h_, CURLOPT_URL, target.c_str());

      // Per-hop reset: a cleared errbuf_ keeps client_error from reporting an earlier hop's text,
      // and connected_ and received_ restart because dlnow counts from zero on each perform.
      errbuf_[0] = '\0';
      connected_ = false;
      received_ = 0;
      CURLcode rc = curl_easy_perform(h_);
      // When a callback aborted the transfer, rc only reflects that abort, so the stored handler
      // or idle-limit text is the answer.
      if (failure_) return err(*failure_);
      // No limit but the connect limit is given to libcurl, so this is the connect limit.
      if (rc == CURLE_OPERATION_TIMEDOUT) return err(connect_timed_out_text(options_.connect_limit));
      if (rc != CURLE_OK) return err(client_error(rc));

      long code = 0;
      curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
      // No target means this response was final; its headers and body have already gone to the
      // handler.
      auto next = redirect_target(code);
      if (!next) return code;
      if (followed == options_.max_redirects) return err(too_many_redirects_text(options_.max_redirects));
      auto next_url = parse_url(*next);
      if (!next_url) return err(kInvalidRedirectText);
      if (next_url->scheme != "https") return err(kInsecureRedirectText);
      if (next_url->host != current.host || next_url->port_or_default() != current.port_or_default()) {
        authorization.reset();
      }
      referer = target;
      current = std::move(*next_url);
    }
  }

 private:
  Status configure(const std::string& roots, const Environment& env) {
    auto set = [&](CURLoption opt, auto value) { return curl_easy_setopt(h_, opt, value) == CURLE_OK; };
    // CURL_BLOB_COPY makes libcurl keep its own copy of the roots, so the blob and the string need
    // not outlive configure.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
    auto proxy = first_set(env, "HTTPS_PROXY", "https_proxy");
    if (!proxy) proxy = first_set(env, "ALL_PROXY", "all_proxy");
    auto no_proxy = first_set(env, "NO_PROXY", "no_proxy");
    // The chain stops at the first option libcurl rejects, and any rejection fails the whole
    // client build.
    bool ok = set(CURLOPT_ERRORBUFFER, errbuf_) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_PROTOCOLS_STR, "https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
              set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
              set(CURLOPT_SSL_ENABLE_ALPN, 1L) && set(CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
              set(CURLOPT_HTTP_TRANSFER_DECODING, 1L) &&
              set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
              // Only the built-in roots: neither the system's bundle nor its folder.
              set(CURLOPT_CAINFO, static_cast<char*>(nullptr)) &&
              set(CURLOPT_CAPATH, static_cast<char*>(nullptr)) && set(CURLOPT_CAINFO_BLOB, &blob) &&
              set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr)) &&
              set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr)) &&
              set(CURLOPT_PROXY_CAINFO_BLOB, &blob) &&
              // Set even when empty, so libcurl does not read the environment in its own order.
              set(CURLOPT_PROXY, proxy ? proxy->c_str() : "") &&
              set(CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "") &&
              set(CURLOPT_CONNECTTIMEOUT_MS, limit_ms(options_.connect_limit)) &&
              // The idle limit is ours: libcurl's low-speed check averages over seconds and
              // would cut off a transfer that is slow but still moving.
              set(CURLOPT_NOPROGRESS, 0L) && set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress) &&
              set(CURLOPT_XFERINFODATA, this) && set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected) &&
              set(CURLOPT_PREREQDATA, this) &&
              set(CURLOPT_WRITEFUNCTION, &Transfer::on_body) && set(CURLOPT_WRITEDATA, this) &&
              set(CURLOPT_HEADERFUNCTION, &Transfer::on_header) && set(CURLOPT_HEADERDATA, this);
    if (!ok) return err(kClientBuildFailedText);
    return {};
  }

  // 0 would mean libcurl's own default; a limit is at least a millisecond.
  static long limit_ms(std::chrono::milliseconds limit) {
    // Example: a limit of 0 ms or a negative one becomes 1 ms, and a count above LONG_MAX is
    // capped there.
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, LONG_MAX));
  }

  // Stamps the time of the latest activity, which on_progress measures the idle limit against.
  void moved() { last_byte_ = Clock::now(); }

  // The connection is up (new or reused) and the request about to go: the idle clock starts.
  static int on_connected(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->connected_ = true;
    self->moved();
    return CURL_PREREQFUNC_OK;
  }

  // Called often while bytes flow and about once a second while none do.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // Before a connection exists only the connect limit applies, so the idle clock is not checked.
    if (!self->connected_) return 0;
    // Any change in the downloaded byte count counts as movement; header lines also count through
    // on_header.
    if (dlnow != self->received_) {
      self->received_ = dlnow;
      self->moved();
      return 0;
    }
    // Example: with a 60 s idle limit and the last byte at time t, a progress call at t+61 s with
    // an unchanged count stores the failure and returns 1, which aborts the transfer.
    if (Clock::now() - self->last_byte_ > self->options_.idle_limit) {
      self->failure_ = idle_timed_out_text(self->options_.idle_limit);
      return 1;
    }
    return 0;
  }

  std::optional<std::string> redirect_target(long code) {
    if (!followed_redirect_status(code)) return std::nullopt;
    char* next = nullptr;
    // A followed code without a Location libcurl can resolve gives nothing, so that response is
    // treated as final.
    if (curl_easy_getinfo(h_, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) return std::nullopt;
    return std::string(next);
  }

  std::string client_error(CURLcode rc) const {
    // Prefers libcurl's detailed message with trailing line breaks removed, falling back to the
    // generic text for rc.
    std::string detail = errbuf_;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return detail.empty() ? curl_easy_strerror(rc) : detail;
  }

  long response_code() const {
    long code = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // A response that names a redirect target is followed, not handed on (libcurl resolves the
  // target only once the transfer has ended, so the header is noted as it passes).
  bool redirecting() const { return followed_redirect_status(response_code()) && location_seen_; }

  // Receives one header line per call, including the status line of each response on the way:
  // interim, redirect and final.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->moved();
    std::string_view line(data, size * count);
    auto starts_ci = [&](std::string_view prefix) {
      if (line.size() < prefix.size()) return false;
      for (size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
      }
      return true;
    };
    // A new status line starts a new response, so a Location seen on an earlier one does not carry
    // over.
    if (starts_ci("http/")) {
      self->location_seen_ = false;
    } else if (line == "\r\n" || line == "\n") {
      // The end of a response's headers. Interim (1xx) responses are not the final one.
      if (self->response_code() >= 200 && !self->redirecting()) {
        // Runs once, at the blank line ending the final response's headers; returning 0 makes
        // libcurl abort, and run then answers the handler's text.
        if (auto s = self->handler_.on_headers(self->response_code()); !s) {
          self->failure_ = s.error();
          return 0;
        }
      }
    } else if (starts_ci("location:")) {
      // 9 is the length of "location:". A value of only whitespace is not counted as a redirect
      // target.
      auto value = line.substr(9);
      self->location_seen_ = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->moved();
    const size_t len = size * count;
    // The body is consumed but not passed on; returning its full length keeps libcurl from
    // treating the call as a failure.
    if (self->redirecting()) return len;  // a redirect's body
    if (auto s = self->handler_.on_body(std::string_view(data, len)); !s) {
      self->failure_ = s.error();
      return 0;
    }
    return len;
  }

  ResponseHandler& handler_;
  const ClientOptions& options_;
  CURL* h_ = nullptr;
  // Set by a callback just before it aborts the transfer, and checked by run right after each
  // perform.
  std::optional<std::string> failure_;
  // True once the current response has shown a non-empty Location; redirecting() needs it besides
  // the status code.
  bool location_seen_ = false;
  bool connected_ = false;
  // The download count last seen by on_progress, compared with dlnow to detect movement.
  curl_off_t received_ = 0;
  Clock::time_point last_byte_ = Clock::now();
  // Registered as libcurl's error buffer, which must hold CURL_ERROR_SIZE bytes.
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace

// The build supplies both limits as whole seconds.
std::chrono::milliseconds default_connect_limit() { return std::chrono::seconds(VZ_HTTP_CONNECT_LIMIT_S); }
std::chrono::milliseconds default_idle_limit() { return std::chrono::seconds(VZ_HTTP_IDLE_LIMIT_S); }

namespace {
// "30 s", "1.5 s", "0.25 s"
std::string seconds_text(std::chrono::milliseconds limit) {
  // Example: 1500 ms gives "1", then ".500" trimmed to ".5", so "1.5 s"; 250 ms gives "0.25 s";
  // 30000 ms gives "30 s".
  const auto ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto rest = ms % 1000; rest != 0) {
    char frac[8];
    // Eight bytes hold the dot, three digits and the terminator.
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(rest < 0 ? -rest : rest));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text + " s";
}
}  // namespace

std::string connect_timed_out_text(std::chrono::milliseconds limit) {
  return kTimedOutPrefix + std::string("no connection within ") + seconds_text(limit);
}

std::string idle_timed_out_text(std::chrono::milliseconds limit) {
  return kTimedOutPrefix + std::string("nothing received for ") + seconds_text(limit);
}

// sizeof minus one leaves out the terminator; an error shorter than the prefix yields a shorter
// substring and no match.
bool is_timed_out_text(std::string_view error) { return error.substr(0, sizeof kTimedOutPrefix - 1) == kTimedOutPrefix; }

std::string too_many_redirects_text(int max_redirects) {
  return "Maximum (" + std::to_string(max_redirects) + ") redirects followed";
}

Result<long> https_get(const Url& url, ResponseHandler& handler, const ClientOptions& options,
                       const Environment& env) {
  // The extra file is appended after a newline so its first certificate starts on a line of its
  // own.
  std::string roots(detail::kBuiltinRoots, detail::kBuiltinRootsSize);
  if (options.extra_root_ca) {
    VZ_TRY(std::string extra, read_file(*options.extra_root_ca));
    roots += "\n" + extra;
  }
  global_init();
  Transfer transfer(handler, options);
  return transfer.run(url, roots, env);
}

// Standard codes map to their phrases; any other code, such as 299, gives nothing.
std::optional<std::string_view> reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

}  // namespace vz::http

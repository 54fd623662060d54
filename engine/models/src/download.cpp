#include "vz/engine/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>

#include "builtin_roots.hpp"
#include "vz/core/utf8.hpp"
#include "vz/engine/url.hpp"

namespace vz::engine {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxRedirects = 10;

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Like `mkdir -p` with bits 0777 under the umask; a folder that appears meanwhile is fine.
Status create_dir_all(const fs::path& p) {
  if (p.empty()) return {};
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int e = errno;
  if (e != ENOENT) {
    if (is_dir(p)) return {};
    return err(os_error_text(e));
  }
  fs::path parent = p.parent_path();
  if (parent != p) {
    if (auto s = create_dir_all(parent); !s) return s;
  }
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  e = errno;
  if (is_dir(p)) return {};
  return err(os_error_text(e));
}

// One download per partial file at a time, process-wide: a second download of the same target
// waits here and then finds the finished file.
class PartialFileLocks {
 public:
  void lock(const std::string& key) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return busy_.count(key) == 0; });
    busy_.insert(key);
  }
  void unlock(const std::string& key) {
    {
      std::lock_guard<std::mutex> g(m_);
      busy_.erase(key);
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

PartialFileLocks& partial_file_locks() {
  static auto* locks = new PartialFileLocks;  // never destroyed: workers may outlive statics
  return *locks;
}

class PartialFileGuard {
 public:
  explicit PartialFileGuard(std::string key) : key_(std::move(key)) { partial_file_locks().lock(key_); }
  ~PartialFileGuard() { partial_file_locks().unlock(key_); }
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;

 private:
  std::string key_;
};

std::optional<std::string> first_set(const Environment& env, const char* a, const char* b) {
  for (const char* name : {a, b}) {
    auto v = env(name);
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

std::string base64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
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

bool followed_redirect_status(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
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

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
};

// One GET with its redirects, the body streamed into the partial file.
class Transfer {
 public:
  Transfer(fs::path partial) : partial_(std::move(partial)) {}
  ~Transfer() {
    if (fd_ >= 0) ::close(fd_);
    if (h_) curl_easy_cleanup(h_);
  }

  Result<void> run(const Url& url, const std::string& roots, const Environment& env) {
    h_ = curl_easy_init();
    if (!h_) return err("failed to build the HTTPS client");
    if (auto s = configure(roots, env); !s) return s;

    Url current = url;
    std::optional<std::string> authorization;
    if (!url.username.empty() || !url.password.empty()) {
      authorization = "Authorization: Basic " +
                      base64(percent_decode(url.username) + ":" + percent_decode(url.password));
    }
    std::optional<std::string> referer;
    for (int followed = 0;; ++followed) {
      CurlList headers;
      if (authorization) headers.list = curl_slist_append(headers.list, authorization->c_str());
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers.list);
      curl_easy_setopt(h_, CURLOPT_REFERER, referer ? referer->c_str() : nullptr);
      // Credentials travel in our own header only, so the address handed on carries none.
      std::string target = current.href_without_credentials_and_fragment();
      curl_easy_setopt(h_, CURLOPT_URL, target.c_str());

      errbuf_[0] = '\0';
      CURLcode rc = curl_easy_perform(h_);
      if (failure_) return err(*failure_);
      if (rc != CURLE_OK) return err(client_error(rc));

      long code = 0;
      curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
      if (auto next = redirect_target(code)) {
        if (followed == kMaxRedirects) {
          return err("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
        }
        auto next_url = parse_url(*next);
        if (!next_url) return err("redirect to an invalid address");
        if (next_url->scheme != "https") return err("redirect to a non-https address refused");
        if (next_url->host != current.host || next_url->port_or_default() != current.port_or_default()) {
          authorization.reset();
        }
        referer = target;
        current = std::move(*next_url);
        continue;
      }
      if (code < 200 || code > 299) return err(status_failure_text(code));
      if (fd_ < 0) {
        if (auto s = open_partial(); !s) return s;
      }
      int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) return err(os_error_text(errno));
      return {};
    }
  }

 private:
  Status configure(const std::string& roots, const Environment& env) {
    auto set = [&](CURLoption opt, auto value) { return curl_easy_setopt(h_, opt, value) == CURLE_OK; };
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
    auto proxy = first_set(env, "HTTPS_PROXY", "https_proxy");
    if (!proxy) proxy = first_set(env, "ALL_PROXY", "all_proxy");
    auto no_proxy = first_set(env, "NO_PROXY", "no_proxy");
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
              // libcurl cannot switch its connect limit off; this is as long as it allows.
              set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX)) &&
              set(CURLOPT_WRITEFUNCTION, &Transfer::on_body) && set(CURLOPT_WRITEDATA, this) &&
              set(CURLOPT_HEADERFUNCTION, &Transfer::on_header) && set(CURLOPT_HEADERDATA, this);
    if (!ok) return err("failed to build the HTTPS client");
    return {};
  }

  std::optional<std::string> redirect_target(long code) {
    if (!followed_redirect_status(code)) return std::nullopt;
    char* next = nullptr;
    if (curl_easy_getinfo(h_, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) return std::nullopt;
    return std::string(next);
  }

  std::string client_error(CURLcode rc) const {
    std::string detail = errbuf_;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return detail.empty() ? curl_easy_strerror(rc) : detail;
  }

  Status open_partial() {
    if (has_nul(partial_)) return err(kNulByteText);
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return err(os_error_text(errno));
    return {};
  }

  // Notes whether the response under way names a redirect target (libcurl resolves it only once
  // the transfer has ended).
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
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
    if (starts_ci("http/")) {
      self->location_seen_ = false;
    } else if (line == "\r\n" || line == "\n") {
      // The end of a response's headers: a final success creates (or empties) the partial file
      // before any of its body arrives; any other final answer is judged by its status alone,
      // whatever becomes of its body.
      long code = 0;
      curl_easy_getinfo(self->h_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 && code <= 299 && self->fd_ < 0) {
        if (auto s = self->open_partial(); !s) {
          self->failure_ = s.error();
          return 0;
        }
      } else if (code >= 300 && !(followed_redirect_status(code) && self->location_seen_)) {
        self->failure_ = status_failure_text(code);
        return 0;
      }
    } else if (starts_ci("location:")) {
      auto value = line.substr(9);
      self->location_seen_ = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t len = size * count;
    long code = 0;
    curl_easy_getinfo(self->h_, CURLINFO_RESPONSE_CODE, &code);
    if (followed_redirect_status(code) && self->location_seen_) return len;  // a redirect's body
    if (code < 200 || code > 299) {
      self->failure_ = status_failure_text(code);
      return 0;
    }
    if (self->fd_ < 0) {
      if (auto s = self->open_partial(); !s) {
        self->failure_ = s.error();
        return 0;
      }
    }
    for (size_t done = 0; done < len;) {
      ssize_t n = ::write(self->fd_, data + done, len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        self->failure_ = os_error_text(errno);
        return 0;
      }
      done += static_cast<size_t>(n);
    }
    return len;
  }

  fs::path partial_;
  CURL* h_ = nullptr;
  int fd_ = -1;
  std::optional<std::string> failure_;
  bool location_seen_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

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

std::string status_failure_text(long code) {
  auto phrase = reason_phrase(code);
  return "download failed: HTTP " + std::to_string(code) + " " +
         std::string(phrase ? *phrase : "<unknown status code>");
}

Result<std::string> download_model(const DownloadSettings& settings, const Environment& env,
                                   std::string_view url_text, std::string_view file) {
  auto url = parse_url(url_text);
  if (!url) return err("invalid URL");
  if (url->scheme != "https") return err("model download must use https");
  if (!url->host || *url->host != settings.allowed_host) return err("model download host not allowed");

  auto dir = models_dir(env);
  if (!dir) return std::move(dir).take_error();
  if (auto s = create_dir_all(dir.value()); !s) return std::move(s).take_error();

  auto name = file_name_part(file);
  if (!name) return err("invalid file name");
  const fs::path target = dir.value() / *name;
  const fs::path partial = partial_path(target);

  PartialFileGuard guard(partial.native());
  struct stat st;
  if (!has_nul(target) && ::stat(target.c_str(), &st) == 0) return lossy_utf8(target.native());

  std::string roots(detail::kBuiltinRoots, detail::kBuiltinRootsSize);
  if (settings.extra_root_ca) {
    auto extra = read_file(*settings.extra_root_ca);
    if (!extra) return std::move(extra).take_error();
    roots += "\n" + extra.value();
  }

  global_init();
  Transfer transfer(partial);
  if (auto s = transfer.run(*url, roots, env); !s) return std::move(s).take_error();
  if (has_nul(target)) return err(kNulByteText);
  if (::rename(partial.c_str(), target.c_str()) != 0) return err(os_error_text(errno));
  return lossy_utf8(target.native());
}

}  // namespace vz::engine

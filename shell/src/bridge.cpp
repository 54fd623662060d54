// The two schemes: our embedded pages (with the content security policy) and the command bridge.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "gtk_util.hpp"
#include "shell.hpp"
#include "uri.hpp"
#include "vz/config/shell_origins.hpp"

namespace vz::shell {

namespace {

constexpr std::string_view kServicePrefix = "plugin:";
constexpr std::string_view kOpenerCommand = "plugin:shell|open";
// A request or answer at least this large leaves the heap with free memory worth handing back.
constexpr std::size_t kLargeRequest = std::size_t{4} << 20;
// Long enough for the command's arguments to have gone with the command, on a worker too.
constexpr guint kTrimDelayMs = 250;

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* v = soup_message_headers_get_one(headers, name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

// The request's body, read once into the text that becomes the command's arguments.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  std::size_t used = 0;
  body.resize(1 << 16);
  for (;;) {
    if (used == body.size()) body.resize(body.size() * 2);
    const gssize n = g_input_stream_read(in, body.data() + used, body.size() - used, nullptr, nullptr);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  body.resize(used);
  g_object_unref(in);
  return body;
}

struct PendingAnswer {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  bool large = false;
};

std::string bridge_cors_origin() { return std::string(config::kAssetOrigin); }

// For the dictation benchmark (a test build's VZ_TEST_BRIDGE_TIMES): what a program command took
// natively, from its arguments' arrival to its answer, so that the page's own timing of the same
// call gives the bridge's share.
app::Reply timed(std::string command, std::size_t request_bytes, app::Reply reply) {
  const auto begin = std::chrono::steady_clock::now();
  return [command = std::move(command), request_bytes, begin, reply = std::move(reply)](Result<JsonText> result) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const std::size_t answer_bytes = result.ok() ? result.value().size() : result.error().size();
    std::fprintf(stderr, "[bridge] %s: request %zu bytes, answer %zu bytes, native %.3f ms\n", command.c_str(),
                 request_bytes, answer_bytes, ms);
    std::fflush(stderr);
    reply(std::move(result));
  };
}

void answer_error(WebKitURISchemeRequest* request, guint status, std::string text,
                  std::function<void()> released = {}) {
  finish_request(request, status, std::move(text), "text/plain",
                 {{"Access-Control-Allow-Origin", bridge_cors_origin()}, {"Cache-Control", "no-store"}},
                 std::move(released));
}

}  // namespace

void Shell::serve_asset(WebKitURISchemeRequest* request) {
  const std::initializer_list<Header> headers = {
      {"Content-Security-Policy", policy_},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
  };
  auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
  const config::EmbeddedAsset* asset = nullptr;
  if (path && path->ok()) asset = context_.assets.find(path->value());
  if (!asset) {
    finish_request(request, 404, "not found", "text/plain", headers);
    return;
  }
  auto bytes = config::decompress(*asset);
  if (!bytes) {
    finish_request(request, 500, bytes.error(), "text/plain", headers);
    return;
  }
  finish_request(request, 200, std::move(bytes).value(), std::string(asset->content_type).c_str(), headers);
}

void Shell::serve_bridge(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ShellWindow* w = view ? window_of(view) : nullptr;
  if (!w) return answer_error(request, 403, std::string(kNoWindowError));

  const std::string_view method = webkit_uri_scheme_request_get_http_method(request)
                                      ? webkit_uri_scheme_request_get_http_method(request)
                                      : "GET";
  if (method == "OPTIONS") {
    finish_request(request, 204, "", "text/plain",
                   {{"Access-Control-Allow-Origin", bridge_cors_origin()},
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", "Content-Type"}});
    return;
  }
  if (method != "POST") return answer_error(request, 405, std::string(kNotAPostError));

  auto command = bridge_command(webkit_uri_scheme_request_get_uri(request));
  if (!command) return answer_error(request, 404, app::not_found_text(""));
  if (!command->ok()) return answer_error(request, 400, command->error());

  // Who is asking is the web view's business alone: its window, and whether it shows our page.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* view_uri = webkit_web_view_get_uri(view);
  const std::string page = view_uri ? view_uri : "";
  const bool local = is_local_page(page, header(headers, "Origin"), header(headers, "Referer"));
  const config::AccessRequest access{command->value(), w->label, w->label, local, page};
  if (auto decision = config::decide_access(context_.access, access); !decision) {
    return answer_error(request, 403, decision.error());
  }

  auto pending = std::make_shared<PendingAnswer>();
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  app::Reply reply = [this, pending](Result<JsonText> result) {
    if (pending->answered.exchange(true)) return;
    auto finish = [this, pending, result = std::move(result)]() mutable {
      const std::size_t answer_size = result.ok() ? result.value().size() : result.error().size();
      // Once the view has let go of the answer too.
      std::function<void()> released;
      if (pending->large || answer_size >= kLargeRequest) released = [this] { give_memory_back_soon(); };
      if (result.ok()) {
        finish_request(pending->request, 200, std::move(result).value(), "application/json",
                       {{"Access-Control-Allow-Origin", bridge_cors_origin()}, {"Cache-Control", "no-store"}},
                       std::move(released));
      } else {
        answer_error(pending->request, 400, result.error(), std::move(released));
      }
      g_object_unref(pending->request);
    };
    // WebKit's objects belong to the main thread. A task the ended loop never runs keeps its
    // reference: the process is ending anyway.
    if (on_main_thread()) finish();
    else main_thread_->post(std::move(finish));
  };
  std::string body = read_body(request);
  pending->large = body.size() >= kLargeRequest;
  if (bridge_times_ && !command->value().starts_with(kServicePrefix)) reply = timed(command->value(), body.size(), std::move(reply));
  dispatch(*w, std::move(command->value()), std::move(body), std::move(reply));
}

void Shell::dispatch(ShellWindow& window, std::string command, std::string body, app::Reply reply) {
  if (body.empty()) body = "{}";
  if (command.starts_with(kServicePrefix)) return call_service(window, command, std::move(body), std::move(reply));
  if (!commands_.invoke_handler(command, app::Args(std::move(body)), reply)) reply(err(app::not_found_text(command)));
}

void Shell::call_service(ShellWindow& window, std::string_view command, std::string body, app::Reply reply) {
  const std::string_view rest = command.substr(kServicePrefix.size());
  const auto bar = rest.find('|');
  Service* target = bar == std::string_view::npos ? nullptr : service(rest.substr(0, bar));
  if (!target) return reply(err(app::not_found_text(command)));
  const std::string_view name = rest.substr(bar + 1);
  const app::Args args(std::move(body));
  const std::string label = window.label;
  const std::uint64_t page = window.page_id;
  auto channel = [this, &args, name, label, page](std::string_view key) -> Result<std::shared_ptr<ChannelSender>> {
    auto value = args.value(key);
    if (!value) return err(app::arg_error(name, key, value.error()));
    if (!value.value()) return err(app::missing_key_error(name, key));
    const nlohmann::json& v = *value.value();
    auto id = v.is_object() ? v.find("__vzChannel") : v.end();
    if (!v.is_object() || id == v.end() || !id->is_number_integer()) {
      return err(app::arg_error(name, key, app::invalid_type(v, "a channel ({\"__vzChannel\": id})")));
    }
    ShellWindow* w = this->window(label);
    if (!w || w->page_id != page) return err(app::arg_error(name, key, "the page of this channel has gone"));
    return page_channel(*w, id->get<std::int64_t>());
  };
  const ServiceCall call{name, args, label, channel};
  if (!target->call(call, reply)) reply(err(app::not_found_text(command)));
}

// From any thread.
void Shell::give_memory_back_soon() {
  // The heap keeps what a large request freed (its arguments parsed into many small pieces)
  // for the process's life otherwise: hundreds of MiB after one 100 MB request.
  if (trim_scheduled_.exchange(true)) return;
  g_timeout_add(kTrimDelayMs, +[](gpointer self) -> gboolean {
    static_cast<Shell*>(self)->trim_scheduled_ = false;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, this);
}

void Shell::open_in_browser(std::string_view label, const std::string& address) {
  ShellWindow* w = window(label);
  if (!w) return;
  const std::string body = nlohmann::json{{"path", address}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  call_service(*w, kOpenerCommand, body, [](Result<JsonText> result) {
    if (result.ok()) return;
    std::fprintf(stderr, "[shell] the browser did not open the address: %s\n", result.error().c_str());
    std::fflush(stderr);
  });
}

}  // namespace vz::shell

/*
 * Gives tests one WebKit page whose calls reach a real service. The constructor registers the vz
 * and vzipc scheme handlers on the default web context, once per process, and makes this page the
 * one they serve through the static current(). It then builds a view that carries the scripts and
 * puts it in a shown window. load() navigates and pumps the loop until the load finishes, and
 * run() executes script in the page. Each vzipc request goes to bridge(), which records it, passes
 * it to the service and answers it with the CORS headers the page needs.
 */
#pragma once
// A real WebKitGTK web view, for testing the scripts that services put into every page: it serves
// one page at vz://localhost/index.html with the scripts run at document start, as the shell
// does, and hands each vzipc://localhost/<command> request to a real service, answering as the
// bridge does (200 with the JSON text, another status with the error text). Needs an X server
// (XServer) first. The service must answer on the main thread (as the opener and the dialogs do).
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vz/shell/service.hpp"
#include "vz/shell/testing/main_loop.hpp"

namespace vz::shell::testing {

// One entry per vzipc request that bridge() took in, including those answered 404; OPTIONS
// preflights are not recorded.
struct BridgeRequest {
  std::string command;  // "plugin:shell|open"
  std::string body;     // the JSON text sent
};

class WebPage {
 public:
  // `service` answers the requests whose command is "plugin:<its name>|..."; the window label
  // of the calls is "main".
  WebPage(std::vector<std::string> scripts, std::string html, std::shared_ptr<Service> service)
      : html_(std::move(html)), service_(std::move(service)) {
    // The handlers go on the shared default context, so they are registered only once and look up
    // the page through current().
    register_schemes();
    // The most recently constructed page takes over both schemes; an earlier page that is still
    // alive gets no more requests.
    current() = this;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& s : scripts) {
      WebKitUserScript* script = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                         webkit_web_context_get_default(), nullptr));
    // The view holds the manager through its property, so this reference is no longer needed.
    g_object_unref(content);
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window_, 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // loaded_ is only ever set to true, never reset.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<WebPage*>(p)->loaded_ = true;
                     }),
                     this);
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  // Destroying the window takes the view with it. current() is cleared only while it is still this
  // page, so a newer page keeps serving.
  ~WebPage() {
    gtk_widget_destroy(GTK_WIDGET(window_));
    if (current() == this) current() = nullptr;
  }
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  bool load() {
    webkit_web_view_load_uri(view_, "vz://localhost/index.html");
    // False when the load does not finish within pump_until's default 20 seconds.
    return pump_until([this] { return loaded_; });
  }

  // Runs `body` as an async function in the page and answers its result as JSON text, or the
  // exception's text.
  Result<std::string> run(const std::string& body) {
    // The callback writes into this stack object, and run() pumps the loop until it sets done.
    struct Out {
      bool done = false;
      Result<std::string> result = err("pending");
    } out;
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* r, gpointer p) {
          auto* o = static_cast<Out*>(p);
          GError* e = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), r, &e);
          if (!v) {
            o->result = err(e ? e->message : "?");
            if (e) g_error_free(e);
          } else {
            // A body that returns nothing answers the text "undefined"; returning {a: 1} answers
            // {"a":1}, since indent 0 gives compact JSON.
            if (jsc_value_is_undefined(v)) {
              o->result = std::string("undefined");
            } else {
              gchar* json = jsc_value_to_json(v, 0);
              o->result = std::string(json ? json : "null");
              g_free(json);
            }
            g_object_unref(v);
          }
          o->done = true;
        },
        &out);
    // Uses pump_until's default limit of 20 seconds.
    if (!pump_until([&] { return out.done; })) return err("the script did not finish");
    return out.result;
  }

  const std::vector<BridgeRequest>& requests() const { return requests_; }
  bool wait_requests(std::size_t n) {
    return pump_until([&] { return requests_.size() >= n; });
  }
  GtkWindow* window() const { return window_; }

 private:
  // A function-local static keeps this header-only class free of an out-of-line definition.
  static WebPage*& current() {
    static WebPage* page = nullptr;
    return page;
  }

  static void register_schemes() {
    static bool done = false;
    if (done) return;
    done = true;
    WebKitWebContext* ctx = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vz");
    webkit_security_manager_register_uri_scheme_as_secure(security, "vzipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vzipc");
    webkit_web_context_register_uri_scheme(
        ctx, "vz",
        +[](WebKitURISchemeRequest* request, gpointer) {
          WebPage* page = current();
          // With no current page, the response is an empty HTML document.
          const std::string html = page ? page->html_ : "";
          // The stream gets its own g_strdup copy, which g_free releases, because html goes away
          // when the handler returns.
          GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), html.size(), g_free);
          webkit_uri_scheme_request_finish(request, stream, html.size(), "text/html");
          g_object_unref(stream);
        },
        nullptr, nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, "vzipc", +[](WebKitURISchemeRequest* request, gpointer) { if (current()) current()->bridge(request); },
        nullptr, nullptr);
  }

  static void respond(WebKitURISchemeRequest* request, int status, const std::string& body) {
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(body.c_str()), body.size(), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, body.size());
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, status == 200 ? "application/json" : "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "vz://localhost");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  void bridge(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Preflights get 204 with the CORS headers and are neither recorded nor passed to the service.
    if (method && std::string(method) == "OPTIONS") {
      respond(request, 204, "");
      return;
    }
    // The path arrives escaped, e.g. "/plugin%3Ashell%7Copen" becomes "plugin:shell|open" once
    // unescaped and stripped of its slash.
    gchar* command = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    std::string cmd = command ? command : "";
    g_free(command);
    if (!cmd.empty() && cmd.front() == '/') cmd.erase(0, 1);
    std::string body;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
      char buf[4096];
      gssize n;
      while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, n);
      g_object_unref(in);
    }
    requests_.push_back({cmd, body});
    // For a service named "shell" the prefix is "plugin:shell|", and the service is called with
    // "open".
    const std::string prefix = "plugin:" + std::string(service_->name()) + "|";
    if (!cmd.starts_with(prefix)) {
      respond(request, 404, "Command " + cmd + " not found");
      return;
    }
    // An empty body is passed as "{}".
    const app::Args args(body.empty() ? "{}" : body);
    // Keeps the request alive until the answer, which may come after bridge() returns; the reply
    // callback drops this reference.
    g_object_ref(request);
    ServiceCall call{std::string_view(cmd).substr(prefix.size()), args, "main",
                     [](std::string_view) -> Result<std::shared_ptr<ChannelSender>> { return err("no channels"); }};
    const bool handled = service_->call(call, [request](Result<JsonText> r) {
      if (r.ok()) {
        respond(request, 200, r.value());
      } else {
        respond(request, 400, r.error());
      }
      g_object_unref(request);
    });
    // When the service does not take the command, the reference taken above is dropped here.
    if (!handled) {
      respond(request, 404, "Command " + cmd + " not found");
      g_object_unref(request);
    }
  }

  std::string html_;
  std::shared_ptr<Service> service_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool loaded_ = false;
  std::vector<BridgeRequest> requests_;
};

}  // namespace vz::shell::testing

/*
 * Owns the program's windows, its named service slots and the one web context their pages share.
 * build runs the start-up in this order: adopt the configuration, claim the single-instance guard,
 * start the toolkit, set up the web context and its two schemes, make the services, open the
 * configured windows, run each service's setup hook, then listen for later launches. Window and
 * page events reach the services through page_gone. PageChannel posts messages for a page to the
 * main thread and drops any meant for a page that has since been replaced. run blocks in the
 * toolkit's loop and ends the process when it returns.
 */
#include "shell.hpp"

#include "instance_and_process.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "unavailable_services.hpp"
#include "downloads.hpp"
#include "vz/config/security_policy.hpp"
#include "vz/config/shell_origins.hpp"
#include "vz/foundation/user_folders.hpp"
#include "vz/shell/test_hooks.hpp"
#include "web_certificate.hpp"

namespace vz::shell {

std::string no_window_text(std::string_view label) {
  return "no window with the label `" + std::string(label) + "`";
}

namespace {

// A page whose web process ends again within this time is not loaded again.
constexpr std::chrono::seconds kPageReloadSpacing{10};

// What the page-bound channels deliver through: the page's own receiver (ui/src/shell/bridge.ts).
class PageChannel final : public ChannelSender {
 public:
  // The page id is taken when the channel is made, so later messages can be matched to that same
  // page.
  PageChannel(Shell* shell, std::string label, std::uint64_t page_id, std::int64_t id)
      : shell_(shell), label_(std::move(label)), page_id_(page_id), id_(id) {}

  void send(JsonText message) override {
    // One queue for every sender and the main thread's order of evaluation keep messages in
    // the order sent.
    shell_->main_thread()->post([shell = shell_, label = label_, page = page_id_, id = id_,
                                 m = std::move(message)] {
      ShellWindow* w = shell->window(label);
      // page_id changes on every committed load, so a message for a page that has navigated away
      // or closed is dropped instead of reaching the page after it.
      if (!w || w->page_id != page) return;  // that page has gone
      // The check on window.__vzShell keeps a page without the receiver from throwing. The JSON
      // text is inserted unquoted, since JSON is already a valid script expression.
      std::string script = "window.__vzShell&&window.__vzShell.message(";
      script += std::to_string(id);
      script += ',';
      script += m;
      script += ')';
      webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  Shell* shell_;
  std::string label_;
  std::uint64_t page_id_;
  std::int64_t id_;
};

// For example, DISPLAY=":1" gives the no-display text followed by " \":1\"".
std::string display_text(const Environment& env) {
  auto d = env("DISPLAY");
  if (!d || d->empty()) return std::string(kNoDisplayError) + " (DISPLAY is not set)";
  return std::string(kNoDisplayError) + " \"" + *d + "\"";
}

}  // namespace

Shell::Shell(std::shared_ptr<platform::GlibMainThread> main_thread, std::shared_ptr<app::WorkerPool> pool,
             Environment env, std::vector<std::string> launch_args)
    : main_thread_(std::move(main_thread)),
      pool_(std::move(pool)),
      env_(std::move(env)),
      launch_args_(std::move(launch_args)),
      main_thread_id_(std::this_thread::get_id()) {}

void Shell::add_service(RegisteredService registered) {
  std::string name(registered.service->name());
  // Registering through the factory path applies the build and duplicate-name checks. Filling the
  // slot right away makes make_services skip it, so this factory is never called.
  add_service(std::move(name), [registered](Shell&) { return registered; });
  services_.back().service = registered.service;
  services_.back().hooks = registered.hooks;
}

void Shell::add_service(std::string name, ServiceFactory make) {
  // Registration closes once build has finished, and each name may appear only once.
  VZ_CHECK(!built_, "a service registered after the build");
  for (const auto& s : services_) VZ_CHECK(s.name != name, "two services under one name");
  services_.push_back(ServiceSlot{std::move(name), nullptr, std::move(make), {}});
}

std::vector<std::string> Shell::service_names() const {
  std::vector<std::string> out;
  for (const auto& s : services_) out.push_back(s.name);
  return out;
}

// Null both for an unknown name and for a slot whose factory has not run yet.
Service* Shell::service(std::string_view name) const {
  for (const auto& s : services_) {
    if (s.name == name) return s.service.get();
  }
  return nullptr;
}

ServiceDeps Shell::service_deps() const { return ServiceDeps{events_, main_thread_, pool_, env_, launch_args_}; }

void Shell::release_instance() {
  // No guard is set when no single-instance service registered one, and then this does nothing.
  if (instance_guard_) instance_guard_->release();
}

void Shell::before_exit() {
  for (const auto& s : services_) {
    // Hooks run in registration order, which is also the order of every other hook fan-out below.
    if (s.hooks.on_exit) s.hooks.on_exit();
  }
}

void Shell::reclaim_instance() {
  if (instance_guard_) instance_guard_->reclaim(*this);
}

void Shell::second_launch(const std::vector<std::string>& args, const std::string& cwd) {
  for (const auto& s : services_) {
    if (s.hooks.on_second_launch) s.hooks.on_second_launch(args, cwd);
  }
}

ShellWindow* Shell::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

ShellWindow* Shell::window_of(WebKitWebView* view) {
  for (auto& w : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w->label);
  return out;
}

std::shared_ptr<ChannelSender> Shell::page_channel(const ShellWindow& window, std::int64_t channel_id) {
  return std::make_shared<PageChannel>(this, window.label, window.page_id, channel_id);
}

void Shell::page_gone(const std::string& label) {
  // The window's event listeners are dropped before the services hear of it.
  events_->forget_window(label);
  for (const auto& s : services_) {
    if (s.hooks.on_page_gone) s.hooks.on_page_gone(label);
  }
}

void Shell::on_window_destroyed(ShellWindow* window) {
  // page_gone runs while the window still exists; the erase below destroys it, and the pointer is
  // invalid afterwards.
  page_gone(window->label);
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  // Closing the last window ends the main loop, and run then carries on to its exit steps.
  if (windows_.empty()) gtk_main_quit();
}

void Shell::on_page_committed(ShellWindow* window) {
  // A fresh id for each commit means the channels made for the previous page stop delivering.
  window->page_id = next_page_id_++;
  // The listeners and hot keys belonged to the page before.
  page_gone(window->label);
}

void Shell::on_web_process_ended(ShellWindow* window, WebKitWebProcessTerminationReason reason) {
  // The page went with its process: the hot keys and listeners it held go back now, or a key
  // would stay grabbed with nobody to answer it. The page is loaded again, since an undecorated
  // blank window cannot even be closed; one that ends again within a short time is left alone.
  page_gone(window->label);
  const auto now = std::chrono::steady_clock::now();
  // Example: the process ends at 0 s and the page is reloaded; it ends again at 4 s, which is
  // within 10 s, so the page stays down. page_ended is updated even when there is no reload, so
  // the spacing is measured from the latest end.
  const bool soon_again = window->page_ended && now - *window->page_ended < kPageReloadSpacing;
  window->page_ended = now;
  // An end requested through the API is never followed by a reload, however long ago the last one
  // was.
  const bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !soon_again;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded the memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "the program ended it"
                                                                       : "it crashed";
  std::fprintf(stderr, "[shell] the web process of the %s window ended (%s); %s\n", window->label.c_str(), why,
               reload ? "loading its page again" : "its page is not loaded again");
  std::fflush(stderr);
  if (reload) webkit_web_view_reload(window->view);
}

WebKitWebView* Shell::automation_view() {
  // The window labelled main comes first; otherwise the first open window, or null when none is
  // open.
  if (ShellWindow* main = window("main")) return main->view;
  return windows_.empty() ? nullptr : windows_.front()->view;
}

void Shell::start_automation() {
  // Each automation session that starts is given the product name and version, and any view it
  // asks for is answered with automation_view.
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     const auto& package = shell->context().package_info;
                     webkit_application_info_set_name(info, shell->context().config.product_name.c_str());
                     webkit_application_info_set_version(info, package.version.major, package.version.minor,
                                                         package.version.patch);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // The driver's first browsing context is the main window.
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                        return static_cast<Shell*>(s)->automation_view();
                                      }),
                                      self);
                   }),
                   this);
}

void Shell::adopt_context(config::AppContext context) {
  // build is the only caller, and a second build stops the program here.
  VZ_CHECK(!built_ && !adopted_, "the application is built twice");
  adopted_ = true;
  context_ = std::move(context);
  // Built-in services are added after any already registered, so they come last in services_ and
  // in every hook fan-out.
  for (auto& s : builtin_services(*this)) add_service(std::move(s));
}

void Shell::make_services() {
  for (auto& s : services_) {
    if (s.service) continue;
    RegisteredService made = s.make(*this);
    // A factory must return a service under its slot's name; anything else stops the program.
    VZ_CHECK(made.service && made.service->name() == s.name, "a service factory made another service");
    s.service = std::move(made.service);
    s.hooks = std::move(made.hooks);
  }
}

Status Shell::build(config::AppContext context) {
  adopt_context(std::move(context));

  // A later launch hands over before it opens anything.
  if (instance_guard_) VZ_TRY_STATUS(instance_guard_->claim());

  // X11 only: pasting, the clipboard and the hot keys are X11's.
  gdk_set_allowed_backends("x11");
  // With only X11 allowed, a session without an X display fails here, and the error text names the
  // DISPLAY value.
  if (!gtk_init_check(nullptr, nullptr)) return err(display_text(env_));
  // The interface is dark: so are the toolkit's own pop-ups (choice lists, file choosers, messages).
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  const TestHooks hooks = read_test_hooks(env_);
  policy_ = context_.config.content_security_policy;
  // A test hook's service origin replaces the configured content security policy.
  if (hooks.service_origin) policy_ = config::content_security_policy(*hooks.service_origin);

  // Local storage and the rest of the pages' data live in the application's data folder.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = vz::app_data_dir(env_)) {
    std::filesystem::path cache = dir.value() / "cache";
    // The cache goes under the user's cache home by identifier when there is one, else under the
    // data folder's "cache".
    if (auto base = cache_home(env_)) cache = base.value() / context_.config.identifier;
    data = webkit_website_data_manager_new("base-data-directory", (dir.value() / "webview").c_str(),
                                           "base-cache-directory", (cache / "webview").c_str(), nullptr);
  } else {
    // Without an application data folder, the pages' data is kept only for this run.
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  allow_test_certificate(web_context_, hooks);
  // Our pages come from memory: no page cache to keep.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  handle_downloads(*this, web_context_);

  const std::string asset_scheme(config::kAssetScheme);
  const std::string bridge_scheme(config::kBridgeScheme);
  webkit_web_context_register_uri_scheme(
      web_context_, asset_scheme.c_str(),
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_asset(r); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, bridge_scheme.c_str(),
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_bridge(r); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, bridge_scheme.c_str());
  // Only the bridge scheme is marked CORS-enabled, so pages may send it requests across origins;
  // both schemes count as secure.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge_scheme.c_str());

  bridge_times_ = hooks.bridge_times;
  // Only the exact value "1" turns automation on.
  automation_ = env_("VZ_AUTOMATION").value_or("") == "1";
  if (automation_) start_automation();

  // Services are made before the commands, the windows and setup_, so all of these can find them.
  make_services();
  if (make_commands_) commands_ = make_commands_(*this);
  for (const auto& w : context_.config.windows) {
    if (!w.create) continue;
    // The first window that fails ends the build with its error; windows created before it stay
    // open.
    VZ_TRY(ShellWindow * created, create_window(w));
    (void)created;
  }
  if (setup_) setup_(*this);
  for (const auto& s : services_) {
    // Setup hooks run only after the windows exist.
    if (s.hooks.on_setup) s.hooks.on_setup();
  }
  // Listening comes last, so a later launch's handover arrives only once everything is built.
  if (instance_guard_) instance_guard_->listen(*this);
  // built_ is set only on success, so every early return above leaves it false.
  built_ = true;
  return {};
}

void Shell::run() {
  gtk_main();
  // Every window is closed. Nothing of ours needs tearing down; what the process holds goes with it.
  before_exit();
  release_instance();
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips static destructors and atexit handlers, which is why both streams are flushed by
  // hand just before it.
  _exit(0);
}

}  // namespace vz::shell

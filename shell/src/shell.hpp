#pragma once
// The desktop shell: the GTK windows with their web views, the two schemes (assets and the
// command bridge), the access decision, the services and the managed state. Everything here
// runs on the main thread unless a comment says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "event_hub.hpp"
#include "vz/app/command_table.hpp"
#include "vz/app/worker_pool.hpp"
#include "vz/config/context.hpp"
#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"
#include "vz/platform/linux/glib_main_thread.hpp"
#include "vz/shell/seams.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

class Shell;

inline constexpr std::string_view kNoDisplayError = "failed to initialise GTK: cannot open the X display";
inline constexpr std::string_view kWindowExistsPrefix = "a window with the label ";
inline constexpr std::string_view kForeignPageError = "a window can only show a page of the program itself";
inline constexpr std::string_view kNotAPostError = "the command bridge takes POST requests only";
inline constexpr std::string_view kNoWindowError = "the request comes from no window of the program";

// "no window with the label `X`"
std::string no_window_text(std::string_view label);

class InstanceGuard;

struct ShellWindow {
  Shell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t page_id = 0;  // of the page the view shows; a new one for each page that loads
  config::WindowConfig options;
  GdkWindowState state{};
  bool always_on_top = false;
  // When the page's web process last ended under it: a page that ends again soon stays blank.
  std::optional<std::chrono::steady_clock::time_point> page_ended;
  // The last button press on the web view, for a window drag the page asks for.
  struct Press {
    guint button = 0;
    double x = 0, y = 0;  // on the view
    double x_root = 0, y_root = 0;
    GdkDevice* device = nullptr;
    guint32 time = 0;
    bool down = false;
    bool move_asked = false;  // the page asked to move the window with this press
  } press;
};

class Shell {
 public:
  using SetupHook = std::function<void(Shell&)>;
  using CommandTableFactory = std::function<app::CommandTable(Shell&)>;
  // Makes a service once the toolkit is up and the context is there (during the build, before
  // any window): for a service that needs the display or the configuration to be created.
  using ServiceFactory = std::function<RegisteredService(Shell&)>;

  Shell(std::shared_ptr<platform::GlibMainThread> main_thread, std::shared_ptr<app::WorkerPool> pool, Environment env,
        std::vector<std::string> launch_args);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // ---- Before the build. Services keep the order in which they are added.
  void add_service(RegisteredService service);
  void add_service(std::string name, ServiceFactory make);
  // The single instance's part of the build (claim, listen) and of ending (release, reclaim).
  void set_instance_guard(std::shared_ptr<InstanceGuard> guard) { instance_guard_ = std::move(guard); }
  const std::shared_ptr<InstanceGuard>& instance_guard() const { return instance_guard_; }
  std::vector<std::string> service_names() const;
  void set_command_table_factory(CommandTableFactory f) { make_commands_ = std::move(f); }
  void set_setup_hook(SetupHook h) { setup_ = std::move(h); }
  ServiceDeps service_deps() const;

  // Initialises the toolkit and the services, creates the configured windows and runs the
  // set-up hook. A later launch of the program ends inside, with status 0.
  Status build(config::AppContext context);
  // Two steps of the build, on their own for the tests of the service list: the context with
  // the built-in services, then the services that the factories make.
  void adopt_context(config::AppContext context);
  void make_services();
  // The event loop, for the rest of the process's life.
  [[noreturn]] void run();

  // ---- For the services, the hooks and the callbacks.
  const std::shared_ptr<platform::GlibMainThread>& main_thread() const { return main_thread_; }
  const std::shared_ptr<app::WorkerPool>& pool() const { return pool_; }
  const Environment& env() const { return env_; }
  const config::AppContext& context() const { return context_; }
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  Service* service(std::string_view name) const;
  const std::shared_ptr<EventHub>& events() const { return events_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_id_; }
  // Gives the single instance up (before a restart or an exit). From any thread.
  void release_instance();
  // Lets the services finish what must outlive the process: on the main thread, right before
  // the process ends on purpose.
  void before_exit();
  // Takes it up again when the process goes on after all (see InstanceGuard::reclaim).
  void reclaim_instance();
  // A later launch's arguments and working folder, for the services' hooks. Main thread.
  void second_launch(const std::vector<std::string>& args, const std::string& cwd);

  ShellWindow* window(std::string_view label);
  ShellWindow* window_of(WebKitWebView* view);
  std::vector<std::string> window_labels() const;
  Result<ShellWindow*> create_window(const config::WindowConfig& options);
  // The channel that a call's argument names, delivered to the calling window's current page.
  std::shared_ptr<ChannelSender> page_channel(const ShellWindow& window, std::int64_t channel_id);

  // From a worker thread: runs `fn` on the main thread and waits for its result; nothing when
  // the loop no longer runs.
  template <class F>
  auto on_main(F fn) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    if (!main_thread_->post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); })) {
      return std::nullopt;
    }
    // A task that is dropped unrun breaks the promise.
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  }

  // The scheme handlers and signal callbacks (bridge.cpp, windows.cpp).
  void serve_asset(WebKitURISchemeRequest* request);
  void serve_bridge(WebKitURISchemeRequest* request);
  void on_window_destroyed(ShellWindow* window);
  void on_page_committed(ShellWindow* window);
  void on_web_process_ended(ShellWindow* window, WebKitWebProcessTerminationReason reason);
  WebKitWebView* automation_view();
  // Hands a web address that a window's page tried to go to over to the opener service (the
  // system's browser), as the opener's own page script does with a "_blank" link.
  void open_in_browser(std::string_view label, const std::string& address);

 private:
  void dispatch(ShellWindow& window, std::string command, std::string body, app::Reply reply);
  void call_service(ShellWindow& window, std::string_view command, std::string body, app::Reply reply);
  void start_automation();
  // Once a large request has been answered: hands the heap's free memory back to the system.
  // From any thread.
  void give_memory_back_soon();
  // What the page of the window with that label had set up for itself goes.
  void page_gone(const std::string& label);

  std::shared_ptr<platform::GlibMainThread> main_thread_;
  std::shared_ptr<app::WorkerPool> pool_;
  Environment env_;
  std::vector<std::string> launch_args_;
  std::thread::id main_thread_id_;
  std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();

  struct ServiceSlot {
    std::string name;
    std::shared_ptr<Service> service;  // null until a factory has made it
    ServiceFactory make;
    ServiceHooks hooks;
  };
  std::vector<ServiceSlot> services_;  // registered, in order, then the built-in ones
  std::shared_ptr<InstanceGuard> instance_guard_;
  CommandTableFactory make_commands_;
  SetupHook setup_;

  config::AppContext context_;
  app::CommandTable commands_;
  std::string policy_;
  WebKitWebContext* web_context_ = nullptr;
  bool adopted_ = false;
  bool automation_ = false;
  bool bridge_times_ = false;
  std::atomic<bool> trim_scheduled_{false};
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::uint64_t next_page_id_ = 1;
  bool built_ = false;
};

// The built-in services: window, webview, app, path, event, and those without use on Linux.
std::vector<std::shared_ptr<Service>> builtin_services(Shell& shell);

}  // namespace vz::shell

#include "startup.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "program_services.hpp"
#include "shell.hpp"
#include "vz/app/commands.hpp"
#include "vz/app/linux_wiring.hpp"
#include "vz/engine/models.hpp"
#include "vz/engine/recording.hpp"
#include "vz/foundation/identity.hpp"
#include "vz/foundation/os_error.hpp"
#include "vz/shell/test_hooks.hpp"
#include "windows.hpp"

namespace vz::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Creates the models folder with its parents; every failure is left for the commands that need
// the folder to report. The deep-link schemes follow, through that service's set-up hook.
void setup(Shell& app) {
  if (auto dir = engine::models_dir(app.env())) {
    std::error_code ec;
    std::filesystem::create_directories(dir.value(), ec);
  }
}

// Brings the main window back; runs on a worker, each window operation on the main thread.
void on_second_instance(Shell& app, const std::vector<std::string>&, const std::string&) {
  const bool found = app.on_main([&app] { return app.window("main") != nullptr; }).value_or(false);
  if (!found) return;
  const std::optional<std::optional<bool>> visible = app.on_main([&app]() -> std::optional<bool> {
    ShellWindow* w = app.window("main");
    if (!w) return std::nullopt;
    return window_is_visible(*w);
  });
  const bool is_visible = visible && *visible && **visible;
  app.main_thread()->post([&app, is_visible] {
    if (ShellWindow* w = app.window("main")) {
      if (is_visible) window_unminimize(*w);
      else window_show(*w);
    }
  });
  app.main_thread()->post([&app] {
    if (ShellWindow* w = app.window("main")) window_focus(*w);
  });
}

struct ContextSlot {
  std::optional<config::AppContext> context;
  Environment env;
};

void* build_context(void* arg) {
  pthread_setname_np(pthread_self(), kContextThreadName);
  auto* slot = static_cast<ContextSlot*>(arg);
  // Tests reach the context failure through this; a release build has no such setting.
  if (test_hooks_built_in()) {
    if (auto text = slot->env("VZ_TEST_CONTEXT_FAILURE"); text && !text->empty()) fatal(*text);
  }
  slot->context = config::generated_context();
  return nullptr;
}

config::AppContext context_on_own_thread(const Environment& env) {
  ContextSlot slot{std::nullopt, env};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "%s%s\n", kThreadFailurePrefix, os_error_text(rc).c_str());
    std::fflush(stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*slot.context);
}

}  // namespace

void run(int argc, char** argv) {
  reap_children_of_earlier_program();
  const Environment env = process_environment();
  auto launch = std::make_shared<const Launch>(launch_of(argc, argv, std::string(kBundleIdentifier), env));

  // 1. The application, with its event-loop hand-off and its worker pool.
  auto main_thread = std::make_shared<platform::GlibMainThread>();
  auto pool = std::make_shared<app::WorkerPool>();
  static Shell shell(main_thread, pool, env, launch->args());

  // 2. The nine services, in their order, then the credential store.
  register_program_services(shell, launch, on_second_instance);
  // 3. The managed state, empty, for as long as the program runs.
  auto voice = std::make_shared<engine::VoiceState>();
  // 4. The command handler (made once the toolkit is up) and the set-up hook.
  shell.set_command_table_factory([voice](Shell& app) {
    engine::DownloadSettings download;
    const TestHooks hooks = read_test_hooks(app.env());
    download.extra_root_ca = hooks.extra_root_ca;
    download.connect_limit = hooks.http_connect_limit;
    download.idle_limit = hooks.http_idle_limit;
    return app::program_commands(app::linux_services(app.main_thread(), voice, std::move(download)), app.pool());
  });
  shell.set_setup_hook(setup);
  // 5. The context, on a thread of its own.
  config::AppContext context = context_on_own_thread(env);
  // 6. and 7.
  if (auto built = shell.build(std::move(context)); !built) {
    std::fprintf(stderr, "%s%s\n", kBuildFailurePrefix, built.error().c_str());
    std::fflush(stderr);
    std::abort();
  }
  shell.run();
}

void bin_main(int argc, char** argv) { run(argc, argv); }

}  // namespace vz::shell

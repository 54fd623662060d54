// The services the program registers, in the order it registers them. This is the one place
// that picks them: each is an object made now or, when it needs the display or the
// configuration to be made, a factory that the build calls once the toolkit is up.
#include <gtk/gtk.h>

#include "unavailable_services.hpp"
#include "program_services.hpp"
#include "shell.hpp"
#include "vz/foundation/user_folders.hpp"
#include "vz/shell/credentials_service.hpp"
#include "vz/shell/deep_link_service.hpp"
#include "vz/shell/dialog_service.hpp"
#include "vz/shell/fs_service.hpp"
#include "vz/shell/global_shortcut_service.hpp"
#include "vz/shell/opener_service.hpp"
#include "vz/shell/store_service.hpp"
#include "vz/shell/test_hooks.hpp"
#include "vz/shell/updater_service.hpp"
#include "window_icon.hpp"

namespace vz::shell {

namespace {

std::vector<std::string> configured_schemes(const config::AppConfig& config) {
  std::vector<std::string> schemes;
  const auto& list = config.plugins["deep-link"]["desktop"]["schemes"];
  for (const auto& s : list) {
    if (s.is_string()) schemes.push_back(s.get<std::string>());
  }
  return schemes;
}

// The built-in window icon, under the package's name, for the desktop entry.
EntryIcon entry_icon(const config::AppContext& context) {
  EntryIcon icon{context.package_info.package_name, {}};
  for (auto& image : icon_pngs(context.default_window_icon)) icon.images.push_back({image.size, std::move(image.png)});
  return icon;
}

}  // namespace

void register_program_services(Shell& shell, std::shared_ptr<const Launch> launch, SecondInstanceCallback on_second) {
  const ServiceDeps deps = shell.service_deps();
  auto instance = make_single_instance_service(launch, std::move(on_second));
  shell.add_service(instance);
  shell.set_instance_guard(instance);
  shell.add_service(make_opener_service());
  shell.add_service(make_fs_service(vz::app_data_dir(deps.env)));
  shell.add_service("dialog", [](Shell& app) {
    return make_dialog_service([&app](std::string_view label) -> GtkWindow* {
      ShellWindow* w = app.window(label);
      return w ? w->window : nullptr;
    });
  });
  auto store = make_store_service(vz::app_data_dir(deps.env));
  shell.add_service({store, {.on_exit = [store] { store->save_waiting(); }}});
  shell.add_service("deep-link", [launch](Shell& app) -> RegisteredService {
    auto links = make_deep_link_service(configured_schemes(app.context().config), launch->args(), app.events(),
                                        launch->exe_path, entry_icon(app.context()));
    return {links,
            {.on_setup = [links] { (void)links->register_schemes(); },
             .on_second_launch = [links](const std::vector<std::string>& args,
                                         const std::string& cwd) { links->on_second_launch(args, cwd); }}};
  });
  shell.add_service("global-shortcut", [](Shell&) -> RegisteredService {
    auto keys = make_global_shortcut_service();
    return {keys, {.on_page_gone = [keys](std::string_view label) { keys->on_page_gone(label); }}};
  });
  shell.add_service(make_process_service(launch, shell));
  shell.add_service("updater", [](Shell& app) {
    return make_updater_service(
        updater_settings_from_config(app.context().config, read_test_hooks(app.env()), app.env(), app.pool()));
  });
  // Not one of the nine: the account token's place in the system's credential store.
  shell.add_service(make_credentials_service(launch->identifier));
}

}  // namespace vz::shell

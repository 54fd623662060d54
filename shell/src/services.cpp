// The services the program registers, in the order it registers them. This is the one place
// that picks them: a service built elsewhere replaces its stand-in here, as an object or, when it
// needs the display or the configuration to be made, as a factory:
//   shell.add_service("updater", [deps](Shell& app) {
//     return make_updater_service(updater_settings_from_config(app.context().config, ...));
//   });
#include "basic_services.hpp"
#include "program_services.hpp"
#include "shell.hpp"

namespace vz::shell {

void register_program_services(Shell& shell, std::shared_ptr<const Launch> launch, SecondInstanceCallback on_second) {
  [[maybe_unused]] const ServiceDeps deps = shell.service_deps();
  shell.add_service(make_single_instance_service(launch, std::move(on_second)));
  shell.add_service(make_unavailable_service("shell"));
  shell.add_service(make_unavailable_service("fs"));
  shell.add_service(make_unavailable_service("dialog"));
  shell.add_service(make_unavailable_service("store"));
  shell.add_service(make_unavailable_service("deep-link"));
  shell.add_service(make_unavailable_service("global-shortcut"));
  shell.add_service(make_process_service(launch, shell));
  shell.add_service(make_unavailable_service("updater"));
  // Not one of the nine: the account token's place in the system's credential store.
  shell.add_service(make_unavailable_service("credentials"));
}

}  // namespace vz::shell

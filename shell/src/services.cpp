// The services the program registers, in the order it registers them. This is the one place
// that picks them: a service built elsewhere replaces its stand-in here.
#include "basic_services.hpp"
#include "program_services.hpp"

namespace vz::shell {

std::vector<std::unique_ptr<Service>> program_services(const ServiceDeps& deps, std::shared_ptr<const Launch> launch,
                                                       Shell& shell, SecondInstanceCallback on_second) {
  (void)deps;  // what the services below will be created with
  std::vector<std::unique_ptr<Service>> s;
  s.push_back(make_single_instance_service(launch, std::move(on_second)));
  s.push_back(make_unavailable_service("shell"));
  s.push_back(make_unavailable_service("fs"));
  s.push_back(make_unavailable_service("dialog"));
  s.push_back(make_unavailable_service("store"));
  s.push_back(make_unavailable_service("deep-link"));
  s.push_back(make_unavailable_service("global-shortcut"));
  s.push_back(make_process_service(launch, shell));
  s.push_back(make_unavailable_service("updater"));
  // Not one of the nine: the account token's place in the system's credential store.
  s.push_back(make_unavailable_service("credentials"));
  return s;
}

}  // namespace vz::shell

#include "program_services.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell.hpp"
#include "unavailable_services.hpp"
#include "vz/config/access.hpp"
#include "vz/config/context.hpp"

using namespace vz;
using namespace vz::shell;

TEST(ProgramServices, AStandInSaysWhichServiceIsMissing) {
  auto store = make_unavailable_service("store", {"load"});
  EXPECT_EQ(store->name(), "store");
  std::optional<Result<app::JsonText>> answer;
  const app::Args args;
  // call returns true when it takes the command; the answer then arrives through the callback as a
  // failed Result.
  ASSERT_TRUE(store->call(ServiceCall{"load", args, "main", {}}, [&](Result<app::JsonText> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error(), "the store service is not available in this build");
  auto menu = make_unsupported_service("menu", {"popup"});
  answer.reset();
  ASSERT_TRUE(menu->call(ServiceCall{"popup", args, "widget", {}}, [&](Result<app::JsonText> r) { answer = std::move(r); }));
  EXPECT_EQ(answer->error(), "plugin:menu|popup is not supported on Linux");
}

TEST(ProgramServices, TheNineInTheirOrderThenTheCredentialStore) {
  auto main_thread = std::make_shared<platform::GlibMainThread>();
  // A shell over the real process environment with no further options; the main thread and worker
  // pool are shared with it.
  Shell shell(main_thread, std::make_shared<app::WorkerPool>(), process_environment(), {});
  auto launch = std::make_shared<const Launch>();
  // The last argument is a callback handed to the registration; here it does nothing.
  register_program_services(shell, launch, [](Shell&, const auto&, const auto&) {});
  const std::vector<std::string> names = shell.service_names();
  // credentials is registered after the nine program services.
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "shell", "fs", "dialog", "store", "deep-link",
                                             "global-shortcut", "process", "updater", "credentials"}));
  // A service made now carries the name it is registered under.
  for (const auto& name : names) {
    // A name with no service behind it yet is skipped here.
    if (Service* s = shell.service(name)) EXPECT_EQ(s->name(), name);
  }
  // The shell's own two: the instance guard has no commands, the process service its two only.
  const app::Args args;
  bool answered = false;
  const ServiceCall call{"get", args, "main", {}};
  EXPECT_FALSE(shell.service("single-instance")->call(call, [&](Result<app::JsonText>) { answered = true; }));
  EXPECT_FALSE(shell.service("process")->call(call, [&](Result<app::JsonText>) { answered = true; }));
  // call returns false for a command the service lacks, and the callback is then not run.
  EXPECT_FALSE(answered);
  // The shell's instance guard is the very object registered as the single-instance service.
  EXPECT_EQ(shell.instance_guard().get(),
            dynamic_cast<InstanceGuard*>(shell.service("single-instance")));
  EXPECT_NE(shell.instance_guard(), nullptr);
}

// Each service declares its commands once; the access rules must grant exactly those, so that no
// command exists that the pages cannot reach and no grant names a command that does not exist.
// Grants whose command part begins with "scope-" set a service's scope and are no commands.
TEST(ProgramServices, TheAccessRulesGrantExactlyTheCommandsTheServicesHave) {
  auto main_thread = std::make_shared<platform::GlibMainThread>();
  Shell shell(main_thread, std::make_shared<app::WorkerPool>(), process_environment(), {});
  auto launch = std::make_shared<const Launch>();
  register_program_services(shell, launch, [](Shell&, const auto&, const auto&) {});
  // Services are made after the generated context is adopted, and from then on every registered
  // name must give a service.
  shell.adopt_context(config::generated_context());
  shell.make_services();

  std::set<std::string> existing;
  for (const auto& name : shell.service_names()) {
    Service* service = shell.service(name);
    ASSERT_NE(service, nullptr) << name;
    // Each command is spelled plugin:<service>|<command>, the same form the access rules use as
    // keys.
    for (const auto& command : service->commands().names()) existing.insert("plugin:" + name + "|" + command);
  }
  std::set<std::string> granted;
  for (const auto& [key, entries] : config::default_access_rules().allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // 7 is the length of plugin:, so this takes the service part up to the bar.
    const std::string service = key.substr(7, bar - 7);
    EXPECT_NE(shell.service(service), nullptr) << key << " names a service that is not registered";
    // Compares the six characters after the bar with scope-.
    if (key.compare(bar + 1, 6, "scope-") == 0) continue;
    granted.insert(key);
  }
  std::vector<std::string> not_granted, not_existing;
  // set_difference needs sorted input, which std::set provides; the two results are commands
  // without a grant and grants without a command.
  std::set_difference(existing.begin(), existing.end(), granted.begin(), granted.end(), std::back_inserter(not_granted));
  std::set_difference(granted.begin(), granted.end(), existing.begin(), existing.end(), std::back_inserter(not_existing));
  EXPECT_TRUE(not_granted.empty()) << "commands no grant names: " << ::testing::PrintToString(not_granted);
  EXPECT_TRUE(not_existing.empty()) << "grants of commands that do not exist: " << ::testing::PrintToString(not_existing);
  // A floor on the count keeps the test from passing when both sets come out empty.
  EXPECT_GT(existing.size(), 100u);
}

#include "program_services.hpp"

#include <gtest/gtest.h>

#include "unavailable_services.hpp"
#include "shell.hpp"

using namespace vz;
using namespace vz::shell;

TEST(ProgramServices, AStandInSaysWhichServiceIsMissing) {
  auto store = make_unavailable_service("store");
  EXPECT_EQ(store->name(), "store");
  std::optional<Result<app::JsonText>> answer;
  const app::Args args;
  ASSERT_TRUE(store->call(ServiceCall{"load", args, "main", {}}, [&](Result<app::JsonText> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error(), "the store service is not available in this build");
  auto menu = make_unsupported_service("menu");
  answer.reset();
  ASSERT_TRUE(menu->call(ServiceCall{"popup", args, "widget", {}}, [&](Result<app::JsonText> r) { answer = std::move(r); }));
  EXPECT_EQ(answer->error(), "plugin:menu|popup is not supported on Linux");
}

TEST(ProgramServices, TheNineInTheirOrderThenTheCredentialStore) {
  auto main_thread = std::make_shared<platform::GlibMainThread>();
  Shell shell(main_thread, std::make_shared<app::WorkerPool>(), process_environment(), {});
  auto launch = std::make_shared<const Launch>();
  register_program_services(shell, launch, [](Shell&, const auto&, const auto&) {});
  const std::vector<std::string> names = shell.service_names();
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "shell", "fs", "dialog", "store", "deep-link",
                                             "global-shortcut", "process", "updater", "credentials"}));
  // A service made now carries the name it is registered under.
  for (const auto& name : names) {
    if (Service* s = shell.service(name)) EXPECT_EQ(s->name(), name);
  }
  // The shell's own two: the instance guard has no commands, the process service its two only.
  const app::Args args;
  bool answered = false;
  const ServiceCall call{"get", args, "main", {}};
  EXPECT_FALSE(shell.service("single-instance")->call(call, [&](Result<app::JsonText>) { answered = true; }));
  EXPECT_FALSE(shell.service("process")->call(call, [&](Result<app::JsonText>) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_NE(dynamic_cast<InstanceGuard*>(shell.service("single-instance")), nullptr);
}

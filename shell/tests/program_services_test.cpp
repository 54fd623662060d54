#include "program_services.hpp"

#include <gtest/gtest.h>

#include "shell.hpp"

using namespace vz;
using namespace vz::shell;

TEST(ProgramServices, TheNineInTheirOrderThenTheCredentialStore) {
  auto main_thread = std::make_shared<platform::GlibMainThread>();
  Shell shell(main_thread, std::make_shared<app::WorkerPool>(), process_environment(), {});
  auto launch = std::make_shared<const Launch>();
  register_program_services(shell, launch, [](Shell&, const auto&, const auto&) {});
  const std::vector<std::string> names = shell.service_names();
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "shell", "fs", "dialog", "store", "deep-link",
                                             "global-shortcut", "process", "updater", "credentials"}));
  // The stand-ins say which service is missing; the shell's own two are not stand-ins.
  const app::Args args;
  for (const auto& name : names) {
    Service* s = shell.service(name);
    ASSERT_NE(s, nullptr) << name;
    std::optional<Result<app::JsonText>> answer;
    const ServiceCall call{"get", args, "main", {}};
    const bool handled = s->call(call, [&](Result<app::JsonText> r) { answer = std::move(r); });
    if (s->name() == "single-instance" || s->name() == "process") {
      EXPECT_FALSE(handled) << s->name();
      continue;
    }
    ASSERT_TRUE(handled && answer && !answer->ok()) << s->name();
    EXPECT_EQ(answer->error(), "the " + std::string(s->name()) + " service is not available in this build");
  }
  EXPECT_NE(dynamic_cast<InstanceGuard*>(shell.service("single-instance")), nullptr);
}

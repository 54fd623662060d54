// When no Secret Service can be reached, every operation fails with the clear error, so that the
// interface falls back to the older places; nothing hangs.
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "vz/shell/testing/private_session.hpp"
#include "vz/shell/credentials_service.hpp"
#include "vz/shell/testing/main_loop.hpp"
#include "vz/shell/testing/service_call.hpp"

namespace vz::shell {
namespace {

using nlohmann::json;

void pump() { testing::pump_main_loop(); }

const std::string kToken = "tok_Unavailable0123456789abcdefghijklmnopqrstuv";

void expect_every_operation_unavailable(Service& service, std::string_view reason_part) {
  const std::pair<const char*, json> ops[] = {
      {"get", json::object()}, {"set", {{"value", kToken}}}, {"delete", json::object()}};
  for (const auto& [cmd, a] : ops) {
    SCOPED_TRACE(cmd);
    auto r = testing::call(service, cmd, a.dump(), pump);
    ASSERT_FALSE(r.ok()) << r.value();
    EXPECT_TRUE(r.error().starts_with(kCredentialsUnavailablePrefix)) << r.error();
    EXPECT_NE(r.error().find(reason_part), std::string::npos) << r.error();
    EXPECT_GT(r.error().size(), kCredentialsUnavailablePrefix.size()) << "no reason given";
    EXPECT_EQ(r.error().find(kToken), std::string::npos);
  }
}

TEST(CredentialsUnavailable, WithoutAnyDBusSession) {
  // A home of its own with no bus socket in the runtime folder and no display to launch one on.
  testing::PrivateSession scratch(testing::PrivateSession::NoBus);
  ASSERT_TRUE(scratch.error().empty()) << scratch.error();
  ::testing::internal::CaptureStderr();
  auto service = make_credentials_service("io.ostrel.voice");
  expect_every_operation_unavailable(*service, "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find(kToken), std::string::npos);
}

TEST(CredentialsUnavailable, ASessionWithoutASecretService) {
  testing::PrivateSession bus_only(testing::PrivateSession::BusOnly);
  ASSERT_TRUE(bus_only.error().empty()) << bus_only.error();
  auto service = make_credentials_service("io.ostrel.voice");
  expect_every_operation_unavailable(*service, "org.freedesktop.secrets");
}

}  // namespace
}  // namespace vz::shell

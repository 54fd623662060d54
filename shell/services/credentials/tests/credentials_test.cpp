// The credential store against a real Secret Service: gnome-keyring on a private D-Bus session,
// its keyring unlocked with a test password.
#include "vz/shell/credentials_service.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "vz/shell/testing/private_session.hpp"
#include "vz/shell/testing/main_loop.hpp"
#include "vz/shell/testing/service_call.hpp"

namespace vz::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err_text;
using testing::ok_text;

// Runs the main loop, so that libsecret's callbacks, and with them the replies, are delivered.
void pump() { testing::pump_main_loop(); }

// Sends the command with the arguments serialised as JSON, pumping until the reply arrives; the
// default is an empty object.
Result<JsonText> run(Service& s, std::string_view cmd, const json& a = json::object()) {
  return testing::call(s, cmd, a.dump(), pump);
}

// A distinctive value, so that a search of logs and files cannot match it by chance.
const std::string kToken = "tok_Zq8VY3mK9xW2pL7rT5nB1cD4fG6hJ0sA_-aQeRtYuIoP";
const char* const kSchema = "io.ostrel.voice";

// What libsecret itself finds under a schema, read without the service.
std::optional<std::string> lookup_directly(const char* schema_name) {
  // Builds the same schema as the service, independently, so the test checks the item's name and
  // attribute rather than trusting the service's own reads.
  SecretSchema schema{};
  schema.name = schema_name;
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = kCredentialsAttribute;
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  GError* e = nullptr;
  gchar* p = secret_password_lookup_sync(&schema, nullptr, &e, kCredentialsAttribute, kCredentialsAttributeValue,
                                         nullptr);
  // EXPECT rather than ASSERT because the function returns a value; the error is freed either way.
  EXPECT_EQ(e, nullptr) << (e ? e->message : "");
  if (e) g_error_free(e);
  if (!p) return std::nullopt;
  std::string s = p;
  secret_password_free(p);
  return s;
}

class Credentials : public ::testing::Test {
 protected:
  // Starting a keyring session is costly, so one is shared by the whole suite.
  static void SetUpTestSuite() { session_ = new testing::PrivateSession(testing::PrivateSession::WithKeyring); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(session_->error().empty()) << session_->error();
    service_ = make_credentials_service(kSchema);
    // Each test starts with no item; deleting when nothing is stored also answers null.
    ASSERT_TRUE(run(*service_, "delete").ok());
  }
  static inline testing::PrivateSession* session_ = nullptr;
  std::shared_ptr<Service> service_;
};

TEST_F(Credentials, SetGetDelete) {
  EXPECT_EQ(service_->name(), "credentials");
  EXPECT_EQ(ok_text(run(*service_, "get")), "null");
  EXPECT_EQ(ok_text(run(*service_, "set", {{"value", kToken}})), "null");
  EXPECT_EQ(ok_text(run(*service_, "get")), json(kToken).dump());
  // A second set replaces the one item; it does not add another.
  EXPECT_EQ(ok_text(run(*service_, "set", {{"value", kToken + "2"}})), "null");
  EXPECT_EQ(ok_text(run(*service_, "get")), json(kToken + "2").dump());
  EXPECT_EQ(ok_text(run(*service_, "delete")), "null");
  EXPECT_EQ(ok_text(run(*service_, "get")), "null");
  // A second delete, with nothing left to remove, still succeeds.
  EXPECT_EQ(ok_text(run(*service_, "delete")), "null");
}

TEST_F(Credentials, TheItemIsTheApplicationsOwnInTheSecretService) {
  ASSERT_EQ(ok_text(run(*service_, "set", {{"value", kToken}})), "null");
  EXPECT_EQ(lookup_directly(kSchema), kToken);
  // Only the item under the test schema exists yet.
  EXPECT_EQ(lookup_directly("io.other.app"), std::nullopt);
  // Another application's schema is another item.
  auto other = make_credentials_service("io.other.app");
  EXPECT_EQ(ok_text(run(*other, "get")), "null");
  ASSERT_EQ(ok_text(run(*other, "set", {{"value", "tok_other"}})), "null");
  // The other schema's set left this schema's item untouched.
  EXPECT_EQ(ok_text(run(*service_, "get")), json(kToken).dump());
  ASSERT_EQ(ok_text(run(*other, "delete")), "null");
  EXPECT_EQ(lookup_directly(kSchema), kToken);
  // The next run of the program (a new service) finds it.
  service_ = make_credentials_service(kSchema);
  EXPECT_EQ(ok_text(run(*service_, "get")), json(kToken).dump());
}

TEST_F(Credentials, AnswersLaterWithoutBlockingTheCaller) {
  testing::Pending p;
  // True means the service has the command; the handler has only queued the operation.
  ASSERT_TRUE(testing::start(*service_, "get", "{}", p));
  // The call returned; the answer needs the main loop.
  EXPECT_FALSE(p.ready());
  EXPECT_EQ(ok_text(p.wait(pump)), "null");
  // The reply is delivered exactly once.
  EXPECT_EQ(p.reply_calls(), 1);
}

TEST_F(Credentials, OperationsSentTogetherRunInOrder) {
  testing::Pending set_a, set_b, get, del, get_after;
  // All five are queued before the loop runs. get sees the second set's token and get_after sees
  // the delete, which shows they ran in the order sent even though get_after is awaited first.
  ASSERT_TRUE(testing::start(*service_, "set", json{{"value", "tok_first"}}.dump(), set_a));
  ASSERT_TRUE(testing::start(*service_, "set", json{{"value", kToken}}.dump(), set_b));
  ASSERT_TRUE(testing::start(*service_, "get", "{}", get));
  ASSERT_TRUE(testing::start(*service_, "delete", "{}", del));
  ASSERT_TRUE(testing::start(*service_, "get", "{}", get_after));
  EXPECT_EQ(ok_text(get_after.wait(pump)), "null");
  EXPECT_EQ(ok_text(get.wait(pump)), json(kToken).dump());
  for (auto* p : {&set_a, &set_b, &del}) {
    EXPECT_EQ(ok_text(p->wait(pump)), "null");
    EXPECT_EQ(p->reply_calls(), 1);
  }
}

TEST_F(Credentials, TheTokenIsInNoLogNoErrorAndNoPlainFile) {
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(ok_text(run(*service_, "set", {{"value", kToken}})), "null");
  ASSERT_EQ(ok_text(run(*service_, "get")), json(kToken).dump());
  // Wrong shapes of `value` are refused without quoting them.
  for (const json& bad : {json(12345678), json::array({kToken}), json{{"t", kToken}}, json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    auto r = run(*service_, "set", {{"value", bad}});
    EXPECT_EQ(err_text(r), "invalid args `value` for command `set`: expected a text");
  }
  // With no `value` key at all, the missing-key wording is used instead.
  EXPECT_EQ(err_text(run(*service_, "set")),
            "invalid args `value` for command `set`: command set missing required key value");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find(kToken), std::string::npos);
  // Also checks that the refused number was not echoed in any log line.
  EXPECT_EQ(logged.find("12345678"), std::string::npos);
  // The keyring keeps it encrypted with the keyring's password; no file holds it in the clear.
  for (auto it = fs::recursive_directory_iterator(session_->root()); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    EXPECT_EQ(bytes.str().find(kToken), std::string::npos) << it->path();
  }
  EXPECT_EQ(ok_text(run(*service_, "get")), json(kToken).dump());
}

TEST_F(Credentials, OnlyItsThreeCommands) {
  // Each name differs from get, set and delete, some only by case, so the service finds no handler
  // for it.
  for (const char* cmd : {"Get", "clear", "list", "get_token"}) {
    EXPECT_EQ(err_text(testing::call(*service_, cmd, "{}", pump)), "not handled") << cmd;
  }
}

}  // namespace
}  // namespace vz::shell

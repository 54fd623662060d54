// The updater service against a loopback HTTPS update server with a CA of the test's own, keys
// and signatures made by the minisign tool, and a real file standing for the installed program.
#include "vz/shell/updater_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "minisign.hpp"
#include "test_support.hpp"

namespace vz::shell {
namespace {

using namespace updater::testing;
using nlohmann::json;

// The path settings() asks for, with the placeholders filled as linux, x86_64 and the current
// version 0.1.3; every publish routes the manifest here.
constexpr char kManifestPath[] = "/api/updates/voice/linux/x86_64/0.1.3";
// What the install folder holds at the start of every test; expect_program_untouched compares with
// it byte for byte.
const std::string kOldProgram = "#!/bin/sh\necho old program\n" + std::string(5000, '#') + "\n";

Environment no_environment() {
  return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  // lstat, so a symbolic link reports its own mode rather than that of the file it names.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so comparisons do not depend on directory order; the install folder's listing shows
  // whether a download or install left a file beside the program.
  std::sort(names.begin(), names.end());
  return names;
}

// A new program: a script that says which version it is, padded so its download comes in many
// pieces.
std::string new_program(const std::string& version, std::size_t padding = 300000) {
  // Runs as a shell script that prints its version and exits; the padding is pattern bytes mapped
  // to lower-case letters on one comment line, so the file stays text and packages of the same
  // padding differ only in their version lines.
  std::string s = "#!/bin/sh\necho updated to " + version + "\nexit 0\n";
  const std::string filler = pattern_bytes(padding, 7);
  s += "# ";
  for (unsigned char c : filler) s += static_cast<char>('a' + c % 26);
  s += "\n";
  return s;
}

// dir is declared first, so it is destroyed after the pool and the update server that use and
// serve files inside it.
class UpdaterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_dir = dir.path() / "keys";
    install_dir = dir.path() / "install";
    fs::create_directory(keys_dir);
    fs::create_directory(install_dir);
    key = make_key(keys_dir, "update");
    program = install_dir / "vezirivivur";
    // The program starts as kOldProgram with mode 0755, the mode expect_program_untouched checks.
    write_file(program, kOldProgram);
    ::chmod(program.c_str(), 0755);
  }

  UpdaterSettings settings() {
    // A service from these settings asks the loopback server, trusts the test CA, reads no
    // environment and shares the fixture's pool; install_path is the fixture's program file.
    UpdaterSettings s;
    s.endpoint = server.origin() + "/api/updates/voice/{{target}}/{{arch}}/{{current_version}}";
    s.pubkey_base64 = key.public_base64;
    s.current_version = "0.1.3";
    s.install_path = program;
    s.http.extra_root_ca = server.ca_file();
    s.env = no_environment();
    s.pool = pool;
    return s;
  }

  // Serves `package` under /packages/<version> and a manifest that offers it with `signature`
  // (the text of a signature file).
  void publish(const std::string& version, const std::string& package, const std::string& signature,
               json package_route = json::object()) {
    // Each version has its own served file; a new route replaces the old one, so the last publish
    // is what the server answers.
    const fs::path file = dir.path() / ("served-" + version);
    write_file(file, package);
    package_route["body_file"] = file.string();
    server.route("/packages/" + version, package_route);
    // The manifest carries the signature file's whole text in Base64, the form
    // parse_signature_base64 reads.
    json manifest = {{"version", version},
                     {"url", server.origin() + "/packages/" + version},
                     {"signature", base64(signature)},
                     {"notes", "What is new in " + version},
                     {"pub_date", "2025-06-01T12:00:00Z"}};
    server.route(kManifestPath, {{"body", manifest.dump()}});
  }

  // The signature file text for `bytes`, made by minisign; by default signed as release 0.2.0,
  // the version most tests offer.
  std::string signature_of(const std::string& bytes, const TestKey& by, bool legacy = false,
                           const std::string& trusted_comment = "vezirivivur 0.2.0") {
    // A fresh file on every call, since sign writes its signature beside the file and a shared
    // name would overwrite an earlier one.
    const fs::path file = dir.path() / ("to-sign-" + std::to_string(signed_count++));
    write_file(file, bytes);
    return sign(by, file, legacy, trusted_comment);
  }

  // check, expecting a handle; answers its rid.
  std::uint64_t check_offer(Service& service, const std::string& version) {
    auto answer = call_and_wait(service, "check");
    EXPECT_TRUE(answer.ok()) << answer.error();
    // Returns 0 after the failure is recorded, so the calling test goes on instead of reading a
    // handle that is not there.
    if (!answer.ok()) return 0;
    auto handle = json::parse(*answer);
    EXPECT_TRUE(handle.is_object()) << *answer;
    if (!handle.is_object()) return 0;
    EXPECT_EQ(handle.value("version", ""), version);
    return handle.at("rid").get<std::uint64_t>();
  }

  // The onEvent value holds __vzChannel, which PendingCall's resolver turns into the channel given
  // to call_and_wait.
  std::string with_rid(std::uint64_t rid) { return json{{"rid", rid}, {"onEvent", {{"__vzChannel", 1}}}}.dump(); }

  void expect_program_untouched(const std::string& what) {
    EXPECT_EQ(read_file(program), kOldProgram) << what;
    // Content, permission bits and the folder listing: a temporary file left beside the program
    // fails the last check.
    EXPECT_EQ(mode_of(program) & 07777, 0755u) << what;
    EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"vezirivivur"}) << what << ": something left beside it";
  }

  TempDir dir;
  fs::path keys_dir, install_dir, program;
  TestKey key;
  UpdateServer server;
  // Shared by every service a test makes, so a test can wait on it for background work to end.
  std::shared_ptr<app::WorkerPool> pool = std::make_shared<app::WorkerPool>();
  // Numbers the files signature_of writes, keeping their names apart.
  int signed_count = 0;
};

TEST_F(UpdaterServiceTest, CheckOffersOnlyNewerVersions) {
  // The check never verifies the signature, so one signature over "x" serves every version.
  const std::string sig = signature_of("x", key);
  // Equal, lower, a pre-release of 0.1.3 (which ranks below it) and 0.1.3 with build metadata
  // (equal rank) are not offered; 0.1.4-alpha ranks above 0.1.3, and 0.1.10 shows numeric order,
  // above 0.1.3 though lower as text.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.1.3", false},       {"0.1.2", false},      {"0.0.9", false},       {"0.1.3-rc.1", false},
      {"0.1.3+build.7", false}, {"0.1.4-alpha", true}, {"0.1.10", true},     {"0.2.0", true},
      {"1.0.0", true},
  };
  // One service for every case; each publish replaces the manifest before the next check.
  auto service = make_updater_service(settings());
  EXPECT_EQ(service->name(), "updater");
  for (const auto& [version, offered] : cases) {
    publish(version, "x", sig);
    auto answer = call_and_wait(*service, "check");
    ASSERT_TRUE(answer.ok()) << version << ": " << answer.error();
    auto value = json::parse(*answer);
    if (!offered) {
      // No offer is answered as JSON null.
      EXPECT_TRUE(value.is_null()) << version << " offered: " << *answer;
      continue;
    }
    ASSERT_TRUE(value.is_object()) << version << ": " << *answer;
    EXPECT_EQ(value.at("version"), version);
    EXPECT_EQ(value.at("currentVersion"), "0.1.3");
    EXPECT_EQ(value.at("date"), "2025-06-01T12:00:00Z");
    EXPECT_EQ(value.at("body"), "What is new in " + version);
    // The rid is the handle that download, install and download_and_install take.
    EXPECT_TRUE(value.at("rid").is_number_unsigned());
  }
}

TEST_F(UpdaterServiceTest, CheckAnswersEachOfferWithItsOwnHandle) {
  auto service = make_updater_service(settings());
  publish("0.2.0", "x", signature_of("x", key));
  const auto first = check_offer(*service, "0.2.0");
  const auto second = check_offer(*service, "0.2.0");
  // Two checks of the same offer give two different rids.
  EXPECT_NE(first, second);

  // Notes and date may be left out; the handle then carries null.
  server.route(kManifestPath, {{"body", json{{"version", "0.3.0"},
                                             {"url", server.origin() + "/packages/0.3.0"},
                                             {"signature", base64(signature_of("x", key))}}
                                            .dump()}});
  auto answer = call_and_wait(*service, "check");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto handle = json::parse(*answer);
  EXPECT_TRUE(handle.at("date").is_null());
  EXPECT_TRUE(handle.at("body").is_null());
}

TEST_F(UpdaterServiceTest, NoContentMeansNoUpdate) {
  // A 204 answer means no update, not an error.
  server.route(kManifestPath, {{"status", 204}});
  auto service = make_updater_service(settings());
  auto answer = call_and_wait(*service, "check");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
}

TEST_F(UpdaterServiceTest, CheckFillsInTheEndpointsPlaceholders) {
  struct Case {
    std::string target, arch, version, path;
  };
  const std::vector<Case> cases = {
      {"linux", "x86_64", "0.1.3", "/api/updates/voice/linux/x86_64/0.1.3"},
      {"linux", "aarch64", "1.0.0-beta.2", "/api/updates/voice/linux/aarch64/1.0.0-beta.2"},
  };
  for (const auto& c : cases) {
    // The server records every path asked for, so the last entry shows how this service filled the
    // placeholders.
    server.route(c.path, {{"status", 204}});
    auto s = settings();
    s.target = c.target;
    s.arch = c.arch;
    s.current_version = c.version;
    auto service = make_updater_service(s);
    auto answer = call_and_wait(*service, "check");
    ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error();
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(server.request_paths().back(), c.path);
  }
}

TEST_F(UpdaterServiceTest, CheckFailuresAnswerClearErrors) {
  const std::string url = server.origin() + "/packages/0.2.0";
  const std::string sig = base64(signature_of("x", key));
  // Applies changes to a valid manifest: a null value removes that key, any other value replaces
  // it.
  auto manifest = [&](json changes) {
    json m = {{"version", "0.2.0"}, {"url", url}, {"signature", sig}};
    for (auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        m.erase(k);
      } else {
        m[k] = v;
      }
    }
    return m.dump();
  };
  struct Case {
    const char* what;
    json route;
    std::string error;
  };
  // Each case must give exactly its text; together they cover the HTTP status, the JSON shape,
  // each required string, the https rule for url, the signature's form, the optional strings'
  // types and the size limit.
  const std::vector<Case> cases = {
      {"server error", {{"status", 500}}, "update check failed: HTTP 500 Internal Server Error"},
      {"not found", {{"status", 404}}, "update check failed: HTTP 404 Not Found"},
      {"not JSON", {{"body", "<html>maintenance</html>"}}, "invalid update manifest: not JSON"},
      {"an array", {{"body", "[1, 2]"}}, "invalid update manifest: not a JSON object"},
      {"no version", {{"body", manifest({{"version", nullptr}})}},
       "invalid update manifest: `version` is missing or not a string"},
      {"version a number", {{"body", manifest({{"version", 2}})}},
       "invalid update manifest: `version` is missing or not a string"},
      {"version not semantic", {{"body", manifest({{"version", "v0.2"}})}},
       "invalid update manifest: `version` is not a semantic version: \"v0.2\""},
      {"no url", {{"body", manifest({{"url", nullptr}})}}, "invalid update manifest: `url` is missing or not a string"},
      {"plain http url", {{"body", manifest({{"url", "http://127.0.0.1/x"}})}},
       "invalid update manifest: `url` is not an https address"},
      {"url not a URL", {{"body", manifest({{"url", "packages/0.2.0"}})}},
       "invalid update manifest: `url` is not an https address"},
      {"no signature", {{"body", manifest({{"signature", nullptr}})}},
       "invalid update manifest: `signature` is missing or not a string"},
      {"signature not a signature file", {{"body", manifest({{"signature", base64("hello")}})}},
       "invalid update manifest: `signature` is not the Base64 of a minisign signature file"},
      {"notes a number", {{"body", manifest({{"notes", 5}})}}, "invalid update manifest: `notes` is not a string"},
      {"pub_date an object", {{"body", manifest({{"pub_date", {{"y", 2025}}}})}},
       "invalid update manifest: `pub_date` is not a string"},
      {"huge answer", {{"body", std::string(2 << 20, ' ')}}, "invalid update manifest: larger than 1048576 bytes"},
  };
  // One service for all cases; "huge answer" sends 2 << 20 = 2097152 spaces, twice the
  // 1048576-byte limit its error names.
  auto service = make_updater_service(settings());
  for (const auto& c : cases) {
    server.route(kManifestPath, c.route);
    auto answer = call_and_wait(*service, "check");
    ASSERT_FALSE(answer.ok()) << c.what << ": " << *answer;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
}

TEST_F(UpdaterServiceTest, CheckRefusesServersItCannotTrustAndEndpointsItCannotReach) {
  server.route(kManifestPath, {{"status", 204}});
  // Without the test CA the loopback server's certificate is not trusted.
  auto s = settings();
  s.http.extra_root_ca.reset();
  auto answer = call_and_wait(*make_updater_service(s), "check");
  ASSERT_FALSE(answer.ok());
  // Only the prefix is fixed; the rest comes from the TLS library and is checked only for naming
  // the certificate.
  EXPECT_EQ(answer.error().rfind(kCheckFailedPrefix, 0), 0u) << answer.error();
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();

  s = settings();
  // A plain http endpoint is refused before any request, with a fixed text.
  s.endpoint = "http://127.0.0.1:1/api/updates/voice/{{target}}/{{arch}}/{{current_version}}";
  answer = call_and_wait(*make_updater_service(s), "check");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "update check failed: the update endpoint is not an https address");

  s = settings();
  // "0.1" has two parts where a semantic version needs three.
  s.current_version = "0.1";
  answer = call_and_wait(*make_updater_service(s), "check");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "update check failed: the current version is not a semantic version: \"0.1\"");

  // A port where nobody listens.
  s = settings();
  // Port 1 on loopback has no listener; the error needs only the prefix and some cause after it.
  s.endpoint = "https://127.0.0.1:1/api/updates/voice/{{target}}/{{arch}}/{{current_version}}";
  answer = call_and_wait(*make_updater_service(s), "check");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind(kCheckFailedPrefix, 0), 0u) << answer.error();
  EXPECT_GT(answer.error().size(), std::string(kCheckFailedPrefix).size());
}

TEST_F(UpdaterServiceTest, NetworkWorkNeverHoldsTheCaller) {
  // The "manifest" gate makes the server hold its answer until released; version 0.1.0 ranks below
  // 0.1.3, so the final answer is null.
  server.route(kManifestPath, {{"status", 200}, {"body", json{{"version", "0.1.0"}}.dump()}, {"gate", "manifest"}});
  auto service = make_updater_service(settings());
  // Returns once service.call returns, before any answer.
  PendingCall call(*service, "check", "{}");
  ASSERT_TRUE(call.handled());
  // The call has returned; the request reaches the server, which holds its answer back.
  for (int i = 0; i < 600 && server.request_paths().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(server.request_paths(), std::vector<std::string>{kManifestPath});
  // No answer while the server holds it back, so the call returned without waiting on the network.
  EXPECT_FALSE(call.answered());
  server.release("manifest");
  auto answer = call.wait();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  // The reply comes on a worker thread, not on the caller's.
  EXPECT_NE(call.reply_thread(), std::this_thread::get_id());
}

class InstallModes : public UpdaterServiceTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(InstallModes, DownloadAndInstallReplacesTheProgramAndReportsProgress) {
  const mode_t mode = GetParam();
  ::chmod(program.c_str(), mode);
  const std::string package = new_program("0.2.0");
  publish("0.2.0", package, signature_of(package, key));
  auto service = make_updater_service(settings());
  const auto rid = check_offer(*service, "0.2.0");

  auto channel = std::make_shared<RecordingChannel>();
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), channel);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");

  EXPECT_EQ(read_file(program), package);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so 04750 also checks that setuid
  // survives the install.
  EXPECT_EQ(mode_of(program) & 07777, mode);
  // A regular file, not a link put in its place.
  EXPECT_TRUE(S_ISREG(mode_of(program)));
  EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"vezirivivur"});
  // The new program runs.
  auto run = run_program({program.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "updated to 0.2.0\n");

  auto messages = channel->messages();
  // Started first, Finished last, and at least one Progress between them.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), json::parse(R"({"event":"Started","data":{"contentLength":null}})"));
  EXPECT_EQ(messages.back(), json::parse(R"({"event":"Finished"})"));
  std::size_t received = 0;
  // Every message between the first and last must be Progress with a positive chunkLength, and
  // these must add up to the package size, so no byte is missed or counted twice.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i].at("event"), "Progress") << messages[i];
    const auto n = messages[i].at("data").at("chunkLength").get<std::size_t>();
    EXPECT_GT(n, 0u);
    received += n;
  }
  EXPECT_EQ(received, package.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, InstallModes, ::testing::Values(0755, 0700, 04750));

TEST_F(UpdaterServiceTest, InstallThroughASymbolicLinkReplacesTheFileItNames) {
  // The link lives outside the install folder; install_path names the link, not the program.
  const fs::path link = dir.path() / "vezirivivur-link";
  fs::create_symlink(program, link);
  const std::string package = new_program("0.2.0", 1000);
  publish("0.2.0", package, signature_of(package, key));
  auto s = settings();
  s.install_path = link;
  auto service = make_updater_service(s);
  const auto rid = check_offer(*service, "0.2.0");
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The link stays a link; the file it names gets the new bytes, and nothing is left beside that
  // file.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(program), package);
  EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"vezirivivur"});
}

// Each case publishes one bad offer; the same service checks and tries to install it, and the
// program must be untouched after each.
TEST_F(UpdaterServiceTest, RejectedPackagesLeaveTheProgramUntouched) {
  const std::string package = new_program("0.2.0");
  const TestKey other = make_key(keys_dir, "other");
  const std::string good_sig = signature_of(package, key);
  auto pk = updater::parse_public_key(key.public_base64).value();
  // Splits a signature text at each '\n' (the text must end with one), lets edit change line
  // `line`, and joins the lines again, each ending in '\n'.
  auto edit_line = [](const std::string& sig, std::size_t line, const std::function<void(std::string&)>& edit) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < sig.size();) {
      std::size_t nl = sig.find('\n', at);
      lines.push_back(sig.substr(at, nl - at));
      at = nl + 1;
    }
    edit(lines.at(line));
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // Aggregate order is what, publish_it, error, arrives_whole, error_is_prefix, started, fetched;
  // a case lists only as many of the flags as it needs to change.
  struct Case {
    const char* what;
    std::function<void()> publish_it;
    std::string error;
    bool arrives_whole = true;  // then the download finished and the check refused it
    bool error_is_prefix = false;
    bool started = true;  // an error status, or a signature for another version, starts no download at all
    bool fetched = true;  // a package signed for another version is not even asked for
  };
  // The cut-off case fails mid-download, so there is no Finished and only its prefix is fixed;
  // cases whose trusted comment names another version fail before the package is asked for and
  // send nothing; 404 and 503 fetch the package yet send nothing.
  const std::vector<Case> cases = {
      {"signature bytes damaged",
       [&] {
         publish("0.2.0", package, edit_line(good_sig, 1, [](std::string& l) {
                   std::string raw = unbase64(l);
                   // Byte 30 is in the signature proper, past 2 algorithm and 8 key-id bytes; XOR
                   // 0x40 flips one bit of it.
                   raw[30] = static_cast<char>(raw[30] ^ 0x40);
                   l = base64(raw);
                 }));
       },
       "update signature rejected: the signature does not match the package"},
      {"signed with another key", [&] { publish("0.2.0", package, signature_of(package, other)); },
       "update signature rejected: signed with key " + other.id + ", not with the update key " + key.id},
      {"another key's signature under this key's id",
       [&] {
         publish("0.2.0", package, edit_line(signature_of(package, other), 1, [&](std::string& l) {
                   std::string raw = unbase64(l);
                   // Puts this key's id into the other key's signature, so the id matches and only
                   // the signature check can catch it.
                   std::copy(pk.key_id.begin(), pk.key_id.end(), raw.begin() + 2);
                   l = base64(raw);
                 }));
       },
       "update signature rejected: the signature does not match the package"},
      {"signature of other bytes", [&] { publish("0.2.0", package, signature_of(new_program("0.2.1"), key)); },
       "update signature rejected: the signature does not match the package"},
      {"package cut off mid-transfer",
       [&] { publish("0.2.0", package, good_sig, {{"close_after", package.size() / 2}}); },
       "update download failed: ", false, true},
      {"shorter package served as if whole",
       [&] { publish("0.2.0", package.substr(0, package.size() - 1), good_sig); },
       "update signature rejected: the signature does not match the package"},
      {"legacy signature over the whole file", [&] { publish("0.2.0", package, signature_of(package, key, true)); },
       "update signature rejected: legacy signature over the whole file; only prehashed signatures are accepted"},
      {"older release's comment rewritten to the offered version",
       [&] {
         // Rewriting the trusted comment to the offered version breaks the global signature, which
         // covers that comment, so the error is the comment mismatch, not the version.
         publish("0.2.0", package,
                 edit_line(signature_of(package, key, false, "vezirivivur 0.1.0"), 2,
                           [](std::string& l) { l = "trusted comment: vezirivivur 0.2.0"; }));
       },
       "update signature rejected: the trusted comment does not match its signature"},
      {"older release replayed as the offered one",
       [&] { publish("0.2.0", package, signature_of(package, key, false, "vezirivivur 0.1.0")); },
       "update signature rejected: signed as \"vezirivivur 0.1.0\", offered as \"vezirivivur 0.2.0\"", false, false,
       false, false},
      {"signed without a version (minisign's own comment)",
       [&] { publish("0.2.0", package, signature_of(package, key, false, "timestamp:9 file:vezirivivur")); },
       "update signature rejected: signed as \"timestamp:9 file:vezirivivur\", offered as \"vezirivivur 0.2.0\"",
       false, false, false, false},
      {"signed for a version that only begins like the offered one",
       [&] { publish("0.2.0", package, signature_of(package, key, false, "vezirivivur 0.2.0.1")); },
       "update signature rejected: signed as \"vezirivivur 0.2.0.1\", offered as \"vezirivivur 0.2.0\"", false, false,
       false, false},
      {"package not found", [&] { publish("0.2.0", package, good_sig, {{"status", 404}}); },
       "update download failed: HTTP 404 Not Found", false, false, false},
      {"package server error", [&] { publish("0.2.0", package, good_sig, {{"status", 503}}); },
       "update download failed: HTTP 503 Service Unavailable", false, false, false},
  };
  // The server's log keeps every request, so each case counts before and after its own call.
  auto package_requests = [&] {
    auto paths = server.request_paths();
    return std::count(paths.begin(), paths.end(), "/packages/0.2.0");
  };
  auto service = make_updater_service(settings());
  for (const auto& c : cases) {
    c.publish_it();
    const auto rid = check_offer(*service, "0.2.0");
    auto channel = std::make_shared<RecordingChannel>();
    const auto requests_before = package_requests();
    auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), channel);
    ASSERT_FALSE(answer.ok()) << c.what;
    // Exactly one package request when fetched, none otherwise.
    EXPECT_EQ(package_requests() - requests_before, c.fetched ? 1 : 0) << c.what;
    if (c.error_is_prefix) {
      EXPECT_EQ(answer.error().rfind(c.error, 0), 0u) << c.what << ": " << answer.error();
      EXPECT_GT(answer.error().size(), c.error.size()) << c.what;
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.what;
    }
    expect_program_untouched(c.what);
    auto messages = channel->messages();
    // Finished must be the last message exactly when the whole package arrived before being
    // refused.
    const bool finished = !messages.empty() && messages.back().at("event") == "Finished";
    EXPECT_EQ(finished, c.arrives_whole) << c.what;
    EXPECT_EQ(!messages.empty(), c.started) << c.what;
  }
}

TEST_F(UpdaterServiceTest, AGoodPackageAfterARejectedOneStillInstalls) {
  const std::string package = new_program("0.2.0");
  auto service = make_updater_service(settings());
  // The signature is over 0.2.1's package, so this download is refused.
  publish("0.2.0", package, signature_of(new_program("0.2.1"), key));
  auto rid = check_offer(*service, "0.2.0");
  ASSERT_FALSE(call_and_wait(*service, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>()).ok());
  expect_program_untouched("rejected");

  publish("0.2.0", package, signature_of(package, key));
  // A new check and a good signature on the same service install normally; nothing from the
  // refused package stays in the way.
  rid = check_offer(*service, "0.2.0");
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(program), package);
}

TEST_F(UpdaterServiceTest, AnInvalidPublicKeyInstallsNothing) {
  const std::string package = new_program("0.2.0");
  publish("0.2.0", package, signature_of(package, key));
  auto s = settings();
  // Base64 of a two-line file whose second line is not a key.
  s.pubkey_base64 = base64("untrusted comment: not a key\nnope\n");
  auto service = make_updater_service(s);
  // The check still offers the update; the key stops it only at download_and_install, before the
  // program changes.
  const auto rid = check_offer(*service, "0.2.0");
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "invalid update public key: not a minisign public-key file");
  expect_program_untouched("invalid key");
}

TEST_F(UpdaterServiceTest, AnUnusableInstallLocationFailsBeforeAnyDownload) {
  const std::string package = new_program("0.2.0");
  publish("0.2.0", package, signature_of(package, key));
  auto service = make_updater_service(settings());

  // The folder cannot be written: as root, act as nobody while the service tries.
  ::chmod(install_dir.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  auto rid = check_offer(*service, "0.2.0");
  // Root ignores permission bits, so the call runs with effective uid 65534, for which the
  // folder's mode applies.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>());
  // The uid is restored before any other assertion, so a failure cannot leave the test running as
  // the other user.
  if (as_root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(install_dir.c_str(), 0755);
  ASSERT_FALSE(answer.ok());
  // The error names the program's canonical path and the OS error text and number.
  EXPECT_EQ(answer.error(), "update install failed: cannot write beside " + fs::canonical(program).string() +
                                ": Permission denied (os error 13)");
  expect_program_untouched("unwritable folder");

  // The program is not where the settings say.
  auto s = settings();
  s.install_path = install_dir / "missing";
  auto missing = make_updater_service(s);
  rid = check_offer(*missing, "0.2.0");
  answer = call_and_wait(*missing, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>());
  ASSERT_FALSE(answer.ok());
  // For a missing program the path is named as given, not resolved.
  EXPECT_EQ(answer.error(), "update install failed: " + (install_dir / "missing").string() +
                                ": No such file or directory (os error 2)");

  // Neither fetched the package.
  for (const auto& p : server.request_paths()) EXPECT_EQ(p, kManifestPath);
  expect_program_untouched("missing program");
}

TEST_F(UpdaterServiceTest, DownloadKeepsTheVerifiedPackageUntilInstall) {
  const std::string package = new_program("0.2.0");
  publish("0.2.0", package, signature_of(package, key));
  auto service = make_updater_service(settings());
  const auto rid = check_offer(*service, "0.2.0");

  auto answer = call_and_wait(*service, "install", json{{"rid", rid}}.dump());
  ASSERT_FALSE(answer.ok());
  // install before any download fails with a text naming the version.
  EXPECT_EQ(answer.error(), "update 0.2.0 has not been downloaded");

  auto channel = std::make_shared<RecordingChannel>();
  answer = call_and_wait(*service, "download", with_rid(rid), channel);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(channel->messages().back().at("event"), "Finished");
  // Downloaded and checked, not yet installed.
  EXPECT_EQ(read_file(program), kOldProgram);
  // Two names: the program and the kept, verified package beside it.
  EXPECT_EQ(names_in(install_dir).size(), 2u);

  answer = call_and_wait(*service, "install", json{{"rid", rid}}.dump());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(program), package);
  // The installed file keeps the 0755 of the file it replaced, and the kept file is gone from the
  // folder.
  EXPECT_EQ(mode_of(program) & 07777, 0755u);
  EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"vezirivivur"});

  // The kept package went into place; there is nothing left to install.
  answer = call_and_wait(*service, "install", json{{"rid", rid}}.dump());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "update 0.2.0 has not been downloaded");
}

TEST_F(UpdaterServiceTest, ADownloadThatIsNeverInstalledLeavesNothingBehind) {
  const std::string package = new_program("0.2.0");
  publish("0.2.0", package, signature_of(package, key));
  {
    auto service = make_updater_service(settings());
    const auto rid = check_offer(*service, "0.2.0");
    ASSERT_TRUE(call_and_wait(*service, "download", with_rid(rid), std::make_shared<RecordingChannel>()).ok());
    // A second download of the same release replaces the first.
    ASSERT_TRUE(call_and_wait(*service, "download", with_rid(rid), std::make_shared<RecordingChannel>()).ok());
    // Still two names: the second kept package replaced the first instead of adding a third.
    EXPECT_EQ(names_in(install_dir).size(), 2u);
    // Waits for the pool's background work, so the service is destroyed with no task still using
    // its files; after that the kept package must be gone.
    pool->wait_idle();
  }
  expect_program_untouched("service gone");
}

TEST_F(UpdaterServiceTest, APackageOverTheLimitIsRefusedAsItArrives) {
  const std::string package = new_program("0.2.0", 200000);
  const std::string sig = signature_of(package, key);
  // Exactly at the limit is allowed; one byte over is not.
  for (const auto& [limit, installs] : std::vector<std::pair<std::uint64_t, bool>>{{package.size() - 1, false},
                                                                                  {package.size(), true}}) {
    // Restores the old program at the start of every round, so no round depends on the one before.
    write_file(program, kOldProgram);
    publish("0.2.0", package, sig);
    auto s = settings();
    s.max_package_bytes = limit;
    auto service = make_updater_service(s);
    const auto rid = check_offer(*service, "0.2.0");
    auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>());
    if (installs) {
      ASSERT_TRUE(answer.ok()) << limit << ": " << answer.error();
      EXPECT_EQ(read_file(program), package);
    } else {
      ASSERT_FALSE(answer.ok()) << limit;
      // The error names the limit in bytes.
      EXPECT_EQ(answer.error(), "update download failed: the package is larger than " + std::to_string(limit) + " bytes");
      expect_program_untouched("one byte over the limit");
    }
  }
}

TEST_F(UpdaterServiceTest, AnAnswerWithoutEndStopsAtTheLimit) {
  // 4 << 20 = 4194304 bytes, the number the expected error names.
  constexpr std::uint64_t kLimit = 4 << 20;
  // An endless route keeps sending bytes for as long as the connection stays open.
  server.route("/packages/0.2.0", {{"endless", true}});
  // Any signature will do, since the download fails on size before any signature check.
  server.route(kManifestPath, {{"body", json{{"version", "0.2.0"},
                                             {"url", server.origin() + "/packages/0.2.0"},
                                             {"signature", base64(signature_of("x", key))}}
                                            .dump()}});
  auto s = settings();
  s.max_package_bytes = kLimit;
  auto service = make_updater_service(s);
  const auto rid = check_offer(*service, "0.2.0");
  auto channel = std::make_shared<RecordingChannel>();
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), channel);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "update download failed: the package is larger than 4194304 bytes");
  expect_program_untouched("endless package");
  // The download stopped there: nothing near the size the server could have sent meanwhile was
  // reported, and the server's writes stop once the connection is gone.
  auto messages = channel->messages();
  ASSERT_FALSE(messages.empty());
  // No Finished: the download stopped before any end.
  EXPECT_NE(messages.back().at("event"), "Finished");
  std::uint64_t reported = 0;
  for (const auto& m : messages) {
    if (m.at("event") == "Progress") reported += m.at("data").at("chunkLength").get<std::uint64_t>();
  }
  // The reported Progress adds up to no more than the limit, so bytes past it were never reported.
  EXPECT_LE(reported, kLimit);
  // Polls every 50 ms, up to 200 times (10 s), until the server's count stays the same between two
  // polls.
  std::uint64_t sent = server.endless_sent();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t now = server.endless_sent();
    if (now == sent) break;
    sent = now;
  }
  EXPECT_EQ(server.endless_sent(), sent) << "the server is still sending";
  // Socket buffers on both sides hold a few MiB at most.
  EXPECT_LT(sent, kLimit + (64u << 20));
}

TEST_F(UpdaterServiceTest, ProgressIsReportedAtABoundedRate) {
  // About 2.5 MiB in 16 KiB pieces, a pause after each, so that the pieces arrive over a while.
  const std::string package = new_program("0.2.0", 5u << 19);
  publish("0.2.0", package, signature_of(package, key), {{"pace", 0.004}, {"piece", 16384}});
  auto service = make_updater_service(settings());
  const auto rid = check_offer(*service, "0.2.0");
  auto channel = std::make_shared<RecordingChannel>();
  // Timed around the call, so the rate bound uses the transfer's real duration.
  const auto start = std::chrono::steady_clock::now();
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), channel);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(program), package);

  auto messages = channel->messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front().at("event"), "Started");
  EXPECT_EQ(messages.back().at("event"), "Finished");
  std::size_t received = 0, progress = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i].at("event"), "Progress") << messages[i];
    received += messages[i].at("data").at("chunkLength").get<std::size_t>();
    ++progress;
  }
  EXPECT_EQ(received, package.size());
  // At most 20 a second, and the last; and still reported while it arrives, not only at the end.
  EXPECT_LE(static_cast<double>(progress), 20.0 * seconds + 1.0) << progress << " messages in " << seconds << " s";
  // At least two, so progress was reported during the transfer and not only once at its end.
  EXPECT_GE(progress, 2u) << "in " << seconds << " s";
}

// Limits short enough that a test need not wait long for them.
constexpr std::chrono::milliseconds kShortLimit{1500};

TEST_F(UpdaterServiceTest, AServerThatGoesSilentTimesOut) {
  const std::string package = new_program("0.2.0");
  struct Case {
    const char* what;
    std::function<void(UpdaterSettings&)> arrange;
    const char* command;
    std::string error;
  };
  // The kernel completes the TCP connection but no TLS answer ever comes, which counts as no
  // connection within the connect limit.
  SilentListener silent;
  // The limit of 1500 ms appears as "1.5 s" in every expected text.
  const std::vector<Case> cases = {
      {"check: connected, the answer never comes",
       [&](UpdaterSettings&) { server.route(kManifestPath, {{"status", 204}, {"hold", "never"}}); }, "check",
       "update check failed: timed out: nothing received for 1.5 s"},
      {"check: the connection is taken but never answered",
       [&](UpdaterSettings& s) {
         s.endpoint = "https://127.0.0.1:" + std::to_string(silent.port()) +
                      "/api/updates/voice/{{target}}/{{arch}}/{{current_version}}";
       },
       "check", "update check failed: timed out: no connection within 1.5 s"},
      {"package: the answer never comes",
       [&](UpdaterSettings&) { publish("0.2.0", package, signature_of(package, key), {{"hold", "never"}}); },
       "download_and_install", "update download failed: timed out: nothing received for 1.5 s"},
      {"package: stops half-way",
       [&](UpdaterSettings&) {
         // After half the package the "never" gate stops the transfer, so the idle limit ends it.
         publish("0.2.0", package, signature_of(package, key), {{"gate", "never"}, {"gate_after", package.size() / 2}});
       },
       "download_and_install", "update download failed: timed out: nothing received for 1.5 s"},
  };
  for (const auto& c : cases) {
    auto s = settings();
    // Both limits are short, so each case ends in about 1.5 s.
    s.http.connect_limit = kShortLimit;
    s.http.idle_limit = kShortLimit;
    // arrange routes the server or changes the settings before the service is made.
    c.arrange(s);
    auto service = make_updater_service(s);
    Result<JsonText> answer = err("not called");
    if (std::string(c.command) == "check") {
      answer = call_and_wait(*service, "check");
    } else {
      // The check must succeed here, since only the package is held back.
      const auto rid = check_offer(*service, "0.2.0");
      answer = call_and_wait(*service, c.command, with_rid(rid), std::make_shared<RecordingChannel>());
    }
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
    expect_program_untouched(c.what);
  }
  // The workers are free again: the next call is answered as usual.
  server.route(kManifestPath, {{"status", 204}});
  auto answer = call_and_wait(*make_updater_service(settings()), "check");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
}

TEST_F(UpdaterServiceTest, ASlowButMovingDownloadIsNeverCutOff) {
  // Longer in all than the idle limit, with each pause well within it.
  const std::string package = new_program("0.2.0", 12 * 8192);
  // 12 pieces of 8192 bytes, 0.25 s apart, take about 3 s in all, more than the 2 s idle limit,
  // while each pause is an eighth of it.
  publish("0.2.0", package, signature_of(package, key), {{"pace", 0.25}, {"piece", 8192}});
  auto s = settings();
  s.http.idle_limit = std::chrono::milliseconds(2000);
  auto service = make_updater_service(s);
  const auto rid = check_offer(*service, "0.2.0");
  const auto start = std::chrono::steady_clock::now();
  auto answer = call_and_wait(*service, "download_and_install", with_rid(rid), std::make_shared<RecordingChannel>());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(program), package);
  // Proves the transfer outlasted the idle limit, so the test exercised a download longer than it.
  EXPECT_GT(std::chrono::steady_clock::now() - start, s.http.idle_limit) << "the transfer was not slower than the limit";
}

TEST_F(UpdaterServiceTest, ArgumentsAndHandlesAreChecked) {
  auto service = make_updater_service(settings());
  struct Case {
    std::string command, args, error;
  };
  // A missing or mistyped rid names the argument and command; a missing onEvent gives the bridge's
  // no-channel text; rid 41 was never handed out by this service.
  const std::vector<Case> cases = {
      {"download_and_install", R"({"onEvent":{"__vzChannel":1}})",
       "invalid args `rid` for command `download_and_install`: command download_and_install missing required key rid"},
      {"download", R"({"rid":"one","onEvent":{"__vzChannel":1}})",
       "invalid args `rid` for command `download`: invalid type: string \"one\", expected u64"},
      {"install", R"({})", "invalid args `rid` for command `install`: command install missing required key rid"},
      {"download_and_install", R"({"rid":1})", no_channel_text("onEvent")},
      {"download_and_install", R"({"rid":41,"onEvent":{"__vzChannel":1}})", "update handle 41 not found"},
      {"download", R"({"rid":41,"onEvent":{"__vzChannel":1}})", "update handle 41 not found"},
      {"install", R"({"rid":41})", "update handle 41 not found"},
  };
  for (const auto& c : cases) {
    auto answer = call_and_wait(*service, c.command, c.args, std::make_shared<RecordingChannel>());
    ASSERT_FALSE(answer.ok()) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args;
  }
  // An unknown command is not handled at all, so there is no answer to wait for.
  PendingCall unknown(*service, "close", "{}");
  EXPECT_FALSE(unknown.handled());
  expect_program_untouched("argument errors");
}

}  // namespace
}  // namespace vz::shell

// The checks a download makes before it touches the network, and its status texts. The network
// itself is exercised against a loopback HTTPS server by the integration tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "vz/engine/download.hpp"

namespace vz::engine {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh mkdtemp directory, removed in TearDown, with XDG_DATA_HOME naming a
// "data" folder under it that does not exist yet, so a test can check whether a call created it.
// The allowed host starts as "huggingface.co", the host the refused-address cases are judged
// against.
class DownloadRules : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vz-dl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    vars_ = {{"XDG_DATA_HOME", data_.string()}};
    settings_.allowed_host = "huggingface.co";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The lambda captures a copy of vars_, so an Environment keeps the values it was built with.
  // run() builds a new one on every call and so sees whatever a test has put into vars_ by then. A
  // name missing from the map reads as an unset variable.
  Environment env() const {
    auto vars = vars_;
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  // value() is only valid when vars_ leads to a data folder, so tests that clear the variables
  // never call this.
  fs::path models() const { return models_dir(env()).value(); }
  Result<std::string> run(std::string_view url, std::string_view file) {
    return download_model(settings_, env(), url, file);
  }

  fs::path root_, data_;
  std::map<std::string, std::string> vars_;
  DownloadSettings settings_;
};

// Every case must be refused before anything is created, as the check on data_ at the end shows.
// The cases cover text that does not parse (no scheme, port 99999), schemes other than lowercase
// https, and hosts that only look like the allowed one: a subdomain, a trailing dot, another
// ending, a longer name, loopback addresses, the name placed in the path, and the name placed
// before '@' as user information.
TEST_F(DownloadRules, RefusedAddressesLeaveNothingOnDisk) {
  const std::pair<const char*, const char*> cases[] = {
      {"not a url", "invalid URL"},
      {"huggingface.co/ggml-tiny.bin", "invalid URL"},
      {"https://huggingface.co:99999/x", "invalid URL"},
      {"http://huggingface.co/ggml-tiny.bin", "model download must use https"},
      {"HTTP://huggingface.co/x", "model download must use https"},
      {"ftp://huggingface.co/x", "model download must use https"},
      {"httpss://huggingface.co/x", "model download must use https"},
      {"https://cdn.huggingface.co/x", "model download host not allowed"},
      {"https://huggingface.co./x", "model download host not allowed"},
      {"https://huggingface.com/x", "model download host not allowed"},
      {"https://huggingface.co.evil.example/x", "model download host not allowed"},
      {"https://127.0.0.1/x", "model download host not allowed"},
      {"https://[::1]/x", "model download host not allowed"},
      {"https://evil.example/huggingface.co", "model download host not allowed"},
      {"https://huggingface.co@evil.example/x", "model download host not allowed"},
  };
  for (auto [url, text] : cases) {
    auto r = run(url, "ggml-tiny.bin");
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), text) << url;
  }
  EXPECT_FALSE(fs::exists(data_)) << "no folder before the address is accepted";
}

// With the map empty, neither XDG_DATA_HOME nor HOME is set, so no data folder can be derived.
TEST_F(DownloadRules, UnknownDataFolder) {
  vars_.clear();
  auto r = run("https://huggingface.co/x", "ggml-tiny.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown path");
}

// The file name is judged only after the address has passed, and the models folder already exists
// by then, as the final check shows. Each name here has no usable last component: empty, ".", a
// bare slash, or one ending in "..".
TEST_F(DownloadRules, BadFileNamesFailAfterTheFolderExists) {
  for (auto file : {"", ".", "..", "/", "a/..", "x/../"}) {
    auto r = run("https://huggingface.co/x", file);
    ASSERT_FALSE(r.ok()) << file;
    EXPECT_EQ(r.error(), "invalid file name") << file;
  }
  EXPECT_TRUE(fs::is_directory(models()));
}

// The mask is restored right after the call, before any assertion can end the test early. Both
// folders must come out 0750, which is 0777 with the mask's 027 bits cleared.
TEST_F(DownloadRules, FolderIsCreatedUnderTheUmask) {
  // "localhost" port 1 refuses connections, so the call ends right after the folder step.
  settings_.allowed_host = "localhost";
  mode_t old = umask(027);
  auto r = run("https://localhost:1/x", "ggml-tiny.bin");
  umask(old);
  ASSERT_FALSE(r.ok());
  for (const auto& dir : {data_, models()}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0750u) << dir;
  }
}

// An existing entry under the reduced name is answered at once, whether it is an empty file or a
// directory. The name "sub/../empty.bin/" reduces to "empty.bin". Only "absent.bin" reaches the
// refused port, and its failed fetch must leave no "absent.part" behind.
TEST_F(DownloadRules, ExistingTargetAnswersAtOnceWhateverItIs) {
  // "localhost" port 1 refuses connections: any attempt to fetch would fail.
  settings_.allowed_host = "localhost";
  fs::create_directories(models());
  std::ofstream(models() / "empty.bin");
  fs::create_directory(models() / "folder.bin");
  for (auto file : {"empty.bin", "folder.bin", "sub/../empty.bin/"}) {
    auto r = run("https://localhost:1/x", file);
    ASSERT_TRUE(r.ok()) << file << ": " << r.error();
    // The expected path is the models folder joined with the last usable component of the name
    // given.
    EXPECT_EQ(fs::path(r.value()), models() / fs::path(file_name_part(file).value())) << file;
  }
  auto r = run("https://localhost:1/x", "absent.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Failed to connect"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(models() / "absent.part"));
}

TEST_F(DownloadRules, DefaultSettingsAllowOnlyTheBuiltInHost) {
  // Whoever runs the engine without overriding anything gets the built-in host, not an empty one.
  settings_ = DownloadSettings{};
  // A default-built DownloadSettings must carry ALLOWED_MODEL_HOST.
  EXPECT_EQ(settings_.allowed_host, std::string(ALLOWED_MODEL_HOST));
  fs::create_directories(models());
  std::ofstream(models() / "ggml-tiny.bin");
  // An existing target answers without a request, so this touches no network.
  auto ok = run(std::string("https://") + ALLOWED_MODEL_HOST + "/ggml-tiny.bin", "ggml-tiny.bin");
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The target exists, yet the call is still refused with the host error, so the host check comes
  // before the existing-target answer.
  auto refused = run("https://localhost/ggml-tiny.bin", "ggml-tiny.bin");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "model download host not allowed");
}

// Folder failures come back as the system's message followed by "(os error N)". In the first half,
// XDG_DATA_HOME names a regular file, so no folder can be made below it (ENOTDIR, 20).
TEST_F(DownloadRules, FolderErrorsAreOsErrors) {
  fs::create_directories(root_);
  std::ofstream(root_ / "file") << "x";
  vars_["XDG_DATA_HOME"] = (root_ / "file").string();
  auto r = run("https://huggingface.co/x", "ggml-tiny.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  vars_["XDG_DATA_HOME"] = data_.string();
  // In the second half, only the parent is created, and a regular file then takes the models
  // folder's own path, so creating that folder fails with EEXIST (17).
  fs::create_directories(models().parent_path());
  std::ofstream(models()) << "x";
  r = run("https://huggingface.co/x", "ggml-tiny.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File exists (os error 17)");
}

// Links and special files in the models folder, up to the request: "localhost" port 1 refuses
// connections, so a call that reaches the network answers the client's "Failed to connect".
TEST_F(DownloadRules, LinksAndPartialFilesAreNeverFollowedOutOfTheFolder) {
  settings_.allowed_host = "localhost";
  // The folder "outside" lies beside the data folder, not inside it. The contents and link count
  // of its "victim" file at the end show that nothing was written through a link.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim") << "not yours";
  fs::create_directories(models());
  std::ofstream(models() / "real.bin") << "a model";
  std::ofstream(models() / "other.part") << "half a model";
  // "escape.bin" links out of the folder, "inside.bin" links by a relative name to a file inside
  // it, and "to-partial.bin" links to a ".part" file.
  fs::create_symlink(outside / "victim", models() / "escape.bin");
  fs::create_symlink("real.bin", models() / "inside.bin");
  fs::create_symlink("other.part", models() / "to-partial.bin");
  // The next entries stand where the partial files of through.bin, dangling.bin, hard.bin and
  // fifo.bin would go: a link out, a link to a missing target, a hard link to the victim, and a
  // named pipe.
  fs::create_symlink(outside / "victim", models() / "through.part");
  fs::create_symlink(outside / "new", models() / "dangling.part");
  fs::create_hard_link(outside / "victim", models() / "hard.part");
  ASSERT_EQ(mkfifo((models() / "fifo.part").c_str(), 0666), 0);
  const std::string connect = "Failed to connect";
  struct Case {
    const char* file;
    std::string answer;  // a path, an error text, or the start of the client's text
    bool ok;
  };
  // A link that leaves the folder is refused, and a link inside it is answered under its own name.
  // A link to a partial file does not count as a finished model, so that call goes on to the
  // network. Names ending in ".part" are refused. Links or hard links in a partial file's place do
  // not stop the call, but a pipe there does.
  const Case cases[] = {
      {"escape.bin", kLinkOutsideText, false},
      {"inside.bin", (models() / "inside.bin").string(), true},
      {"to-partial.bin", connect, false},
      {"x.part", kPartialNameText, false},
      {"model.bin.part", kPartialNameText, false},
      {"through.bin", connect, false},
      {"dangling.bin", connect, false},
      {"hard.bin", connect, false},
      {"fifo.bin", kPartialNotFileText, false},
  };
  for (const auto& c : cases) {
    auto r = run("https://localhost:1/x", c.file);
    ASSERT_EQ(r.ok(), c.ok) << c.file;
    const std::string got = r.ok() ? r.value() : r.error();
    // Only a prefix is compared, because the client's connect error goes on after "Failed to
    // connect".
    EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.file << ": " << got;
  }
  std::ifstream victim(outside / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "not yours");
  // The dangling link's target was never created through it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "new")));
  // The links in place of partial files are gone, and no partial file stays from a call that
  // fetched nothing; the other entries are as they were.
  EXPECT_EQ(fs::hard_link_count(outside / "victim"), 1u);
  for (auto gone : {"through.part", "dangling.part", "to-partial.part", "hard.part"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(models() / gone))) << gone;
  }
  EXPECT_TRUE(fs::is_symlink(models() / "escape.bin"));
  EXPECT_TRUE(fs::is_symlink(models() / "to-partial.bin"));
  EXPECT_TRUE(fs::is_fifo(models() / "fifo.part"));
}

// The models folder is itself a link to a folder elsewhere, and base.bin inside it links by
// absolute path to a file in that real folder. The call still treats the link as inside and
// answers with the path under models(), not the resolved one.
TEST_F(DownloadRules, AModelsFolderThatIsItselfALinkKeepsItsLinksInside) {
  settings_.allowed_host = "localhost";
  const fs::path real = root_ / "big-disk" / "models";
  fs::create_directories(real);
  fs::create_directories(models().parent_path());
  fs::create_directory_symlink(real, models());
  std::ofstream(real / "ggml-base.bin") << "a model";
  fs::create_symlink(real / "ggml-base.bin", real / "base.bin");
  auto r = run("https://localhost:1/x", "base.bin");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::path(r.value()), models() / "base.bin");
}

// 418 and 302 have standard reason phrases. 599, 299 and 420 have none and get "<unknown status
// code>".
TEST(StatusText, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(status_failure_text(404), "download failed: HTTP 404 Not Found");
  EXPECT_EQ(status_failure_text(500), "download failed: HTTP 500 Internal Server Error");
  EXPECT_EQ(status_failure_text(418), "download failed: HTTP 418 I'm a teapot");
  EXPECT_EQ(status_failure_text(302), "download failed: HTTP 302 Found");
  EXPECT_EQ(status_failure_text(599), "download failed: HTTP 599 <unknown status code>");
  EXPECT_EQ(status_failure_text(299), "download failed: HTTP 299 <unknown status code>");
  EXPECT_EQ(status_failure_text(420), "download failed: HTTP 420 <unknown status code>");
}

}  // namespace
}  // namespace vz::engine

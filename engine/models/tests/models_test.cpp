/*
 * Tests for the models-folder helpers and the UTF-8 helpers they use. They cover how models_dir
 * derives its folder from XDG_DATA_HOME and HOME, how file_name_part and partial_path turn names
 * into paths, and how lossy_utf8 replaces bad bytes. They also run list_local_models and
 * model_path against a real temporary folder. Environments are lookups built from maps, so no real
 * variable is read, and every folder test starts from a fresh mkdtemp directory that it removes
 * afterwards.
 */
#include "vz/engine/models.hpp"
#include "vz/foundation/utf8.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

namespace vz::engine {
namespace {

namespace fs = std::filesystem;

// The map is captured by value, so the Environment outlives the caller's map. A name missing from
// the map reads as unset.
Environment env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// XDG_DATA_HOME is used only when it is non-empty and absolute. An empty or relative value falls
// back to HOME/.local/share, and an empty HOME or no variables at all gives "unknown path".
// Results are compared after lexically_normal, so a trailing slash in the variable makes no
// difference.
TEST(ModelsDir, FollowsTheDataHomeRules) {
  // The bundle identifier names the folder under the data home. The test appends it rather than
  // spelling it out.
  const std::string id = VZ_BUNDLE_IDENTIFIER;
  struct Case {
    std::map<std::string, std::string> vars;
    const char* expected;  // nullptr: "unknown path"
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/"},
      {{{"XDG_DATA_HOME", "/x/data/"}}, "/x/data/"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/"},
      {{{"HOME", ""}}, nullptr},
      {{{"XDG_DATA_HOME", "relative"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    auto dir = models_dir(env_of(c.vars));
    if (!c.expected) {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error(), "unknown path");
    } else {
      ASSERT_TRUE(dir.ok());
      EXPECT_EQ(dir.value().lexically_normal(), fs::path(std::string(c.expected) + id + "/models"));
    }
  }
}

// The last component that is neither empty nor "." is kept, so trailing slashes and dots are
// skipped. A ".." earlier in the name is ignored, but a ".." left as the last kept component
// yields nothing: "a/../." keeps "a", then "..", so the result is empty. A backslash is an
// ordinary character.
TEST(FileNamePart, TakesTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"ggml-base.bin", "ggml-base.bin"},
      {"a/ggml-base.bin", "ggml-base.bin"},
      {"a/ggml-base.bin/", "ggml-base.bin"},
      {"a/ggml-base.bin/.", "ggml-base.bin"},
      {"a/ggml-base.bin//./", "ggml-base.bin"},
      {"models/../ggml-tiny.bin", "ggml-tiny.bin"},
      {"/tmp/ggml-tiny.bin", "ggml-tiny.bin"},
      {"../../x.bin", "x.bin"},
      {"./x", "x"},
      {"...", "..."},
      {"a\\b", "a\\b"},
      {".bin", ".bin"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"/", nullptr},
      {"//", nullptr},
      {"./", nullptr},
      {"a/..", nullptr},
      {"a/../", nullptr},
      {"a/../.", nullptr},
  };
  for (auto [in, out] : cases) {
    auto got = file_name_part(in);
    if (!out) {
      // The message is built only when the check fails, which is when got holds a value, so *got
      // is read only then.
      EXPECT_FALSE(got.has_value()) << in << " -> " << *got;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(out)) << in;
    }
  }
}

// Only the last extension is replaced. A name without an extension gains ".part", and
// std::filesystem counts a leading-dot name like ".bin" as having none. A target already ending in
// ".part" gets a second ".part".
TEST(PartialPath, ReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/m/ggml-base.bin", "/m/ggml-base.part"},
      {"/m/model", "/m/model.part"},
      {"/m/a.tar.gz", "/m/a.tar.part"},
      {"/m/.bin", "/m/.bin.part"},
      {"/m/x.", "/m/x.part"},
      // never the target itself
      {"/m/x.part", "/m/x.part.part"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(partial_path(in), fs::path(out)) << in;
}

// The replacement character is the three bytes EF BF BD. Bytes that no valid sequence can start
// with give one replacement each, while a valid start that is cut short gives one replacement for
// the whole prefix.
TEST(LossyUtf8, ReplacesEachMaximalBadSequence) {
  EXPECT_EQ(lossy_utf8("plain/\xC3\xA4"), "plain/\xC3\xA4");
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, then the next byte stands alone.
  EXPECT_EQ(lossy_utf8("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_TRUE(valid_utf8("\xF0\x9F\x98\x80 ok"));
  EXPECT_FALSE(valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(valid_utf8("\x80"));
}

// XDG_DATA_HOME points at the fresh root, and dir_ is worked out but not created, so each test
// decides whether the models folder exists.
class ModelsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vz-models-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    env_ = env_of({{"XDG_DATA_HOME", root_.string()}});
    dir_ = models_dir(env_).value();
  }
  void TearDown() override { fs::remove_all(root_); }
  // The temporary stream writes one byte and closes at the end of the statement.
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

  fs::path root_, dir_;
  Environment env_;
};

TEST_F(ModelsFolder, MissingFolderListsNothing) {
  auto names = list_local_models(env_);
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names.value().empty());
  // Listing opens the folder for reading only; a missing folder is an empty result, not an error.
  EXPECT_FALSE(fs::exists(dir_)) << "listing must not create the folder";
}

// Only names ending in lowercase ".bin" that are valid UTF-8 are listed, directories included, and
// ".bin" alone counts too. The expected order is taken from directory_iterator because
// list_local_models returns readdir order without sorting.
TEST_F(ModelsFolder, ListsBinNamesInDirectoryOrder) {
  fs::create_directories(dir_);
  for (auto n : {"ggml-base.bin", "notes.txt", "ggml-small.part", "GGML-TINY.BIN", ".bin", "a.bin.bak",
                 "\xFF" "bad.bin", "z.bin"})
    touch(n);
  fs::create_directory(dir_ / "folder.bin");

  std::vector<std::string> expected;
  for (const auto& e : fs::directory_iterator(dir_)) {
    auto n = e.path().filename().string();
    if (n == "ggml-base.bin" || n == ".bin" || n == "z.bin" || n == "folder.bin") expected.push_back(n);
  }
  auto names = list_local_models(env_);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value(), expected);
}

// opendir fails on a regular file, and that is treated like a missing folder: an empty list with
// no error.
TEST_F(ModelsFolder, AFileInPlaceOfTheFolderListsNothing) {
  fs::create_directories(dir_.parent_path());
  std::ofstream(dir_) << "not a folder";
  auto names = list_local_models(env_);
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names.value().empty());
}

// Only the last component is joined, so relative prefixes, "../" and absolute paths all land
// directly in the models folder.
TEST_F(ModelsFolder, ModelPathJoinsTheFileNamePart) {
  const std::string base = dir_.string() + "/";
  for (auto name : {"ggml-base.bin", "x/y/ggml-base.bin", "../../ggml-base.bin", "/etc/ggml-base.bin/."}) {
    auto p = model_path(env_, name);
    ASSERT_TRUE(p.ok()) << name;
    EXPECT_EQ(p.value(), base + "ggml-base.bin") << name;
  }
  for (auto name : {"", "..", "a/..", "/", "."}) {
    auto p = model_path(env_, name);
    ASSERT_FALSE(p.ok()) << name;
    EXPECT_EQ(p.error(), "invalid model name");
  }
  EXPECT_FALSE(fs::exists(dir_)) << "the path is answered without creating anything";
}

// An invalid byte in the data home comes back replaced in the returned string. With no variables
// set, both calls report "unknown path", so listing passes this error on instead of answering with
// an empty list.
TEST(ModelPath, ReplacesInvalidUtf8AndReportsUnknownPath) {
  auto p = model_path(env_of({{"XDG_DATA_HOME", "/d\xFF" "ata"}}), "m.bin");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value(), std::string("/d\xEF\xBF\xBD" "ata/") + VZ_BUNDLE_IDENTIFIER + "/models/m.bin");

  auto none = model_path(env_of({}), "m.bin");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "unknown path");
  auto list = list_local_models(env_of({}));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "unknown path");
}

}  // namespace
}  // namespace vz::engine

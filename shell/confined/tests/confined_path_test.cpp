/*
 * Tests the two steps that keep file access inside a data folder. The table test checks how
 * `components` splits a requested path into names under the root: plain relative paths and
 * absolute paths under the root are accepted, while paths outside the root, any `..`, an embedded
 * NUL and an empty path are refused with fixed texts. The fixture tests then run `locate` and
 * `open_at` against real folders in a per-process temporary directory. They check that missing
 * folders are made only on request, that no symbolic link is followed below the root, and that a
 * link as the final name cannot be opened or created through.
 */
#include "vz/shell/confined_path.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vz::shell::confined {
namespace {

namespace fs = std::filesystem;
using Comps = std::vector<std::string>;

// One table row: the path as given, and either the names expected under the root or the exact
// error text.
struct ComponentsCase {
  std::string path;
  Result<Comps> expected;
};

TEST(ConfinedComponents, Table) {
  const fs::path root = "/home/u/.local/share/io.ostrel.voice";
  const std::string r = root.native();
  // Empty and "." components are dropped, so "./a//b/./c.txt" gives a, b, c.txt. Only an exact
  // ".." is refused; "..." and "..a" are ordinary names. ".." is refused before the root is
  // compared: "/etc/../" followed by the root gives the dotdot text, not the outside text, and "/"
  // gives the outside text.
  const ComponentsCase cases[] = {
      {"store.json", Comps{"store.json"}},
      {"./a//b/./c.txt", Comps{"a", "b", "c.txt"}},
      {"a/", Comps{"a"}},
      {"...", Comps{"..."}},
      {"..a", Comps{"..a"}},
      {".", Comps{}},
      {r, Comps{}},
      {r + "/", Comps{}},
      {r + "/models/x.bin", Comps{"models", "x.bin"}},
      {"/home/u/.local/share//io.ostrel.voice/./a", Comps{"a"}},
      // Compared by components, not as a text prefix.
      {r + "2/a", err(outside_text(r + "2/a"))},
      {"/home/u/.local/share/io.ostrel", err(outside_text("/home/u/.local/share/io.ostrel"))},
      {"/home/u/.local/share", err(outside_text("/home/u/.local/share"))},
      {"/etc/passwd", err(outside_text("/etc/passwd"))},
      {"/", err(outside_text("/"))},
      {"../x", err(dotdot_text("../x"))},
      {r + "/../x", err(dotdot_text(r + "/../x"))},
      // Refused even where it would come back inside.
      {"a/../b", err(dotdot_text("a/../b"))},
      {"a/..", err(dotdot_text("a/.."))},
      {"..", err(dotdot_text(".."))},
      {"/etc/../" + r, err(dotdot_text("/etc/../" + r))},
      {std::string("a\0b", 3), err(std::string(kNulText))},
      {"", err(std::string(kEmptyText))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = components(root, c.path);
    // Comparing success first keeps the later value() or error() from being read on the wrong
    // side; a failure prints the unexpected error.
    ASSERT_EQ(got.ok(), c.expected.ok()) << (got.ok() ? "ok" : got.error());
    if (got.ok()) {
      EXPECT_EQ(got.value(), c.expected.value());
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

// Each process gets its own base folder named after its pid, and leftovers from an earlier run are
// removed first. `root_` is not created here, so each test decides whether the data folder exists,
// is missing or is a link.
class ConfinedLocate : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vz-confined-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "outside");
    root_ = base_ / "data";
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, root_;
};

TEST_F(ConfinedLocate, CreatesMissingFoldersOnlyWhenAsked) {
  auto missing = locate(root_, {"a", "b", "f.txt"}, "a/b/f.txt", Missing::Fail);
  ASSERT_FALSE(missing.ok());
  // The error starts with the caller's display text ("a/b/f.txt"), not with the full path, and
  // ends with the OS message for errno 2.
  EXPECT_EQ(missing.error(), "a/b/f.txt: No such file or directory (os error 2)");
  // With Missing::Fail nothing is created, not even the data folder.
  EXPECT_FALSE(fs::exists(root_));

  // Missing::Create makes every missing folder on the way but leaves the final name for the caller
  // to open.
  auto made = locate(root_, {"a", "b", "f.txt"}, "a/b/f.txt", Missing::Create);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->name, "f.txt");
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(root_ / "a" / "b" / "f.txt"));
}

TEST_F(ConfinedLocate, NoLinkIsFollowedOnTheWayEvenWhenCreating) {
  fs::create_directories(root_);
  // One link leads outside the root and the other leads back inside it; both must be refused.
  fs::create_directory_symlink(base_ / "outside", root_ / "out");
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "in");
  for (const char* via : {"out", "in"}) {
    SCOPED_TRACE(via);
    // "shown" is only the text used in the error, independent of the components walked.
    auto r = locate(root_, {via, "sub", "f.txt"}, "shown", Missing::Create);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), link_text("shown"));
  }
  // Both targets stay empty, so no folder was created through either link before the refusal.
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  EXPECT_TRUE(fs::is_empty(root_ / "real"));
}

TEST_F(ConfinedLocate, TheDataFolderMayItselfBeALink) {
  fs::create_directories(base_ / "elsewhere");
  // The data folder itself is a link; the refusal applies only to names below it.
  fs::create_directory_symlink(base_ / "elsewhere", root_);
  auto r = locate(root_, {"a", "f"}, "a/f", Missing::Create);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_directory(base_ / "elsewhere" / "a"));
}

TEST_F(ConfinedLocate, OpenAtRefusesALinkAsTheLastComponent) {
  fs::create_directories(root_);
  // A dangling link as the final name: `locate` succeeds because it only walks the folders above
  // it.
  fs::create_symlink(base_ / "outside" / "victim", root_ / "dangling");
  auto loc = locate(root_, {"dangling"}, "dangling", Missing::Fail);
  ASSERT_TRUE(loc.ok());
  // Each flag set, including O_CREAT with or without O_EXCL and O_TRUNC, must be refused rather
  // than reaching the link's target.
  for (int flags : {O_RDONLY, O_WRONLY | O_CREAT, O_WRONLY | O_CREAT | O_EXCL, O_RDWR | O_TRUNC}) {
    SCOPED_TRACE(flags);
    auto fd = open_at(loc->dir.get(), loc->name, flags, 0666, "dangling");
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error(), link_text("dangling"));
  }
  // No open created the file the link points to.
  EXPECT_FALSE(fs::exists(base_ / "outside" / "victim"));
}

}  // namespace
}  // namespace vz::shell::confined

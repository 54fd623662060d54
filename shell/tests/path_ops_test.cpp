/*
 * Checks the path helpers, which work on the path text alone. basename, dirname and extname return
 * a Result that holds an error constant when there is nothing to give back. normalize, join and
 * resolve return a plain path.
 */
#include "path_ops.hpp"

#include <gtest/gtest.h>

using namespace vz::shell;

TEST(PathOps, Basename) {
  struct Case {
    const char* path;
    const char* ext;
    const char* out;
  } cases[] = {
      {"/a/b/c.txt", "", "c.txt"},     {"/a/b/c.txt", "txt", "c"},     {"/a/b/c.txt", ".txt", "c"},
      {"/a/b/c.txt", "md", "c.txt"},   {"/a/b/", "", "b"},             {"c", "", "c"},
      {".txt", "txt", ".txt"},         {"a/..", "", ".."},
  };
  // The extension is stripped with or without its dot, only when it matches, and not when it is
  // the whole name, as .txt shows; trailing slashes are ignored.
  for (const auto& c : cases) {
    auto r = path_basename(c.path, c.ext);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r.value(), c.out) << c.path << " " << c.ext;
  }
  // Paths that are empty or only slashes have no file name and give kNoFileNameError.
  for (const char* none : {"", "/", "///"}) {
    ASSERT_FALSE(path_basename(none).ok()) << none;
    EXPECT_EQ(path_basename(none).error(), kNoFileNameError);
  }
}

TEST(PathOps, DirnameAndExtname) {
  EXPECT_EQ(path_dirname("/a/b/c.txt").value(), "/a/b");
  EXPECT_EQ(path_dirname("/a/b/").value(), "/a");
  EXPECT_EQ(path_dirname("/a").value(), "/");
  EXPECT_EQ(path_dirname("a/b").value(), "a");
  // A bare name has no parent, and neither does the root.
  for (const char* none : {"", "/", "a"}) EXPECT_EQ(path_dirname(none).error(), kNoParentError) << none;
  EXPECT_EQ(path_extname("a/b.tar.gz").value(), "gz");
  // A trailing slash is ignored when finding the extension.
  EXPECT_EQ(path_extname("x.bin/").value(), "bin");
  // A name with a leading dot only, or with a trailing dot, has no extension.
  for (const char* none : {"a/b", ".hidden", "a.", ""}) EXPECT_EQ(path_extname(none).error(), kNoExtensionError) << none;
}

TEST(PathOps, NormalizeJoinResolve) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/./b/../c/", "/a/c"}, {"a//b", "a/b"}, {"", "."}, {"a/..", "."}, {"/..", "/"}, {"../x", "../x"}};
  // An empty result becomes ., .. above the root stays at the root, and a leading .. on a relative
  // path is kept.
  for (const auto& c : cases) EXPECT_EQ(path_normalize(c.in), c.out) << c.in;
  EXPECT_EQ(path_join({"a", "b", "../c"}), "a/c");
  // An absolute part discards everything joined before it.
  EXPECT_EQ(path_join({"a", "/b", "c"}), "/b/c");
  EXPECT_EQ(path_join({"", "a", ""}), "a");
  EXPECT_EQ(path_join({}), ".");
  EXPECT_EQ(path_resolve("/home/u", {"x", "../y"}), "/home/u/y");
  EXPECT_EQ(path_resolve("/home/u", {"/etc", "z"}), "/etc/z");
  // Resolution cannot climb above the root.
  EXPECT_EQ(path_resolve("/", {"../.."}), "/");
  EXPECT_TRUE(path_is_absolute("/x"));
  EXPECT_FALSE(path_is_absolute("x/y"));
}

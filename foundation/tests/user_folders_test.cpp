/*
 * Tests the folder lookups against an injected environment instead of the process's own. An XDG
 * base variable is used only when it holds an absolute path; otherwise the folder is HOME plus a
 * subfolder. The named homes and the application data folder follow this rule, runtime and
 * temporary folders accept absolute paths only, and the program's own path is also checked.
 */
#include "vz/foundation/user_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "vz/foundation/identity.hpp"

namespace vz {
namespace {

namespace fs = std::filesystem;

// Builds an Environment from a map that is copied into the lambda, so it outlives the call. A name
// not in the map gives nothing, while an empty value is returned as an empty string.
Environment env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UserFolders, XdgBaseFoldersFollowTheSameRuleForEachVariable) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* expected;  // nullptr: no folder
  };
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    // An absolute value wins, even without HOME. An empty or relative value falls back to HOME
    // plus the subfolder. With no usable variable and an empty or missing HOME, there is no
    // folder.
    const Case cases[] = {
        {{{var, "/x/base"}, {"HOME", "/home/u"}}, "/x/base"},
        {{{var, "/x/base"}}, "/x/base"},
        {{{"HOME", "/home/u"}}, "/home/u/.sub"},
        {{{var, ""}, {"HOME", "/home/u"}}, "/home/u/.sub"},
        {{{var, "relative/base"}, {"HOME", "/home/u"}}, "/home/u/.sub"},
        {{{"HOME", ""}}, nullptr},
        {{{var, "relative"}}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
      auto dir = xdg_base_dir(env_of(c.vars), var, ".sub");
      if (!c.expected) {
        EXPECT_FALSE(dir.has_value()) << var;
      } else {
        ASSERT_TRUE(dir.has_value()) << var;
        EXPECT_EQ(*dir, fs::path(c.expected)) << var;
      }
    }
  }
}

TEST(UserFolders, NamedHomesUseTheirVariablesAndFailWithTheUnknownPathText) {
  const auto env = env_of({{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"HOME", "/home/u"}});
  EXPECT_EQ(data_home(env).value(), fs::path("/d"));
  EXPECT_EQ(config_home(env).value(), fs::path("/c"));
  // XDG_CACHE_HOME is not set, so the cache folder falls back to HOME/.cache.
  EXPECT_EQ(cache_home(env).value(), fs::path("/home/u/.cache"));
  EXPECT_EQ(app_data_dir(env).value(), fs::path("/d") / kBundleIdentifier);
  // With an empty environment, each of the four lookups fails with the same kUnknownPathText.
  for (auto r : {data_home(env_of({})), config_home(env_of({})), cache_home(env_of({})), app_data_dir(env_of({}))}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kUnknownPathText);
  }
}

TEST(UserFolders, RuntimeAndTemporaryFoldersTakeAbsolutePathsOnly) {
  EXPECT_EQ(runtime_dir(env_of({{"XDG_RUNTIME_DIR", "/run/user/7"}})), fs::path("/run/user/7"));
  EXPECT_FALSE(runtime_dir(env_of({{"XDG_RUNTIME_DIR", "run/user/7"}})).has_value());
  EXPECT_FALSE(runtime_dir(env_of({{"XDG_RUNTIME_DIR", ""}})).has_value());
  EXPECT_FALSE(runtime_dir(env_of({})).has_value());
  EXPECT_EQ(temp_dir(env_of({{"TMPDIR", "/scratch"}})), fs::path("/scratch"));
  // A relative TMPDIR is ignored just like a missing one, and /tmp is used instead.
  EXPECT_EQ(temp_dir(env_of({{"TMPDIR", "scratch"}})), fs::path("/tmp"));
  EXPECT_EQ(temp_dir(env_of({})), fs::path("/tmp"));
}

TEST(UserFolders, OwnExecutableIsTheRunningTestProgram) {
  auto exe = own_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // Compared with equivalent against the canonical /proc/self/exe, so symlinks in either path do
  // not matter.
  EXPECT_TRUE(fs::equivalent(*exe, fs::canonical("/proc/self/exe")));
}

}  // namespace
}  // namespace vz

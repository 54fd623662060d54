/*
 * Builds the folder rules from Environment lookups. absolute_variable accepts a variable only when
 * it starts with '/'. xdg_base_dir falls back to $HOME joined with a fixed suffix. known turns a
 * missing folder into the "unknown path" error.
 */
#include "vz/foundation/user_folders.hpp"

#include <unistd.h>

#include <string>

#include "vz/foundation/identity.hpp"

namespace vz {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_variable(const Environment& env, const char* variable) {
  // Empty or relative values give nothing: XDG_DATA_HOME="data" is ignored.
  if (auto v = env(variable); v && !v->empty() && v->front() == '/') return fs::path(*v);
  return std::nullopt;
}

Result<fs::path> known(std::optional<fs::path> dir) {
  if (!dir) return err(kUnknownPathText);
  return std::move(*dir);
}

}  // namespace

std::optional<fs::path> home_dir(const Environment& env) {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  return std::nullopt;
}

std::optional<fs::path> xdg_base_dir(const Environment& env, const char* variable, std::string_view under_home) {
  if (auto dir = absolute_variable(env, variable)) return dir;
  // HOME=/home/u with ".local/share" gives /home/u/.local/share.
  if (auto home = home_dir(env)) return *home / under_home;
  return std::nullopt;
}

Result<fs::path> data_home(const Environment& env) { return known(xdg_base_dir(env, "XDG_DATA_HOME", ".local/share")); }
Result<fs::path> config_home(const Environment& env) { return known(xdg_base_dir(env, "XDG_CONFIG_HOME", ".config")); }
Result<fs::path> cache_home(const Environment& env) { return known(xdg_base_dir(env, "XDG_CACHE_HOME", ".cache")); }

Result<fs::path> app_data_dir(const Environment& env) {
  // A failed data home returns its "unknown path" error from here.
  VZ_TRY(fs::path base, data_home(env));
  return base / kBundleIdentifier;
}

std::optional<fs::path> runtime_dir(const Environment& env) { return absolute_variable(env, "XDG_RUNTIME_DIR"); }

fs::path temp_dir(const Environment& env) { return absolute_variable(env, "TMPDIR").value_or(fs::path("/tmp")); }

std::optional<fs::path> own_executable() {
  char buf[4096];
  // readlink adds no terminator, so the text is built from the returned length; -1 on failure and
  // 0 both give nothing.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace vz

/*
 * Path operations done on text alone through std::filesystem's lexical functions; the disk is
 * never read. Each operation that reads a last component first trims trailing slashes, so "a/b/"
 * is read as "a/b" and its name is "b" rather than an empty file name. basename, dirname and
 * extname return an error text when nothing is left to report. join normalises its result, and
 * resolve is join with the working folder put in front.
 */
#include "path_ops.hpp"

#include <filesystem>

namespace vz::shell {

namespace fs = std::filesystem;

namespace {

// The path without trailing separators (the root stays "/").
std::string_view trim_trailing(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Only slashes are removed, so "/" stays "/" and "//" becomes "/".
  return p;
}

}  // namespace

Result<std::string> path_basename(std::string_view path, std::string_view ext) {
  const std::string_view p = trim_trailing(path);
  const std::string name = fs::path(p).filename().string();
  // An empty path gives an empty name and "/" gives "/", and both report the missing-name error.
  if (name.empty() || name == "/") return err(std::string(kNoFileNameError));
  std::string suffix(ext);
  if (!suffix.empty() && suffix.front() != '.') suffix.insert(suffix.begin(), '.');
  // The suffix goes only when the name is longer than it: with ext "txt", "a.txt" gives "a", but
  // ".txt" stays ".txt".
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

Result<std::string> path_dirname(std::string_view path) {
  const std::string_view p = trim_trailing(path);
  if (p == "/" || p.empty()) return err(std::string(kNoParentError));
  const std::string parent = fs::path(p).parent_path().string();
  // A bare name such as "b" has an empty parent_path, so it also has no parent.
  if (parent.empty()) return err(std::string(kNoParentError));
  return parent;
}

Result<std::string> path_extname(std::string_view path) {
  const std::string ext = fs::path(trim_trailing(path)).extension().string();
  // "a." has the extension ".", only one character long, so it reports no extension; "b.tar.gz"
  // gives ".gz", returned as "gz".
  if (ext.size() < 2) return err(std::string(kNoExtensionError));
  return ext.substr(1);
}

bool path_is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string path_join(const std::vector<std::string>& parts) {
  fs::path joined;
  for (const auto& part : parts) {
    if (!part.empty()) joined /= part;
  }
  return path_normalize(joined.string());
}

std::string path_resolve(const std::string& cwd, const std::vector<std::string>& parts) {
  std::vector<std::string> all;
  all.reserve(parts.size() + 1);
  all.push_back(cwd.empty() ? "/" : cwd);
  all.insert(all.end(), parts.begin(), parts.end());
  std::string out = path_join(all);
  // When cwd is relative, such as "x", join gives "x/..." and the slash put in front makes the
  // result absolute.
  if (!path_is_absolute(out)) out = "/" + out;
  return out;
}

}  // namespace vz::shell

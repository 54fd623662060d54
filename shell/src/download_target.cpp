/*
 * Works out where a download is written and under what name. download_folder reads user-dirs.dirs
 * through the given reader; user_dirs_entry scans it line by line with entry_of_line and keeps the
 * last match. If there is no match, the folder is Downloads under HOME. download_file_name cuts a
 * suggestion to one component, and first_free_name tests it and its numbered forms against the
 * caller's check.
 */
#include "download_target.hpp"

#include "uri.hpp"
#include "vz/foundation/user_folders.hpp"
#include "vz/config/shell_origins.hpp"

namespace vz::shell {

namespace fs = std::filesystem;

namespace {

// Drops only leading spaces and tabs; trailing blanks are left in place.
std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// One line KEY="value", read as GLib reads it.
std::optional<std::string> entry_of_line(std::string_view line, std::string_view key, std::string_view home) {
  line = skip_blanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  bool under_home = false;
  // After $HOME there must be a '/' or the closing quote, so "$HOME" alone gives the home folder
  // itself through the empty value below.
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    if (line.starts_with('/')) line.remove_prefix(1);
    else if (!line.starts_with('"')) return std::nullopt;  // "$HOMEX" is no folder of ours
    under_home = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;  // relative paths have no meaning here
  }
  std::string value;
  std::size_t i = 0;
  for (; i < line.size() && line[i] != '"'; ++i) {
    // A backslash makes the next character literal, so \" does not end the value; a backslash as
    // the very last character is kept as is.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (i == line.size()) return std::nullopt;  // no closing quote
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!under_home) return value;
  // Example: "$HOME/" leaves value empty and returns home; "$HOME/dl/" gives home + "/dl".
  if (value.empty() || value == "/") return std::string(home);
  return std::string(home) + "/" + value;
}

}  // namespace

std::optional<std::string> user_dirs_entry(std::string_view text, std::string_view key, std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Later matches overwrite earlier ones; lines that cannot be read leave an earlier match in
    // place.
    if (auto v = entry_of_line(line, key, home)) found = std::move(v);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return found;
}

std::optional<fs::path> download_folder(const Environment& env, const FileReader& read) {
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  const fs::path config = config_home(env).value();  // HOME is set, so there is one
  if (auto text = read(config / "user-dirs.dirs")) {
    if (auto dir = user_dirs_entry(*text, "XDG_DOWNLOAD_DIR", *home)) return fs::path(*dir);
  }
  // Also used when the file cannot be read or has no usable entry.
  return fs::path(*home) / "Downloads";
}

std::string download_file_name(std::string_view suggested) {
  std::string_view last;
  while (!suggested.empty()) {
    auto slash = suggested.find('/');
    std::string_view part = suggested.substr(0, slash);
    // Empty parts from "//" or a trailing slash are skipped, and so is ".", so "a/b/" gives "b".
    // ".." is kept here only so that it is refused below.
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    suggested.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return std::string(kFallbackDownloadName);
  return std::string(last);
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  const std::string number = " (" + std::to_string(n) + ")";
  auto dot = name.rfind('.');
  // dot == 0 covers ".profile", which becomes ".profile (1)"; "a.tar.gz" with n = 2 becomes "a.tar
  // (2).gz".
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::optional<std::string> first_free_name(std::string_view name, const std::function<bool(const std::string&)>& taken,
                                           unsigned limit) {
  std::string candidate(name);
  // The plain name is tried first, then "(1)" upward. With limit 9999, "(9999)" is the last name
  // tried; if it is taken, n reaches 10000 and the loop gives up.
  for (unsigned n = 1; taken(candidate); ++n) {
    if (n > limit) return std::nullopt;
    candidate = numbered_file_name(name, n);
  }
  return candidate;
}

bool is_own_download(std::string_view view_uri, std::string_view request_uri) {
  if (!asset_path(view_uri)) return false;
  // The trailing "/" means a longer origin that begins with the same text does not match.
  const std::string own_blobs = "blob:" + std::string(config::kAssetOrigin) + "/";
  return request_uri.starts_with(own_blobs);
}

}  // namespace vz::shell

#pragma once
// Where a download of our pages goes: the user's download folder, a file name that stays in it,
// and a numbered name instead of one that is taken. Texts and a file reader only; the web
// view's side is in downloads.cpp.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/environment.hpp"

namespace vz::shell {

// The name a download gets when the page suggests none that can stand in a folder.
inline constexpr std::string_view kFallbackDownloadName = "download";

using FileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The value of `key` (as "XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs file: a quoted
// absolute path or one under "$HOME", backslash escapes taken, trailing "/" dropped; the last
// such line holds. Nothing when no line sets it in a form we can read.
std::optional<std::string> user_dirs_entry(std::string_view text, std::string_view key, std::string_view home);

// The user's download folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (an empty or
// relative XDG_CONFIG_HOME reads as ~/.config), else ~/Downloads. Nothing without a home.
std::optional<std::filesystem::path> download_folder(const Environment& env, const FileReader& read);

// The last component of a suggested name, so that the file stays in the folder; the fallback
// name when there is none ("", "/", ".", "..").
std::string download_file_name(std::string_view suggested);

// "name (n).ext": the number goes before the last extension; a name without one (or with only
// a leading dot, ".profile") gets it at the end.
std::string numbered_file_name(std::string_view name, unsigned n);

// The first of name, "name (1)", "name (2)", ... that `taken` refuses; nothing when the first
// `limit` numbers are all taken.
std::optional<std::string> first_free_name(std::string_view name, const std::function<bool(const std::string&)>& taken,
                                           unsigned limit = 9999);

// Whether a download is one of our pages' own: the view shows a page of the asset origin and
// the download fetches a blob that such a page made.
bool is_own_download(std::string_view view_uri, std::string_view request_uri);

}  // namespace vz::shell

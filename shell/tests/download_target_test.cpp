/*
 * Checks the pure pieces of choosing where a download lands. They read the download entry of a
 * user-dirs file, pick the folder from the environment and that file, and cut a requested name
 * down to one file name. They also number a name until it is free and tell which requests are
 * blobs of the program's own pages. The environment and file reads are handed in as functions, so
 * every case runs on maps and never touches a real home folder or disk.
 */
#include "download_target.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vz::shell;
namespace fs = std::filesystem;

namespace {

// Builds an Environment that answers from a copy of the map and gives nullopt for any name it
// lacks, so an unset variable and an empty one stay distinct.
vz::Environment env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Builds a FileReader over a copy of the map; when asked is given, each path read is appended to
// it, which lets a test check which files were tried and in what order.
FileReader files(std::map<std::string, std::string> contents, std::vector<std::string>* asked = nullptr) {
  return [contents, asked](const fs::path& p) -> std::optional<std::string> {
    if (asked) asked->push_back(p.string());
    auto it = contents.find(p.string());
    if (it == contents.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(DownloadTarget, UserDirsEntry) {
  struct Case {
    const char* text;
    // nullopt where the text must count as not setting the entry at all.
    std::optional<std::string> out;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR = \"$HOME/Fetched/\"", "/h/Fetched"},
      {"XDG_DOWNLOAD_DIR=\"/srv/in coming\"\n", "/srv/in coming"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/h"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/h"},
      {"XDG_DOWNLOAD_DIR=\"/\"\n", "/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\\c\"\n", "/h/a \"b\\c"},
      // The last line that sets it holds; lines that cannot be read are passed over.
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/h/two"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"relative/two\"\n", "/h/one"},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/y\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/x\"\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  // $HOME is replaced by the third argument, here /h; a trailing slash is dropped unless the path
  // is only /, and backslash escapes inside the quotes are undone, so $HOME/a \"b\\c gives /h/a
  // "b\c.
  for (const auto& c : cases) EXPECT_EQ(user_dirs_entry(c.text, "XDG_DOWNLOAD_DIR", "/h"), c.out) << c.text;
}

TEST(DownloadTarget, FolderFromTheUserDirsFileElseDownloadsInHome) {
  const std::string dirs = "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  std::vector<std::string> asked;
  EXPECT_EQ(download_folder(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}}), files({{"/cfg/user-dirs.dirs", dirs}}, &asked)),
            fs::path("/h/Fetched"));
  // When XDG_CONFIG_HOME is absolute, the file under it is the only one read, and its entry wins
  // over the default.
  EXPECT_EQ(asked, std::vector<std::string>{"/cfg/user-dirs.dirs"});
  // An empty or relative XDG_CONFIG_HOME is not a folder to read.
  for (const char* xdg : {"", "cfg"}) {
    // An empty or relative value falls back to HOME/.config.
    EXPECT_EQ(download_folder(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", xdg}}), files({{"/h/.config/user-dirs.dirs", dirs}})),
              fs::path("/h/Fetched"))
        << xdg;
  }
  // No file, or a file without the download entry, leaves HOME/Downloads.
  EXPECT_EQ(download_folder(env_of({{"HOME", "/h"}}), files({})), fs::path("/h/Downloads"));
  EXPECT_EQ(download_folder(env_of({{"HOME", "/h"}}), files({{"/h/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/M\"\n"}})),
            fs::path("/h/Downloads"));
  // Without a usable HOME, unset or empty, there is no folder at all rather than a relative one.
  EXPECT_EQ(download_folder(env_of({}), files({})), std::nullopt);
  EXPECT_EQ(download_folder(env_of({{"HOME", ""}}), files({})), std::nullopt);
}

TEST(DownloadTarget, FileNamesStayInTheFolder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"vezirivivur-history.csv", "vezirivivur-history.csv"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a/b/", "b"},
      {"a/b/.", "b"},
      {"..", "download"},
      {"a/..", "download"},
      {".", "download"},
      {"/", "download"},
      {"", "download"},
      {"with space (2).json", "with space (2).json"},
  };
  // The last part that is not empty or . is kept, and a last part of .. or no part at all gives
  // download; so ../../.bashrc becomes .bashrc and a/b/. becomes b.
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.in), c.out) << c.in;
}

TEST(DownloadTarget, NumberedNames) {
  // The number goes in parentheses, with a space, before the extension.
  EXPECT_EQ(numbered_file_name("vezirivivur-history.csv", 1), "vezirivivur-history (1).csv");
  EXPECT_EQ(numbered_file_name("vezirivivur-dictionary.json", 12), "vezirivivur-dictionary (12).json");
  // Only the part after the last dot counts as the extension: archive.tar.gz with 2 gives
  // archive.tar (2).gz.
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_file_name("README", 1), "README (1)");
  // A name whose only dot leads it has no extension and takes the number at its end.
  EXPECT_EQ(numbered_file_name(".profile", 1), ".profile (1)");
  // A trailing dot counts as an empty extension, so the number lands before it.
  EXPECT_EQ(numbered_file_name("trailing.", 1), "trailing (1).");
}

TEST(DownloadTarget, FirstFreeName) {
  std::set<std::string> taken = {"a.csv", "a (1).csv", "a (3).csv"};
  auto is_taken = [&](const std::string& n) { return taken.count(n) > 0; };
  EXPECT_EQ(first_free_name("b.csv", is_taken), "b.csv");
  // The name itself is returned when free, else the lowest free number: (1) is taken here and (2)
  // is not.
  EXPECT_EQ(first_free_name("a.csv", is_taken), "a (2).csv");
  taken.insert("a (2).csv");
  // With (1) to (3) taken, the search goes on to (4).
  EXPECT_EQ(first_free_name("a.csv", is_taken), "a (4).csv");
  // Every number up to the limit taken: no name at all, not an overwrite.
  EXPECT_EQ(first_free_name("a.csv", is_taken, 3), std::nullopt);
  // The limit is the highest number tried: at 3 every candidate is taken and nullopt comes back,
  // at 4 the name (4) is found.
  EXPECT_EQ(first_free_name("a.csv", is_taken, 4), "a (4).csv");
  // A name taken under every number yields nullopt once the limit is reached.
  EXPECT_EQ(first_free_name("x", [](const std::string&) { return true; }, 50), std::nullopt);
}

TEST(DownloadTarget, OnlyBlobsOfOurPages) {
  struct Case {
    const char* view;
    const char* request;
    bool own;
  } cases[] = {
      {"vz://localhost/", "blob:vz://localhost/0b6e1f3c-6a53-4b0e-9d4c-2f1c5d1f0a11", true},
      {"vz://localhost/index.html#settings", "blob:vz://localhost/x", true},
      // A page of ours that fetches anything but its own blob.
      {"vz://localhost/", "https://example.com/x.csv", false},
      {"vz://localhost/", "vz://localhost/index.html", false},
      {"vz://localhost/", "data:text/csv,a", false},
      {"vz://localhost/", "blob:https://example.com/x", false},
      {"vz://localhost/", "blob:vz://localhost.example.com/x", false},
      // A page that is not ours.
      {"https://example.com/", "blob:vz://localhost/x", false},
      {"vz://localhostx/", "blob:vz://localhost/x", false},
      {"", "blob:vz://localhost/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_download(c.view, c.request), c.own) << c.view << " " << c.request;
}

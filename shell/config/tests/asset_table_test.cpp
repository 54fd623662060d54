/*
 * Checks the embedded asset table against the fixture folder it is built from. Every file on disk
 * must be found by its exact path, with its size and content type, stored compressed, and must
 * decompress to the same bytes. fixture_table builds one table from fixture_asset_entries and all
 * tests share it. The other tests cover exact-path lookup only, the errors decompress gives for
 * damaged data, the empty table, the check that entries are sorted, and content types by
 * extension.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "vz/config/asset_table.hpp"

namespace vz::config {
std::span<const EmbeddedAsset> fixture_asset_entries();
}

namespace fs = std::filesystem;
using vz::config::content_type_for_path;
using vz::config::decompress;
using vz::config::EmbeddedAsset;
using vz::config::EmbeddedAssetTable;

namespace {

// Keys are "/" plus the path relative to root with forward slashes, the spelling the table uses;
// "img/nested/deep/pixel.png" becomes "/img/nested/deep/pixel.png". Folders and other entries that
// are not regular files are skipped, and std::map keeps the keys sorted.
std::map<std::string, std::string> read_folder(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files["/" + e.path().lexically_relative(root).generic_string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

const EmbeddedAssetTable& fixture_table() {
  // A function-local static is built once, on the first call, and shared by every test; building
  // it also runs the table's check that entries are sorted.
  static const EmbeddedAssetTable table(vz::config::fixture_asset_entries());
  return table;
}

}  // namespace

TEST(EmbeddedAssets, EveryFixtureFileRoundTripsByteForByte) {
  const auto files = read_folder(VZ_FIXTURE_DIR);
  // Requiring at least five files and two known ones stops the loop below from passing with
  // nothing to check if the folder was empty or wrong.
  ASSERT_GE(files.size(), 5u);
  ASSERT_TRUE(files.count("/img/nested/deep/pixel.png"));
  ASSERT_TRUE(files.count("/data/all-bytes.bin"));

  const auto& table = fixture_table();
  EXPECT_EQ(table.entries().size(), files.size()) << "the table holds exactly the folder's files";
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    const EmbeddedAsset* asset = table.find(path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->size, bytes.size());
    EXPECT_EQ(asset->content_type, content_type_for_path(path));
    if (!bytes.empty()) {
      EXPECT_NE(asset->compressed, bytes) << "stored compressed, not as is";
    }
    // decompress returns a result: ok() and the value on success, error() with a text otherwise.
    auto served = decompress(*asset);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(*served, bytes);
  }
}

TEST(EmbeddedAssets, TextIsStoredSmallerThanItIs) {
  const EmbeddedAsset* vendor = fixture_table().find("/assets/vendor-Fx3.js");
  ASSERT_NE(vendor, nullptr);
  // The vendor script must shrink to under a quarter of its size; 40000 bytes must be stored in
  // fewer than 10000.
  EXPECT_LT(vendor->compressed.size() * 4, vendor->size);
}

TEST(EmbeddedAssets, ContentTypesOfTheFixture) {
  const auto& table = fixture_table();
  EXPECT_EQ(table.find("/index.html")->content_type, "text/html");
  EXPECT_EQ(table.find("/assets/index-Fx1.js")->content_type, "text/javascript");
  EXPECT_EQ(table.find("/assets/index-Fx2.css")->content_type, "text/css");
  EXPECT_EQ(table.find("/img/nested/deep/pixel.png")->content_type, "image/png");
  EXPECT_EQ(table.find("/data/all-bytes.bin")->content_type, "application/octet-stream");
}

TEST(EmbeddedAssets, LookupIsByExactPathOnly) {
  const auto& table = fixture_table();
  EXPECT_NE(table.find("/index.html"), nullptr);
  // A name with spaces, quotes and '?' must still be found as written; the generator writes '"'
  // and '?' as octal escapes in the path literal.
  EXPECT_NE(table.find("/notes/odd \"quoted\" ?? name.txt"), nullptr);
  // Each of these must miss: no case folding, no resolving of "..", no trailing, doubled or
  // missing leading slash, no folder prefixes, and neither "" nor "/" matches.
  for (const char* path : {"/missing.html", "index.html", "/Index.html", "/INDEX.HTML", "/index.html/",
                           "//index.html", "/assets", "/assets/", "/img/nested", "", "/",
                           "/assets/../index.html", "/index.htm"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(table.find(path), nullptr);
  }
}

TEST(EmbeddedAssets, DamagedDataIsAnErrorNotWrongBytes) {
  const EmbeddedAsset* page = fixture_table().find("/index.html");
  ASSERT_NE(page, nullptr);

  EmbeddedAsset truncated = *page;
  // Half of the compressed stream must fail with the exact text that names the path, not return
  // partial bytes.
  truncated.compressed = page->compressed.substr(0, page->compressed.size() / 2);
  auto r = decompress(truncated);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "embedded asset /index.html is damaged");

  EmbeddedAsset longer_than_recorded = *page;
  // A recorded size one below the real one means the decoded data is longer than recorded, and
  // that must be an error, not cut-off output.
  longer_than_recorded.size = page->size - 1;
  EXPECT_FALSE(decompress(longer_than_recorded).ok());

  EmbeddedAsset shorter_than_recorded = *page;
  shorter_than_recorded.size = page->size + 1;
  EXPECT_FALSE(decompress(shorter_than_recorded).ok());
}

TEST(EmbeddedAssets, EmptyTableFindsNothing) {
  EmbeddedAssetTable empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
}

TEST(EmbeddedAssetsDeathTest, UnsortedEntriesAreABrokenInvariant) {
  // "/b" before "/a" breaks the ascending path order, so building the table must abort with a
  // message containing "not sorted".
  static const EmbeddedAsset entries[] = {{"/b", "text/plain", "", 0}, {"/a", "text/plain", "", 0}};
  EXPECT_DEATH(EmbeddedAssetTable{entries}, "not sorted");
}

TEST(ContentType, ByExtension) {
  // Case does not matter (app.JS, photo.JPEG). A dot in a folder name, a leading dot, ".tar.gz", a
  // trailing dot and no extension all give application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/a/b/app.JS", "text/javascript"},
      {"/x.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/m.json", "application/json"},
      {"/i.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/w.wasm", "application/wasm"},
      {"/photo.JPEG", "image/jpeg"},
      {"/favicon.ico", "image/x-icon"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

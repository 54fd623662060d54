// The generator as the build runs it: on every build, against a folder that changes between runs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder under /tmp, holding an input "dist" with index.html and
// assets/main.js and a fallback with only index.html. The output goes into an "out" folder that
// does not exist yet, so each run also checks that the tool creates it. TearDown removes the whole
// folder.
class EmbedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created folder's name.
    char tmpl[] = "/tmp/vz-embed-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    input_ = dir_ / "dist";
    fallback_ = dir_ / "fallback";
    output_ = dir_ / "out" / "table.cpp";
    fs::create_directories(input_ / "assets");
    fs::create_directories(fallback_);
    write(input_ / "index.html", "<!doctype html><p>page</p>");
    write(input_ / "assets" / "main.js", "console.log(1)");
    write(fallback_ / "index.html", "placeholder page");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Runs the tool through the shell with each path in single quotes and all output discarded. It
  // returns the exit code, or -1 when the process did not exit normally.
  int run(const fs::path& input, bool with_fallback = true) {
    std::string cmd = std::string("'") + VZ_EMBED_TOOL + "' --input '" + input.string() + "'";
    if (with_fallback) cmd += " --fallback '" + fallback_.string() + "'";
    cmd += " --function test_entries --output '" + output_.string() + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Marks the output as old so that a rewrite shows as a newer time.
  void age_output() {
    // Setting the time an hour back lets a rewrite within the same second still show. aged_ takes
    // the time back from the file, as the filesystem stored it, so rewritten compares like with
    // like.
    fs::last_write_time(output_, fs::file_time_type::clock::now() - std::chrono::hours(1));
    aged_ = fs::last_write_time(output_);
  }
  bool rewritten() const { return fs::last_write_time(output_) != aged_; }

  fs::path dir_, input_, fallback_, output_;
  fs::file_time_type aged_;
};

TEST_F(EmbedTool, ListsTheFolderInPathOrder) {
  ASSERT_EQ(run(input_), 0);
  const std::string src = read(output_);
  // A quoted path followed by its content type matches a table row. "/assets/main.js" must come
  // before "/index.html" because 'a' sorts before 'i'.
  const auto main_js = src.find("\"/assets/main.js\", \"text/javascript\"");
  const auto page = src.find("\"/index.html\", \"text/html\"");
  ASSERT_NE(main_js, std::string::npos);
  ASSERT_NE(page, std::string::npos);
  EXPECT_LT(main_js, page);
  EXPECT_NE(src.find("std::span<const EmbeddedAsset> test_entries()"), std::string::npos);
}

TEST_F(EmbedTool, UnchangedFolderLeavesTheTableAlone) {
  ASSERT_EQ(run(input_), 0);
  age_output();
  // The second run finds the same .inputs record beside the output and returns before writing, so
  // the file time stays where age_output put it.
  ASSERT_EQ(run(input_), 0);
  EXPECT_FALSE(rewritten());
}

TEST_F(EmbedTool, AddedChangedAndRemovedFilesRegenerate) {
  ASSERT_EQ(run(input_), 0);

  age_output();
  fs::create_directories(input_ / "assets" / "deep");
  write(input_ / "assets" / "deep" / "new-abc.css", "p{}");
  ASSERT_EQ(run(input_), 0);
  EXPECT_TRUE(rewritten());
  EXPECT_NE(read(output_).find("\"/assets/deep/new-abc.css\""), std::string::npos);

  // Same size, one byte different.
  age_output();
  // Both texts are 14 bytes, so only the content hash in the inputs record differs.
  write(input_ / "assets" / "main.js", "console.log(2)");
  ASSERT_EQ(run(input_), 0);
  EXPECT_TRUE(rewritten());

  age_output();
  fs::remove(input_ / "assets" / "deep" / "new-abc.css");
  ASSERT_EQ(run(input_), 0);
  EXPECT_TRUE(rewritten());
  // Removing the file must also drop its row from the table.
  EXPECT_EQ(read(output_).find("new-abc.css"), std::string::npos);
}

TEST_F(EmbedTool, MissingFolderEmbedsTheFallbackUntilItAppears) {
  const fs::path later = dir_ / "not-built-yet";
  // With the input folder missing, the tool embeds the fallback and exits 0. The fallback's path
  // shows in the generated header comment.
  ASSERT_EQ(run(later), 0);
  std::string src = read(output_);
  EXPECT_NE(src.find("\"/index.html\""), std::string::npos);
  EXPECT_EQ(src.find("main.js"), std::string::npos);
  EXPECT_NE(src.find(fallback_.generic_string()), std::string::npos);

  // The UI build appears with a page of the same size and name: still regenerated.
  fs::create_directories(later);
  // "placeholder PAGE" has the same name and length as the fallback page. The recorded root and
  // the hash both change, so the table is regenerated.
  write(later / "index.html", "placeholder PAGE");
  age_output();
  ASSERT_EQ(run(later), 0);
  EXPECT_TRUE(rewritten());
  EXPECT_NE(read(output_).find(later.generic_string()), std::string::npos);
}

TEST_F(EmbedTool, EmptyFolderGivesAnEmptyTable) {
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  ASSERT_EQ(run(empty), 0);
  // With no files, the generated function returns an empty span.
  EXPECT_NE(read(output_).find("return {};"), std::string::npos);
}

TEST_F(EmbedTool, RefusesWhatItCannotEmbed) {
  // A missing folder without a fallback fails, and so does a regular file given as input even with
  // a fallback; neither run writes an output.
  EXPECT_NE(run(dir_ / "nowhere", /*with_fallback=*/false), 0);
  EXPECT_NE(run(input_ / "index.html"), 0) << "a file is not a folder";
  EXPECT_FALSE(fs::exists(output_));
}

}  // namespace

// The file-system service on real files in a temporary data folder, with a folder beside it that
// no command may reach.
#include "vz/shell/fs_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "vz/shell/confined_path.hpp"
#include "vz/shell/testing/service_call.hpp"

namespace vz::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;
using testing::err_text;
using testing::ok_text;

// Reads a whole file as bytes, for comparing what the service wrote.
std::string read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the file's content with exactly `bytes`.
void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Every name under `dir` (links not followed) with the bytes of each regular file.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so a link is recorded once as a
  // link.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), dir).native();
    // A link is recorded by its target, so a changed target would also show up as a difference.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).native();
    } else if (it->is_regular_file()) {
      out[rel] = read_bytes(it->path());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

// The service takes its arguments as JSON text.
std::string args(const json& j) { return j.dump(); }

class FsService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep runs and tests from sharing a folder.
    base_ = fs::temp_directory_path() / ("vz-fs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left behind by an earlier run that stopped midway.
    fs::remove_all(base_);
    data_ = base_ / "data";
    outside_ = base_ / "outside";
    fs::create_directories(data_);
    // `outside` sits beside `data` and holds files that no command may read, change or remove.
    fs::create_directories(outside_ / "sub");
    write_bytes(outside_ / "secret.txt", "outside secret");
    write_bytes(outside_ / "sub" / "deep.txt", "deep");
    service_ = make_fs_service(data_);
  }
  void TearDown() override {
    // The service goes first, so its worker finishes queued work and joins before its files are
    // removed.
    service_.reset();
    fs::remove_all(base_);
  }

  Result<JsonText> run(std::string_view cmd, const json& a) { return call(*service_, cmd, args(a)); }

  fs::path base_, data_, outside_;
  std::shared_ptr<Service> service_;
};

TEST_F(FsService, WritesAndReadsInsideTheDataFolder) {
  EXPECT_EQ(ok_text(run("mkdir", {{"path", "notes"}})), "null");
  EXPECT_EQ(ok_text(run("write_file", {{"path", "notes/a.txt"}, {"data", "h\xC3\xA9llo"}})), "null");
  EXPECT_EQ(read_bytes(data_ / "notes" / "a.txt"), "h\xC3\xA9llo");
  EXPECT_EQ(ok_text(run("read_text_file", {{"path", "notes/a.txt"}})), "\"h\xC3\xA9llo\"");
  // The bytes of the text written above, as numbers.
  EXPECT_EQ(ok_text(run("read_file", {{"path", "notes/a.txt"}})), "[104,195,169,108,108,111]");
  // The same file by its absolute name, and bytes written as numbers.
  const std::string abs = (data_ / "notes" / "a.txt").native();
  EXPECT_EQ(ok_text(run("write_file", {{"path", abs}, {"data", {0, 255, 10}}})), "null");
  EXPECT_EQ(read_bytes(data_ / "notes" / "a.txt"), std::string("\0\xFF\n", 3));
  EXPECT_EQ(ok_text(run("exists", {{"path", abs}})), "true");
  EXPECT_EQ(ok_text(run("exists", {{"path", "notes/none.txt"}})), "false");
  EXPECT_EQ(ok_text(run("exists", {{"path", "none/deeper/x"}})), "false");
  // A path through a regular file answers false, not an error.
  EXPECT_EQ(ok_text(run("exists", {{"path", "notes/a.txt/x"}})), "false");
  EXPECT_EQ(ok_text(run("exists", {{"path", "."}})), "true");
}

TEST_F(FsService, RefusesEveryWayOutAndChangesNothing) {
  // Links out of the data folder: to a folder, to a file, to a name that does not exist, and to a
  // system folder.
  fs::create_directory_symlink(outside_, data_ / "out");
  fs::create_symlink(outside_ / "secret.txt", data_ / "out.txt");
  fs::create_symlink(outside_ / "new.txt", data_ / "dangling.txt");
  fs::create_directory_symlink("/etc", data_ / "etc");
  // A link that stays inside is not followed either.
  fs::create_directories(data_ / "real");
  fs::create_directory_symlink(data_ / "real", data_ / "in");
  const auto outside_before = snapshot(outside_);
  const auto data_before = snapshot(data_);
  const auto base_before = snapshot(base_);

  const std::string d = data_.native();
  const std::string victim = (outside_ / "victim.txt").native();
  struct Way {
    std::string path;
    std::string refusal;
  };
  // An absolute path outside is refused as outside. Any "..", even "real/../.." that passes back
  // through the data folder, is refused as such. Any link part is refused as a link, even "in",
  // which points inside.
  const Way ways[] = {
      {victim, confined::outside_text(victim)},
      {(outside_ / "sub").native(), confined::outside_text((outside_ / "sub").native())},
      {d + "/../outside/victim.txt", confined::dotdot_text(d + "/../outside/victim.txt")},
      {d + "/../x", confined::dotdot_text(d + "/../x")},
      {"../outside/victim.txt", confined::dotdot_text("../outside/victim.txt")},
      {"real/../../outside/sub", confined::dotdot_text("real/../../outside/sub")},
      {"out/victim.txt", confined::link_text("out/victim.txt")},
      {"out/sub", confined::link_text("out/sub")},
      {"out/sub/deep.txt", confined::link_text("out/sub/deep.txt")},
      {"out.txt", confined::link_text("out.txt")},
      {"dangling.txt", confined::link_text("dangling.txt")},
      {"in/x.txt", confined::link_text("in/x.txt")},
      {"out", confined::link_text("out")},
  };
  // Each command with the arguments that would write, create or delete the most.
  const std::pair<const char*, json> commands[] = {
      {"exists", json::object()},
      {"mkdir", {{"options", {{"recursive", true}}}}},
      {"read_dir", json::object()},
      {"read_file", json::object()},
      {"read_text_file", json::object()},
      {"read_text_file_lines", json::object()},
      {"remove", {{"options", {{"recursive", true}}}}},
      {"write_file", {{"data", "overwritten"}}},
      {"write_file", {{"data", "appended"}, {"options", {{"append", true}}}}},
      {"open", {{"options", {{"write", true}, {"create", true}, {"truncate", true}}}}},
  };
  // Each command must answer exactly the refusal, so the check comes before the command's own
  // answers, e.g. before `exists` could answer false.
  for (const auto& way : ways) {
    for (const auto& [cmd, extra] : commands) {
      SCOPED_TRACE(std::string(cmd) + " " + way.path);
      json a = extra;
      a["path"] = way.path;
      EXPECT_EQ(err_text(run(cmd, a)), way.refusal);
    }
  }
  // Reading the system's files, directly or through a link.
  for (const char* cmd : {"read_file", "read_text_file", "read_dir", "exists", "read_text_file_lines"}) {
    SCOPED_TRACE(cmd);
    // The same paths through the same commands: absolute is outside, and through the "etc" link is
    // a link.
    EXPECT_EQ(err_text(run(cmd, {{"path", "/etc/passwd"}})), confined::outside_text("/etc/passwd"));
    EXPECT_EQ(err_text(run(cmd, {{"path", "etc/passwd"}})), confined::link_text("etc/passwd"));
    EXPECT_EQ(err_text(run(cmd, {{"path", "/etc"}})), confined::outside_text("/etc"));
  }
  // Nothing changed in any of the three trees, and the "../x" attempt created nothing beside them.
  EXPECT_EQ(snapshot(outside_), outside_before);
  EXPECT_EQ(snapshot(data_), data_before);
  EXPECT_EQ(snapshot(base_), base_before);
  EXPECT_FALSE(fs::exists(base_ / "x"));
}

TEST_F(FsService, MakesFolders) {
  // Without recursive, a missing parent fails.
  EXPECT_EQ(err_text(run("mkdir", {{"path", "a/b/c"}})), "a/b/c: No such file or directory (os error 2)");
  EXPECT_EQ(ok_text(run("mkdir", {{"path", "a/b/c"}, {"options", {{"recursive", true}}}})), "null");
  EXPECT_TRUE(fs::is_directory(data_ / "a" / "b" / "c"));
  // A recursive mkdir of a folder that already exists succeeds.
  EXPECT_EQ(ok_text(run("mkdir", {{"path", "a/b/c"}, {"options", {{"recursive", true}}}})), "null");
  // Without recursive, an existing folder fails with EEXIST.
  EXPECT_EQ(err_text(run("mkdir", {{"path", "a/b/c"}})), "a/b/c: File exists (os error 17)");
  write_bytes(data_ / "a" / "f", "x");
  // A file in the way fails even under recursive.
  EXPECT_EQ(err_text(run("mkdir", {{"path", "a/f"}, {"options", {{"recursive", true}}}})),
            "a/f: File exists (os error 17)");
}

TEST_F(FsService, MakesTheDataFolderWhenItIsMissing) {
  fs::remove_all(data_);
  // A missing data folder makes `exists` answer false rather than fail.
  EXPECT_EQ(ok_text(run("exists", {{"path", "x"}})), "false");
  // A recursive mkdir makes the data folder along with the folders under it.
  EXPECT_EQ(ok_text(run("mkdir", {{"path", "models/cache"}, {"options", {{"recursive", true}}}})), "null");
  EXPECT_TRUE(fs::is_directory(data_ / "models" / "cache"));
}

TEST_F(FsService, ListsAFolderWithoutFollowingLinks) {
  fs::create_directories(data_ / "d" / "sub");
  write_bytes(data_ / "d" / "b.txt", "b");
  fs::create_directory_symlink(outside_, data_ / "d" / "a-link");
  // Sorted by name, and the link is shown as a link, not as the folder it points to.
  const json expected = json::array({
      {{"name", "a-link"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", true}},
      {{"name", "b.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
      {{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}},
  });
  EXPECT_EQ(ok_text(run("read_dir", {{"path", "d"}})), expected.dump());
  auto top = run("read_dir", {{"path", data_.native()}});
  ASSERT_TRUE(top.ok()) << top.error();
  // Listing by absolute path shows only "d".
  EXPECT_EQ(json::parse(top.value()).size(), 1u);
  // A file named as a folder fails with ENOTDIR from the open.
  EXPECT_EQ(err_text(run("read_dir", {{"path", "d/b.txt"}})), "d/b.txt: Not a directory (os error 20)");
}

TEST_F(FsService, RemovesFilesAndTreesButNeverWhatALinkPointsTo) {
  fs::create_directories(data_ / "t" / "deeper");
  write_bytes(data_ / "t" / "deeper" / "f", "f");
  fs::create_directory_symlink(outside_, data_ / "t" / "deeper" / "out");
  fs::create_symlink(outside_ / "secret.txt", data_ / "t" / "secret-link");
  write_bytes(data_ / "single.txt", "s");
  fs::create_directories(data_ / "empty");
  const auto outside_before = snapshot(outside_);

  EXPECT_EQ(ok_text(run("remove", {{"path", "single.txt"}})), "null");
  EXPECT_FALSE(fs::exists(data_ / "single.txt"));
  EXPECT_EQ(ok_text(run("remove", {{"path", "empty"}})), "null");
  EXPECT_FALSE(fs::exists(data_ / "empty"));
  // A non-empty folder needs recursive.
  EXPECT_EQ(err_text(run("remove", {{"path", "t"}})), "t: Directory not empty (os error 39)");
  EXPECT_EQ(ok_text(run("remove", {{"path", "t"}, {"options", {{"recursive", true}}}})), "null");
  // `symlink_status` does not follow links, so a leftover "t" of any kind would count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "t")));
  // The tree held links to `outside`, and `outside` is untouched.
  EXPECT_EQ(snapshot(outside_), outside_before);
  EXPECT_EQ(err_text(run("remove", {{"path", "gone"}})), "gone: No such file or directory (os error 2)");

  // Three ways to name the data folder, each refused even with recursive.
  for (std::string root : {std::string("."), data_.native(), std::string("./")}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(err_text(run("remove", {{"path", root}, {"options", {{"recursive", true}}}})),
              "path not allowed: the data folder itself cannot be removed");
  }
  EXPECT_TRUE(fs::is_directory(data_));
}

TEST_F(FsService, WriteFileOptions) {
  EXPECT_EQ(ok_text(run("write_file", {{"path", "f"}, {"data", "one"}})), "null");
  // Append adds to the end instead of truncating.
  EXPECT_EQ(ok_text(run("write_file", {{"path", "f"}, {"data", "+two"}, {"options", {{"append", true}}}})), "null");
  EXPECT_EQ(read_bytes(data_ / "f"), "one+two");
  // The default truncates, so the old content is gone.
  EXPECT_EQ(ok_text(run("write_file", {{"path", "f"}, {"data", "new"}})), "null");
  EXPECT_EQ(read_bytes(data_ / "f"), "new");
  // createNew refuses a file that exists.
  EXPECT_EQ(err_text(run("write_file", {{"path", "f"}, {"data", "x"}, {"options", {{"createNew", true}}}})),
            "f: File exists (os error 17)");
  // With create off, a missing file is not made.
  EXPECT_EQ(err_text(run("write_file", {{"path", "g"}, {"data", "x"}, {"options", {{"create", false}}}})),
            "g: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(data_ / "g"));
  // Missing parent folders are not created by `write_file`.
  EXPECT_EQ(err_text(run("write_file", {{"path", "no/such/dir/f"}, {"data", "x"}})),
            "no/such/dir/f: No such file or directory (os error 2)");
  // None of the failed calls touched "f".
  EXPECT_EQ(read_bytes(data_ / "f"), "new");
}

TEST_F(FsService, OpenAndWriteThroughAHandle) {
  auto rid = run("open", {{"path", "log.txt"}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  const auto h = json::parse(rid.value()).get<std::uint64_t>();
  // The answer is the number of bytes written; the next call writes bytes given as numbers.
  EXPECT_EQ(ok_text(run("write", {{"rid", h}, {"data", "first "}})), "6");
  EXPECT_EQ(ok_text(run("write", {{"rid", h}, {"data", {0x73, 0x65, 0x63}}})), "3");
  EXPECT_EQ(read_bytes(data_ / "log.txt"), "first sec");

  // `open` with no options is read-only, so writing through the handle fails with EBADF.
  auto ro = run("open", {{"path", "log.txt"}});
  ASSERT_TRUE(ro.ok()) << ro.error();
  EXPECT_EQ(err_text(run("write", {{"rid", json::parse(ro.value())}, {"data", "x"}})),
            "log.txt: Bad file descriptor (os error 9)");
  EXPECT_EQ(err_text(run("write", {{"rid", 999}, {"data", "x"}})), "no open file with handle 999");
  // create without write or append is refused before anything is made.
  EXPECT_EQ(err_text(run("open", {{"path", "new.txt"}, {"options", {{"create", true}}}})),
            "invalid args `options` for command `open`: create, createNew and truncate need write or append");
  EXPECT_FALSE(fs::exists(data_ / "new.txt"));
  // Without create, a missing file fails with ENOENT.
  EXPECT_EQ(err_text(run("open", {{"path", "missing.txt"}})), "missing.txt: No such file or directory (os error 2)");
}

TEST_F(FsService, ReadsLinesOneAtATime) {
  // A CRLF ending, an LF ending, an empty line and a last line with no newline.
  write_bytes(data_ / "lines.txt", "a\r\nb\n\nlast");
  auto rid = run("read_text_file_lines", {{"path", "lines.txt"}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  const json h = json::parse(rid.value());
  // Four lines and then null at the end.
  for (const char* expected : {"\"a\"", "\"b\"", "\"\"", "\"last\"", "null"}) {
    EXPECT_EQ(ok_text(run("read_text_file_lines_next", {{"rid", h}})), expected);
  }
  // The end released the handle; a lines handle is not a file to write.
  EXPECT_EQ(err_text(run("read_text_file_lines_next", {{"rid", h}})), "no open file with handle " + h.dump());
  auto again = run("read_text_file_lines", {{"path", "lines.txt"}});
  ASSERT_TRUE(again.ok());
  // A lines handle answers `write` as if unknown.
  EXPECT_EQ(err_text(run("write", {{"rid", json::parse(again.value())}, {"data", "x"}})),
            "no open file with handle " + again.value());

  // The second line is not valid UTF-8.
  write_bytes(data_ / "bad.txt", "ok\n\xFF\xFE\n");
  auto bad = run("read_text_file_lines", {{"path", "bad.txt"}});
  ASSERT_TRUE(bad.ok());
  // The valid line before it is still answered.
  EXPECT_EQ(ok_text(run("read_text_file_lines_next", {{"rid", json::parse(bad.value())}})), "\"ok\"");
  EXPECT_EQ(err_text(run("read_text_file_lines_next", {{"rid", json::parse(bad.value())}})),
            "bad.txt: not valid UTF-8 text");
}

TEST_F(FsService, HandlesAreBoundedAndTheEndOfALineReadFreesOne) {
  write_bytes(data_ / "one", "x");
  std::vector<json> rids;
  // Fills every handle slot with line readers.
  for (std::size_t i = 0; i < kFsMaxOpenHandles; ++i) {
    auto r = run("read_text_file_lines", {{"path", "one"}});
    ASSERT_TRUE(r.ok()) << i << ": " << r.error();
    rids.push_back(json::parse(r.value()));
  }
  // Any further open is refused at the limit.
  EXPECT_EQ(err_text(run("open", {{"path", "one"}})), "too many open files: at most 64 at a time");
  // Reading to the end releases a handle, so a new open then succeeds.
  EXPECT_EQ(ok_text(run("read_text_file_lines_next", {{"rid", rids[0]}})), "\"x\"");
  EXPECT_EQ(ok_text(run("read_text_file_lines_next", {{"rid", rids[0]}})), "null");
  EXPECT_TRUE(run("open", {{"path", "one"}}).ok());
}

TEST_F(FsService, RefusesWhatIsNotARegularFileWithoutBlocking) {
  // A FIFO that nothing reads.
  ASSERT_EQ(::mkfifo((data_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(data_ / "dir");
  for (const char* cmd : {"read_file", "read_text_file", "read_text_file_lines"}) {
    SCOPED_TRACE(cmd);
    // The non-blocking open returns, and the type check refuses the FIFO. A blocking read-only
    // open would wait for a writer forever.
    EXPECT_EQ(err_text(run(cmd, {{"path", "fifo"}})), "fifo: not a regular file");
    EXPECT_EQ(err_text(run(cmd, {{"path", "dir"}})), "dir: not a regular file");
  }
  // Nobody reads the FIFO, so a blocking open for writing would never return.
  EXPECT_EQ(err_text(run("write_file", {{"path", "fifo"}, {"data", "x"}})),
            "fifo: No such device or address (os error 6)");
  // The open itself refuses a folder for writing, with EISDIR.
  EXPECT_EQ(err_text(run("write_file", {{"path", "dir"}, {"data", "x"}})), "dir: Is a directory (os error 21)");
}

TEST_F(FsService, TextMustBeUtf8AndReadsAreBounded) {
  write_bytes(data_ / "latin1.txt", "caf\xE9");
  EXPECT_EQ(err_text(run("read_text_file", {{"path", "latin1.txt"}})), "latin1.txt: not valid UTF-8 text");
  // `read_file` takes any bytes; the text check applies only to `read_text_file`.
  EXPECT_EQ(ok_text(run("read_file", {{"path", "latin1.txt"}})), "[99,97,102,233]");
  {
    // Sparse: large without taking the disk.
    int fd = ::open((data_ / "big").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the cap, so the size check refuses it before reading.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kFsMaxReadBytes) + 1), 0);
    ::close(fd);
  }
  // 64 << 20 is 67108864.
  EXPECT_EQ(err_text(run("read_file", {{"path", "big"}})), "big: larger than 67108864 bytes");
  EXPECT_EQ(err_text(run("read_text_file", {{"path", "big"}})), "big: larger than 67108864 bytes");
}

TEST_F(FsService, RequestsRunInTheOrderSent) {
  // Sent together without waiting: the read must see the write before it.
  testing::Pending w, r;
  // `start` sends without waiting for the answer.
  ASSERT_TRUE(testing::start(*service_, "write_file", args({{"path", "seq"}, {"data", "written"}}), w));
  ASSERT_TRUE(testing::start(*service_, "read_text_file", args({{"path", "seq"}}), r));
  // The read is awaited first and still sees the write, because the worker runs tasks in post
  // order.
  EXPECT_EQ(ok_text(r.wait()), "\"written\"");
  EXPECT_EQ(ok_text(w.wait()), "null");
}

TEST_F(FsService, ArgumentErrors) {
  const std::pair<std::pair<const char*, json>, std::string> cases[] = {
      {{"read_file", json::object()}, "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {{"read_file", {{"path", 5}}}, "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"},
      {{"write_file", {{"path", "f"}}}, "invalid args `data` for command `write_file`: command write_file missing required key data"},
      {{"write_file", {{"path", "f"}, {"data", {1, 256}}}},
       "invalid args `data` for command `write_file`: invalid type: integer `256`, expected an array of bytes (0 to 255) or a text"},
      {{"write_file", {{"path", "f"}, {"data", {{"a", 1}}}}},
       "invalid args `data` for command `write_file`: invalid type: map, expected an array of bytes (0 to 255) or a text"},
      {{"mkdir", {{"path", "f"}, {"options", {{"recursive", "yes"}}}}},
       "invalid args `options` for command `mkdir`: invalid type: string \"yes\", expected a boolean at `recursive`"},
      {{"mkdir", {{"path", "f"}, {"options", 1}}},
       "invalid args `options` for command `mkdir`: invalid type: integer `1`, expected a map"},
      {{"write", {{"data", "x"}}}, "invalid args `rid` for command `write`: command write missing required key rid"},
      {{"read_text_file_lines_next", {{"rid", -1}}},
       "invalid args `rid` for command `read_text_file_lines_next`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request.first);
    EXPECT_EQ(err_text(run(request.first, request.second)), expected);
  }
  // Argument errors stop a command before any work, so nothing was written.
  EXPECT_TRUE(fs::is_empty(data_));
}

TEST(FsServiceWithoutADataFolder, EveryCommandAnswersWhyAndScopeNamesAreNotCommands) {
  // The data folder lookup failed; every command must answer this text.
  auto service = make_fs_service(err("unknown path"));
  EXPECT_EQ(service->name(), "fs");
  for (const char* cmd : {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                          "read_text_file_lines_next", "remove", "write", "write_file"}) {
    SCOPED_TRACE(cmd);
    // Valid arguments do not matter, because the folder's error comes before argument decoding.
    EXPECT_EQ(err_text(call(*service, cmd, R"({"path":"a","rid":1,"data":"x"})")), "unknown path");
  }
  // Names never registered as commands answer "not handled", including the scope names.
  for (const char* cmd : {"scope-app-index", "scope-app-recursive", "read", "Exists", "close"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(err_text(call(*service, cmd, "{}")), "not handled");
  }
  // The same holds when a data folder is present.
  auto with_folder = make_fs_service(fs::temp_directory_path());
  for (const char* cmd : {"scope-app-index", "scope-app-recursive"}) {
    EXPECT_EQ(err_text(call(*with_folder, cmd, "{}")), "not handled");
  }
}

}  // namespace
}  // namespace vz::shell

// The key-value store on real files in a temporary data folder, with its automatic saves on a
// real GLib main loop.
#include "vz/shell/store_service.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "store_file.hpp"
#include "vz/shell/confined_path.hpp"
#include "vz/shell/seams.hpp"
#include "vz/shell/testing/main_loop.hpp"
#include "vz/shell/testing/service_call.hpp"

// Handed to posix_spawn so the writer child runs with this process's environment.
extern char** environ;

namespace vz::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::err_text;
using testing::ok_text;

// The whole file as raw bytes, or nullopt when it cannot be opened, so comparing a missing file
// with expected text fails instead of matching an empty string.
std::optional<std::string> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Creates or truncates the file and writes the bytes exactly, with no newline added; used to plant
// corrupt files, leftovers and the file outside the data folder.
void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

using testing::pump_for;
using testing::pump_until;

// Each test gets its own folder: data_ is the store service's root and outside_ holds x.json,
// which the confinement test checks is never read through, rewritten or joined by new files.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and different tests out of each other's
    // folders.
    base_ = fs::temp_directory_path() / ("vz-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run killed before TearDown left behind.
    fs::remove_all(base_);
    data_ = base_ / "data";
    outside_ = base_ / "outside";
    fs::create_directories(data_);
    fs::create_directories(outside_);
    write_bytes(outside_ / "x.json", "{\"outside\": true}");
    service_ = make_store_service(data_);
  }
  void TearDown() override {
    // The service goes first: destroying it writes changes still waiting for their automatic save,
    // and since saves create missing folders, doing it after remove_all could leave files behind.
    service_.reset();
    fs::remove_all(base_);
  }

  // Sends the JSON as its dumped text; the second overload addresses a service other than the
  // fixture's.
  Result<JsonText> run(std::string_view cmd, const json& a) { return testing::call(*service_, cmd, a.dump()); }
  Result<JsonText> run(Service& s, std::string_view cmd, const json& a) { return testing::call(s, cmd, a.dump()); }

  // Automatic saving is off by default so a test decides when files are written; on failure it
  // records a non-fatal failure and returns handle 0 so the test goes on.
  std::uint64_t load(std::string_view path, json options = {{"autoSave", false}}) {
    auto r = run("load", {{"path", path}, {"options", options}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? json::parse(r.value()).get<std::uint64_t>() : 0;
  }

  fs::path base_, data_, outside_;
  std::shared_ptr<StoreService> service_;
};

TEST_F(Store, RoundTripThroughTheFilePrettyPrintedWithTwoSpaces) {
  const auto rid = load("settings.json");
  EXPECT_EQ(ok_text(run("set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}})), "null");
  EXPECT_EQ(ok_text(run("set", {{"rid", rid},
                                {"key", "window"},
                                {"value", json::parse(R"({"size":[420,620],"pos":{"x":-1.5,"name":"h\u00e9"}})")}})),
            "null");
  EXPECT_EQ(ok_text(run("set", {{"rid", rid}, {"key", "empty"}, {"value", json::object()}})), "null");
  // With automatic saving off, set changes only the store in memory.
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
  EXPECT_EQ(ok_text(run("save", {{"rid", rid}})), "null");
  // Keys keep insertion order, indentation is two spaces, non-ASCII text is written as raw UTF-8
  // rather than escaped, an empty object stays {}, and the file ends with a newline.
  EXPECT_EQ(read_bytes(data_ / "settings.json"),
            "{\n"
            "  \"theme\": \"dark\",\n"
            "  \"window\": {\n"
            "    \"size\": [\n"
            "      420,\n"
            "      620\n"
            "    ],\n"
            "    \"pos\": {\n"
            "      \"x\": -1.5,\n"
            "      \"name\": \"h\xC3\xA9\"\n"
            "    }\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}\n");

  // A new run of the program reads what the last one saved.
  service_ = make_store_service(data_);
  // A new service has no loaded stores, so this load reads the file written above.
  const auto again = load("settings.json");
  // get answers a pair: the value and whether the key was present, so an absent key gives
  // [null,false].
  EXPECT_EQ(ok_text(run("get", {{"rid", again}, {"key", "window"}})),
            json::parse(R"([{"size":[420,620],"pos":{"x":-1.5,"name":"h\u00e9"}},true])").dump());
  EXPECT_EQ(ok_text(run("get", {{"rid", again}, {"key", "missing"}})), "[null,false]");
  EXPECT_EQ(ok_text(run("has", {{"rid", again}, {"key", "theme"}})), "true");
  // delete answers whether it removed a key: true the first time, false once it is gone.
  EXPECT_EQ(ok_text(run("delete", {{"rid", again}, {"key", "theme"}})), "true");
  EXPECT_EQ(ok_text(run("delete", {{"rid", again}, {"key", "theme"}})), "false");
  EXPECT_EQ(ok_text(run("has", {{"rid", again}, {"key", "theme"}})), "false");
  // The remaining keys keep the order they had in the file.
  EXPECT_EQ(ok_text(run("keys", {{"rid", again}})), R"(["window","empty"])");
  EXPECT_EQ(ok_text(run("length", {{"rid", again}})), "2");
  EXPECT_EQ(ok_text(run("entries", {{"rid", again}})),
            R"([["window",{"size":[420,620],"pos":{"x":-1.5,"name":"hé"}}],["empty",{}]])");
  EXPECT_EQ(ok_text(run("values", {{"rid", again}})), R"([{"size":[420,620],"pos":{"x":-1.5,"name":"hé"}},{}])");
  // Saving after the delete rewrites the file without the deleted key.
  EXPECT_EQ(ok_text(run("save", {{"rid", again}})), "null");
  auto saved = json::parse(*read_bytes(data_ / "settings.json"));
  EXPECT_FALSE(saved.contains("theme"));
  EXPECT_TRUE(saved.contains("window"));
}

// Paths are compared after normalising, so different spellings of one file share one store and one
// handle.
TEST_F(Store, TheSamePathAnswersTheSameHandle) {
  const auto a = load("a.json");
  EXPECT_EQ(load("./a.json"), a);
  // An absolute path inside the data folder names the same store as the relative one.
  EXPECT_EQ(load((data_ / "a.json").native()), a);
  // A repeated load answers the existing handle even with different options.
  EXPECT_EQ(load("a.json", {{"autoSave", true}, {"defaults", {{"x", 1}}}}), a);
  const auto b = load("sub/a.json");
  EXPECT_NE(b, a);
  EXPECT_EQ(ok_text(run("get_store", {{"path", "a.json"}})), std::to_string(a));
  // The doubled slash normalises to sub/a.json, the store loaded as b.
  EXPECT_EQ(ok_text(run("get_store", {{"path", "sub//a.json"}})), std::to_string(b));
  // get_store only looks up; for a path never loaded it answers null and creates nothing.
  EXPECT_EQ(ok_text(run("get_store", {{"path", "c.json"}})), "null");
  // Both windows see one map: a change through one handle is seen through the other.
  ASSERT_TRUE(testing::call(*service_, "set", json{{"rid", a}, {"key", "k"}, {"value", 1}}.dump(), {}, "widget").ok());
  EXPECT_EQ(ok_text(testing::call(*service_, "get", json{{"rid", a}, {"key", "k"}}.dump(), {}, "main")), "[1,true]");
  // The second load's options changed nothing: no defaults, no automatic save.
  EXPECT_EQ(ok_text(run("get", {{"rid", a}, {"key", "x"}})), "[null,false]");
  // Gives any automatic save time to run; none is expected because the first load turned it off.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(data_ / "a.json"));
}

// Defaults fill a store whose file is missing, in memory only.
TEST_F(Store, AMissingFileReadsAsTheDefaultsAndLoadingWritesNothing) {
  const auto rid = load("auth.json", {{"autoSave", false}, {"defaults", {{"x", 1}, {"y", {true}}}}});
  EXPECT_EQ(ok_text(run("get", {{"rid", rid}, {"key", "x"}})), "[1,true]");
  EXPECT_EQ(ok_text(run("keys", {{"rid", rid}})), R"(["x","y"])");
  EXPECT_FALSE(fs::exists(data_ / "auth.json"));
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "x"}, {"value", 2}}).ok());
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "z"}, {"value", 3}}).ok());
  // reset drops z and restores x to its default 1.
  EXPECT_EQ(ok_text(run("reset", {{"rid", rid}})), "null");
  EXPECT_EQ(ok_text(run("entries", {{"rid", rid}})), R"([["x",1],["y",[true]]])");
  // clear removes the default keys too, leaving nothing.
  EXPECT_EQ(ok_text(run("clear", {{"rid", rid}})), "null");
  EXPECT_EQ(ok_text(run("length", {{"rid", rid}})), "0");
  // A file that was never written reloads as the defaults.
  EXPECT_EQ(ok_text(run("reload", {{"rid", rid}})), "null");
  EXPECT_EQ(ok_text(run("length", {{"rid", rid}})), "2");
}

// Each content fails to be one JSON object for a different reason: bad syntax, another JSON type,
// truncated text, empty text, two values, or bytes that are not UTF-8.
TEST_F(Store, ACorruptFileReadsAsTheDefaultsAndIsKeptUntilTheNextSave) {
  const char* contents[] = {"not json", "[1,2]", "\"text\"", "{\"token\": \"tok_SECRETVALUE", "", "null", "{} {}",
                            "\xFF\xFE{}"};
  int i = 0;
  for (const char* bad : contents) {
    SCOPED_TRACE(bad);
    // A separate file per case, since loading a path already loaded would answer the earlier
    // store.
    const std::string name = "bad" + std::to_string(i++) + ".json";
    write_bytes(data_ / name, bad);
    ::testing::internal::CaptureStderr();
    const auto rid = load(name, {{"defaults", {{"k", "default"}}}});
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The log names the file and the reason but never its contents, checked with the marker in the
    // truncated token.
    EXPECT_NE(logged.find(name + ": not a JSON object"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
    EXPECT_EQ(ok_text(run("get", {{"rid", rid}, {"key", "k"}})), "[\"default\",true]");
    // A reload that finds the same corrupt file fails and keeps the store's contents.
    EXPECT_EQ(err_text(run("reload", {{"rid", rid}})), name + ": not a JSON object; the store keeps what it holds");
    EXPECT_EQ(read_bytes(data_ / name), bad);

    // These options leave autoSave unset, which saves automatically, but only on the main loop,
    // which is not pumped here, so the file is still unchanged.
    ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "n"}, {"value", 1}}).ok());
    EXPECT_EQ(read_bytes(data_ / name), bad);
    EXPECT_EQ(ok_text(run("save", {{"rid", rid}})), "null");
    // The explicit save writes the defaults plus the change, replacing the corrupt bytes.
    EXPECT_EQ(read_bytes(data_ / name), "{\n  \"k\": \"default\",\n  \"n\": 1\n}\n");
  }
}

TEST_F(Store, ACorruptFileStaysUntouchedWhileNothingChanges) {
  write_bytes(data_ / "bad.json", "{oops");
  // autoSave given as a number is a delay in milliseconds.
  const auto rid = load("bad.json", {{"autoSave", 20}});
  ASSERT_TRUE(run("get", {{"rid", rid}, {"key", "a"}}).ok());
  // Reading and deleting an absent key are not changes, so no save is scheduled and the 200 ms
  // pump leaves the corrupt file alone.
  ASSERT_TRUE(run("delete", {{"rid", rid}, {"key", "a"}}).ok());  // nothing to delete: no change
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_bytes(data_ / "bad.json"), "{oops");
  // The first change is saved by the automatic save, which is the next save.
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok());
  // Waits on the main loop until the 20 ms automatic save has replaced the file.
  ASSERT_TRUE(pump_until([&] { return read_bytes(data_ / "bad.json") != "{oops"; }));
  EXPECT_EQ(read_bytes(data_ / "bad.json"), "{\n  \"a\": 1\n}\n");
}

TEST_F(Store, ATemporaryFileLeftByACrashIsIgnoredAndReplaced) {
  const auto rid = load("s.json");
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "v"}, {"value", 1}}).ok());
  ASSERT_TRUE(run("save", {{"rid", rid}}).ok());
  // What a save killed before its rename leaves behind.
  const fs::path temp = data_ / store_temp_name("s.json");
  write_bytes(temp, "{\n  \"v\": 2,\n  \"half");

  service_ = make_store_service(data_);
  const auto again = load("s.json");
  // Loading reads only the real file: the value is 1 from the last save, not the half-written 2.
  EXPECT_EQ(ok_text(run("get", {{"rid", again}, {"key", "v"}})), "[1,true]");
  ASSERT_TRUE(run("set", {{"rid", again}, {"key", "v"}, {"value", 3}}).ok());
  EXPECT_EQ(ok_text(run("save", {{"rid", again}})), "null");
  EXPECT_EQ(read_bytes(data_ / "s.json"), "{\n  \"v\": 3\n}\n");
  // The save replaces the leftover with its own temporary file and renames it away, so none
  // remains.
  EXPECT_FALSE(fs::exists(temp));
}

// What another process finds in the file: one whole save, consistent in itself.
::testing::AssertionResult whole_save(const std::optional<std::string>& text, unsigned* n_out = nullptr) {
  if (!text) return ::testing::AssertionFailure() << "no file";
  // Parsing without exceptions: malformed or truncated text becomes a discarded value, which is
  // not an object.
  auto j = json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("n") || !j.contains("blob")) {
    return ::testing::AssertionFailure() << "not one whole save: " << text->size() << " bytes";
  }
  const auto n = j.at("n").get<unsigned>();
  // The blob must match the save's own number, e.g. n = 27 gives 'a' + 1, 1 MiB of 'b'; another
  // letter means bytes from two saves.
  if (j.at("blob").get<std::string>() != std::string(1u << 20, static_cast<char>('a' + n % 26))) {
    return ::testing::AssertionFailure() << "save " << n << " mixed with another";
  }
  if (n_out) *n_out = n;
  return ::testing::AssertionSuccess();
}

// Six rounds, each killing the writer later into its run so the kill lands at different points of
// a save.
TEST_F(Store, ReadersAndCrashesOnlyEverSeeWholeSaves) {
  const fs::path file = data_ / "crash.json";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int out[2];
    // The child's standard output goes into this pipe; the test reads the save numbers from its
    // read end.
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child the write end becomes descriptor 1 and the read end is closed.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // VZ_STORE_CRASH_WRITER is the path of the writer executable; the data folder and store path
    // are its two arguments.
    std::string exe = VZ_STORE_CRASH_WRITER, dir = data_.native(), path = "crash.json";
    char* argv[] = {exe.data(), dir.data(), path.data(), nullptr};
    // Killed and waited for however the round ends.
    struct Writer {
      pid_t pid = -1;
      FILE* lines = nullptr;
      ~Writer() {
        if (pid > 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
        if (lines) std::fclose(lines);
      }
    } writer;
    const int spawned = posix_spawn(&writer.pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent's copy of the write end is closed, so reads reach end of file once the child is
    // gone.
    writer.lines = ::fdopen(out[0], "r");
    // Checked only after the Writer owns the read end, so an early return still closes it.
    ASSERT_EQ(spawned, 0);
    unsigned last = 0;
    FILE* lines = writer.lines;
    // Reads numbers until save 2 has returned, so the file exists with a whole save before it is
    // read; the loop also ends if the child dies first.
    while (last < 2 && std::fscanf(lines, "%u", &last) == 1) {
    }
    // While it saves over and over, every read finds a whole save.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(whole_save(read_bytes(file))) << "read " << i;
    // Then it dies at some point of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(1300 * round));
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    // Already reaped, so the destructor must not kill or wait again.
    writer.pid = -1;
    // Drains the numbers left in the pipe so last is the final save the writer reported.
    while (std::fscanf(lines, "%u", &last) == 1) {
    }
    // A writer that exited by itself, e.g. after a failed save, is a failure of its own.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    unsigned n = 0;
    // After the kill, the file must still hold one whole save.
    ASSERT_TRUE(whole_save(read_bytes(file), &n));
    // The save reported last, or the one after it if its rename happened before the kill.
    EXPECT_TRUE(n == last || n == last + 1) << n << " after " << last;
  }
}

TEST_F(Store, PathsThatLeaveTheDataFolderAreRefused) {
  // A folder link to outside_ and a file link to x.json, both inside the data folder.
  fs::create_directory_symlink(outside_, data_ / "out");
  fs::create_symlink(outside_ / "x.json", data_ / "link.json");
  const std::string d = data_.native();
  const std::string abs_out = (outside_ / "x.json").native();
  // Every path containing .. is refused, even one that stays inside (a/../b.json); absolute paths
  // outside are refused; paths through links are refused even for a file that does not exist yet;
  // the empty path is refused; the folder itself fails as a directory.
  const std::pair<std::string, std::string> cases[] = {
      {"../outside/x.json", confined::dotdot_text("../outside/x.json")},
      {"a/../../outside/x.json", confined::dotdot_text("a/../../outside/x.json")},
      {"a/../b.json", confined::dotdot_text("a/../b.json")},
      {d + "/../outside/x.json", confined::dotdot_text(d + "/../outside/x.json")},
      {abs_out, confined::outside_text(abs_out)},
      {"/etc/vz.json", confined::outside_text("/etc/vz.json")},
      {"out/x.json", confined::link_text("out/x.json")},
      {"out/new.json", confined::link_text("out/new.json")},
      {"link.json", confined::link_text("link.json")},
      {"", std::string(confined::kEmptyText)},
      {".", ".: Is a directory (os error 21)"},
      {d, d + ": Is a directory (os error 21)"},
  };
  for (const auto& [path, refusal] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(err_text(run("load", {{"path", path}, {"options", {{"defaults", {{"a", 1}}}}}})), refusal);
    // Link refusals are compared for load only; get_store is compared for every other case.
    if (refusal.find("symbolic link") == std::string::npos) {
      EXPECT_EQ(err_text(run("get_store", {{"path", path}})), refusal);
    }
  }
  // Nothing was read through or written outside: x.json is unchanged and remains the only entry.
  EXPECT_EQ(read_bytes(outside_ / "x.json"), "{\"outside\": true}");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);

  // A link put in place after the load: the save refuses it and writes nothing through it.
  const auto rid = load("later/s.json");
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok());
  // A link placed after the load is found at save time and refused.
  fs::create_directory_symlink(outside_, data_ / "later");
  EXPECT_EQ(err_text(run("save", {{"rid", rid}})), confined::link_text("later/s.json"));
  // A real folder now, but the store's own file is a link; the save still refuses.
  fs::remove(data_ / "later");
  fs::create_directories(data_ / "later");
  fs::create_symlink(outside_ / "x.json", data_ / "later" / "s.json");
  EXPECT_EQ(err_text(run("save", {{"rid", rid}})), confined::link_text("later/s.json"));
  EXPECT_EQ(read_bytes(outside_ / "x.json"), "{\"outside\": true}");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
}

TEST_F(Store, SavesAutomaticallyOnTheMainLoopAfterAChange) {
  // true, a number of milliseconds and an absent autoSave all save automatically; only false does
  // not.
  const auto on = load("on.json", {{"autoSave", true}});
  const auto ms = load("ms.json", {{"autoSave", 30}});
  const auto unset = load("unset.json", json::object());
  const auto off = load("off.json", {{"autoSave", false}});
  for (auto rid : {on, ms, unset, off}) {
    // Three changes per store; each automatic save must hold the last value, 3.
    for (int v = 1; v <= 3; ++v) ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "v"}, {"value", v}}).ok());
  }
  // Nothing is written while the caller still runs: the save waits for the loop.
  for (const char* f : {"on.json", "ms.json", "unset.json"}) EXPECT_FALSE(fs::exists(data_ / f)) << f;
  for (const char* f : {"on.json", "ms.json", "unset.json"}) {
    SCOPED_TRACE(f);
    // Pumps the main loop until the store's automatic save has written its file.
    ASSERT_TRUE(pump_until([&] { return fs::exists(data_ / f); }));
    EXPECT_EQ(read_bytes(data_ / f), "{\n  \"v\": 3\n}\n");
  }
  // Long enough for any save to run; the store with autoSave false still writes nothing.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(data_ / "off.json"));
  // An explicit save still writes a store without automatic saving.
  EXPECT_EQ(ok_text(run("save", {{"rid", off}})), "null");
  EXPECT_EQ(read_bytes(data_ / "off.json"), "{\n  \"v\": 3\n}\n");
}

TEST_F(Store, ChangesWaitingForTheirSaveAreWrittenWhenTheServiceEnds) {
  // A delay far longer than the test, so only the end of the service can write the change.
  const auto rid = load("late.json", {{"autoSave", 60000}});
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "last"}, {"value", "word"}}).ok());
  EXPECT_FALSE(fs::exists(data_ / "late.json"));
  // Destroying the service writes the change still waiting for its save.
  service_.reset();
  EXPECT_EQ(read_bytes(data_ / "late.json"), "{\n  \"last\": \"word\"\n}\n");
}

// The program ends without destroying its services: it tells them first, and a restart that
// fails goes on with a service that still works.
TEST_F(Store, ChangesWaitingForTheirSaveAreWrittenWhenTheProgramSaysItEnds) {
  // A raw pointer so save_waiting can be called on the service directly.
  StoreService* listener = service_.get();
  const auto waiting = load("waiting.json", {{"autoSave", 60000}});
  const auto manual = load("manual.json", {{"autoSave", false}});
  ASSERT_TRUE(run("set", {{"rid", waiting}, {"key", "k"}, {"value", 1}}).ok());
  ASSERT_TRUE(run("set", {{"rid", manual}, {"key", "k"}, {"value", 1}}).ok());
  // Writes now the stores whose automatic save is still waiting, without waiting for their delay.
  listener->save_waiting();
  EXPECT_EQ(read_bytes(data_ / "waiting.json"), "{\n  \"k\": 1\n}\n");
  // Without automatic saving only `save` writes, as ever.
  EXPECT_FALSE(fs::exists(data_ / "manual.json"));

  // The file is removed to show that a call with nothing waiting writes nothing.
  fs::remove(data_ / "waiting.json");
  listener->save_waiting();  // nothing is waiting now
  EXPECT_FALSE(fs::exists(data_ / "waiting.json"));
  // A new change waits again, and the next call writes it.
  ASSERT_TRUE(run("set", {{"rid", waiting}, {"key", "k"}, {"value", 2}}).ok());
  listener->save_waiting();
  EXPECT_EQ(read_bytes(data_ / "waiting.json"), "{\n  \"k\": 2\n}\n");
}

TEST_F(Store, SaveKeepsTheFilesPermissions) {
  write_bytes(data_ / "p.json", "{}");
  // A mode other than the usual default, so keeping it is visible.
  ASSERT_EQ(::chmod((data_ / "p.json").c_str(), 0600), 0);
  const auto rid = load("p.json");
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok());
  ASSERT_EQ(ok_text(run("save", {{"rid", rid}})), "null");
  struct stat st;
  ASSERT_EQ(::stat((data_ / "p.json").c_str(), &st), 0);
  // Masking with 07777 compares the permission bits, including setuid, setgid and sticky, so the
  // renamed-in file must carry the old file's mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Store, AFailedSaveSaysWhyAndLeavesTheOldFile) {
  const auto rid = load("f.json");
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok());
  ASSERT_TRUE(run("save", {{"rid", rid}}).ok());
  // Something in the temporary file's place that cannot be opened for writing.
  fs::create_directories(data_ / store_temp_name("f.json"));
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "a"}, {"value", 2}}).ok());
  // The error names the store's path, not the temporary file, with the system's text and error
  // number.
  EXPECT_EQ(err_text(run("save", {{"rid", rid}})), "f.json: Is a directory (os error 21)");
  // The failed save leaves the previous file untouched.
  EXPECT_EQ(read_bytes(data_ / "f.json"), "{\n  \"a\": 1\n}\n");
  // The store still holds the change, and a later save that can write it does.
  fs::remove(data_ / store_temp_name("f.json"));
  EXPECT_EQ(ok_text(run("save", {{"rid", rid}})), "null");
  EXPECT_EQ(read_bytes(data_ / "f.json"), "{\n  \"a\": 2\n}\n");
}

TEST_F(Store, MakesTheFoldersOfAStoreWhenSaving) {
  // Removes the data folder itself; the save must create it as well as deep/er.
  fs::remove_all(data_);
  const auto rid = load("deep/er/s.json");
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok());
  EXPECT_EQ(ok_text(run("save", {{"rid", rid}})), "null");
  EXPECT_EQ(read_bytes(data_ / "deep" / "er" / "s.json"), "{\n  \"a\": 1\n}\n");
}

TEST_F(Store, ArgumentErrorsAndUnknownHandles) {
  const auto rid = load("a.json");
  // Unknown handles, missing required keys, an autoSave that is neither boolean nor non-negative,
  // defaults that are not a map and options that are not a map, each with its exact text.
  const std::pair<std::pair<const char*, json>, std::string> cases[] = {
      {{"get", {{"rid", 99}, {"key", "k"}}}, "no store with handle 99"},
      {{"save", {{"rid", 99}}}, "no store with handle 99"},
      {{"get", {{"key", "k"}}}, "invalid args `rid` for command `get`: command get missing required key rid"},
      {{"get", {{"rid", rid}}}, "invalid args `key` for command `get`: command get missing required key key"},
      {{"set", {{"rid", rid}, {"key", "k"}}}, "invalid args `value` for command `set`: command set missing required key value"},
      {{"load", json::object()}, "invalid args `path` for command `load`: command load missing required key path"},
      {{"load", {{"path", "b.json"}, {"options", {{"autoSave", "yes"}}}}},
       "invalid args `options` for command `load`: invalid type: string \"yes\", expected a boolean or a number of milliseconds at `autoSave`"},
      {{"load", {{"path", "b.json"}, {"options", {{"autoSave", -5}}}}},
       "invalid args `options` for command `load`: invalid type: integer `-5`, expected a boolean or a number of milliseconds at `autoSave`"},
      {{"load", {{"path", "b.json"}, {"options", {{"defaults", {1, 2}}}}}},
       "invalid args `options` for command `load`: invalid type: sequence, expected a map at `defaults`"},
      {{"load", {{"path", "b.json"}, {"options", "x"}}},
       "invalid args `options` for command `load`: invalid type: string \"x\", expected a map"},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request.second.dump());
    EXPECT_EQ(err_text(run(request.first, request.second)), expected);
  }
  // The refused loads created no store for b.json.
  EXPECT_EQ(ok_text(run("get_store", {{"path", "b.json"}})), "null");
}

TEST(StoreWithoutADataFolder, EveryCommandAnswersWhy) {
  // A service made from an error instead of a data folder.
  auto service = make_store_service(err("unknown path"));
  EXPECT_EQ(service->name(), "store");
  // Every store command answers that error, whatever its arguments.
  for (const char* cmd : {"load", "get_store", "get", "set", "has", "delete", "keys", "values", "entries", "length",
                          "clear", "reset", "reload", "save"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(err_text(testing::call(*service, cmd, R"({"path":"a.json","rid":1,"key":"k","value":1})")),
              "unknown path");
  }
  // Names are matched exactly: an unknown command, a different case or a trailing space answers
  // "not handled".
  for (const char* cmd : {"close", "Load", "get_store "}) {
    EXPECT_EQ(err_text(testing::call(*service, cmd, "{}")), "not handled") << cmd;
  }
}

}  // namespace
}  // namespace vz::shell

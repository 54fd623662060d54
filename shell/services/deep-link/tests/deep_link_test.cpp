// The deep-link service: which arguments are links of our schemes, what a second launch emits,
// and the desktop entry, checked by GIO's own tools and by opening a link through it.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "vz/shell/deep_link_service.hpp"

// Passed to posix_spawnp so that the child tools inherit the HOME and XDG variables the
// registration suite sets.
extern char** environ;

namespace vz::shell {
namespace {

namespace fs = std::filesystem;

// Defaulted equality lets a whole vector of recorded emissions be compared with the expected
// vector.
struct Emitted {
  std::string target;  // empty: every window
  std::string event;
  std::string payload;
  bool operator==(const Emitted&) const = default;
};

// Records each emit call in order under mu_; seen() returns a copy, so a caller's vector does not
// change afterwards.
class RecordingEmitter : public EventEmitter {
 public:
  void emit_all(std::string_view event, JsonText payload) override {
    std::lock_guard lock(mu_);
    seen_.push_back({"", std::string(event), std::move(payload)});
  }
  void emit_to(std::string_view label, std::string_view event, JsonText payload) override {
    std::lock_guard lock(mu_);
    seen_.push_back({std::string(label), std::string(event), std::move(payload)});
  }
  std::vector<Emitted> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Emitted> seen_;
};

// Calls a command the way the shell does and returns whether it was handled and its answer.
std::pair<bool, std::optional<Result<JsonText>>> call(Service& s, std::string_view command) {
  // Empty arguments, the window label "main", and a channel opener that always returns an error.
  app::Args args;
  std::optional<Result<JsonText>> answer;
  ServiceCall c{command, args, "main", [](std::string_view) -> Result<std::shared_ptr<ChannelSender>> {
                  return err("no channel");
                }};
  // The callback fills answer only if the service ran it; an unknown command returns false and
  // leaves answer empty.
  bool handled = s.call(c, [&](Result<JsonText> r) { answer.emplace(std::move(r)); });
  return {handled, std::move(answer)};
}

const std::vector<std::string> kOurs = {"vezirivivur"};

TEST(DeepLinkCurrent, AnswersTheSchemeLinksOfTheStartingArguments) {
  struct Case {
    std::vector<std::string> schemes;
    std::vector<std::string> argv;
    std::string expected;  // JSON
  };
  const std::vector<Case> cases = {
      {kOurs, {}, "null"},
      {kOurs, {"--port=4444", "/home/u/notes.txt", "https://example.org/x"}, "null"},
      {kOurs, {"vezirivivur://auth?token=t&state=s"}, R"(["vezirivivur://auth?token=t&state=s"])"},
      {kOurs,
       {"--flag", "vezirivivur://a", "https://vezirivivur://b", "vezirivivur:b"},
       R"(["vezirivivur://a","vezirivivur:b"])"},
      // Schemes are compared without letter case, as URLs define them.
      {kOurs, {"VeziriVivur://auth"}, R"(["VeziriVivur://auth"])"},
      {kOurs, {"vezirivivurx://a", "xvezirivivur://a", "vezirivivur", " vezirivivur://a", "vezirivivur/a"}, "null"},
      {kOurs, {std::string("vezirivivur://\xff\xfe")}, "null"},
      {{"vezirivivur", "other"}, {"other:x", "zz:y", "vezirivivur://y"}, R"(["other:x","vezirivivur://y"])"},
      {{}, {"vezirivivur://a"}, "null"},
  };
  for (const auto& c : cases) {
    // A new service per case, since the links are taken only from the constructor's arguments.
    auto svc = make_deep_link_service(c.schemes, c.argv, std::make_shared<RecordingEmitter>(), "/usr/bin/true");
    auto [handled, answer] = call(*svc, "get_current");
    ASSERT_TRUE(handled);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok()) << answer->error();
    // Both sides are parsed, so layout differences do not matter and null is told apart from an
    // array.
    EXPECT_EQ(nlohmann::json::parse(answer->value()), nlohmann::json::parse(c.expected))
        << "argv[1] = " << (c.argv.empty() ? "(none)" : c.argv[0]);
  }
}

TEST(DeepLinkCurrent, KnowsOnlyItsOwnCommand) {
  // A null emitter is accepted when only commands are called.
  auto svc = make_deep_link_service(kOurs, {}, nullptr, "/usr/bin/true");
  EXPECT_EQ(svc->name(), "deep-link");
  // "Get_current" checks that the command's letter case must match.
  for (auto command : {"register", "get_all", "Get_current", ""}) {
    auto [handled, answer] = call(*svc, command);
    EXPECT_FALSE(handled) << command;
    EXPECT_FALSE(answer.has_value()) << command;
  }
}

TEST(DeepLinkSecondLaunch, EmitsTheSchemeLinksToEveryWindow) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Emitted> expected;
  };
  const std::string ev(kNewUrlEvent);
  const std::vector<Case> cases = {
      {{}, {}},
      {{"/opt/vezirivivur/bin/vezirivivur", "--minimized", "notes.txt"}, {}},
      {{"/opt/vezirivivur/bin/vezirivivur", "vezirivivur://auth?token=t&state=s"},
       {{"", ev, R"(["vezirivivur://auth?token=t&state=s"])"}}},
      {{"vezirivivur://one", "https://example.org", "vezirivivur://two"},
       {{"", ev, R"(["vezirivivur://one","vezirivivur://two"])"}}},
  };
  for (const auto& c : cases) {
    auto events = std::make_shared<RecordingEmitter>();
    auto svc = make_deep_link_service(kOurs, {"vezirivivur://started"}, events, "/usr/bin/true");
    svc->on_second_launch(c.args, "/tmp");
    EXPECT_EQ(events->seen(), c.expected) << (c.args.empty() ? "(no arguments)" : c.args.back());
    // What started this process stays what started it.
    auto [handled, answer] = call(*svc, "get_current");
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), R"(["vezirivivur://started"])");
  }
}

TEST(DeepLinkExec, QuotesByTheDesktopEntryRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/vezirivivur", R"("/usr/bin/vezirivivur")"},
      {"/opt/My Apps/it's/vz", R"("/opt/My Apps/it's/vz")"},
      {R"(/a"b/c)", R"("/a\"b/c")"},
      {"/a$HOME/`x`", R"("/a\$HOME/\`x\`")"},
      {R"(/a\b)", R"("/a\\b")"},
      {"/100%u/vz", R"("/100%%u/vz")"},
  };
  // The expected values are the raw Exec argument, before the key file's own escaping.
  for (const auto& [path, expected] : cases) EXPECT_EQ(desktop_exec_argument(path), expected) << path;
}

// ---- registration, in a home of the test's own ----

std::string read_file(const fs::path& p) {
  // A missing file yields an empty string, because the stream simply reads nothing.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The status stays -1 when spawning fails or the child does not exit normally.
struct Finished {
  int status = -1;
  std::string out;
};

Finished run(std::vector<std::string> argv) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; dup2 onto descriptor 1 gives the child a copy
  // without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // The tools' stderr goes to /dev/null, so only stdout is captured.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must close its write end before reading, or read would never see end-of-file.
  close(fds[1]);
  Finished r;
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is reaped only after its output is drained, so a child that fills the pipe cannot
  // block forever.
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class DeepLinkRegistration : public ::testing::Test {
 protected:
  // GLib reads the folders once per process, so they are set before anything asks it.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vz-deep-link-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the created folder's path afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // Unsetting it makes GIO and xdg-mime use the plain mimeapps.list under XDG_CONFIG_HOME.
    unsetenv("XDG_CURRENT_DESKTOP");  // the plain mimeapps.list, whatever desktop runs the tests
  }
  static void TearDownTestSuite() { fs::remove_all(home_); }
  // Only the folders' names are fixed for the process; what is in them starts empty each test.
  void SetUp() override {
    // Clears the entry, the associations, the programs and any launch record left by an earlier
    // test.
    for (const char* sub : {"data", "config", "programs", "launched"}) fs::remove_all(home_ / sub);
  }

  // The service writes here because XDG_DATA_HOME is home_/data.
  static fs::path entry_file() { return home_ / "data" / "applications" / std::string(kHandlerDesktopFile); }

  // A program that writes the path it was started by and its arguments, one a line.
  static fs::path make_program(const std::string& folder_name) {
    fs::path dir = home_ / "programs" / folder_name;
    fs::create_directories(dir);
    fs::path prog = dir / "vezirivivur";
    fs::path out = home_ / "launched";
    std::ofstream f(prog);
    // The script writes $0 and its arguments to launched.part, then renames it, so wait_launched
    // never reads a half-written record. Only home_'s paths appear in the script text, so odd
    // program folder names cannot break its quoting.
    f << "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
      << (home_ / "launched.part").string() << "'\nmv '" << (home_ / "launched.part").string() << "' '"
      << out.string() << "'\n";
    f.close();
    // Owner read, write and execute, so g_file_test sees an executable and GIO can start it.
    fs::permissions(prog, fs::perms::owner_all);
    return prog;
  }

  // Polls every 10 ms for up to 10 seconds. It removes the record after reading it, so the next
  // launch is awaited afresh.
  static std::optional<std::string> wait_launched() {
    fs::path out = home_ / "launched";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(out)) {
        std::string text = read_file(out);
        fs::remove(out);
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  static inline fs::path home_;
};

TEST_F(DeepLinkRegistration, WritesTheEntryAndBecomesTheDefaultHandler) {
  fs::path prog = make_program("plain");
  auto svc = make_deep_link_service(kOurs, {}, nullptr, prog.string());
  Status s = svc->register_schemes();
  ASSERT_TRUE(s.ok()) << s.error();

  GKeyFile* kf = g_key_file_new();
  // The entry must exist and parse as a key file before any keys are checked.
  ASSERT_TRUE(g_key_file_load_from_file(kf, entry_file().c_str(), G_KEY_FILE_NONE, nullptr));
  auto get = [&](const char* key) {
    gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
    std::string out = v ? v : "(absent)";
    g_free(v);
    return out;
  };
  EXPECT_EQ(get("Type"), "Application");
  EXPECT_EQ(get("MimeType"), "x-scheme-handler/vezirivivur;");
  EXPECT_EQ(get("NoDisplay"), "true");
  g_key_file_free(kf);

  // The system's own tools, each a fresh process reading the files.
  Finished gio = run({"gio", "mime", "x-scheme-handler/vezirivivur"});
  ASSERT_EQ(gio.status, 0) << gio.out;
  // The first line of gio mime names the default application, so the entry file name must appear
  // in it.
  std::string first_line = gio.out.substr(0, gio.out.find('\n'));
  EXPECT_NE(first_line.find(std::string(kHandlerDesktopFile)), std::string::npos) << gio.out;
  Finished xdg = run({"xdg-mime", "query", "default", "x-scheme-handler/vezirivivur"});
  ASSERT_EQ(xdg.status, 0);
  EXPECT_EQ(xdg.out, std::string(kHandlerDesktopFile) + "\n");
}

TEST_F(DeepLinkRegistration, TakesOverFromAnotherHandler) {
  fs::create_directories(home_ / "config");
  // Another handler is already the default, and an unrelated association is present, before
  // registration runs.
  std::ofstream(home_ / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/vezirivivur=someone-else.desktop\ntext/plain=editor.desktop\n";
  auto svc = make_deep_link_service(kOurs, {}, nullptr, make_program("plain").string());
  ASSERT_TRUE(svc->register_schemes().ok());
  Finished xdg = run({"xdg-mime", "query", "default", "x-scheme-handler/vezirivivur"});
  EXPECT_EQ(xdg.out, std::string(kHandlerDesktopFile) + "\n");
  // Other associations stay as they were.
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, (home_ / "config" / "mimeapps.list").c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* editor = g_key_file_get_string(kf, "Default Applications", "text/plain", nullptr);
  EXPECT_STREQ(editor, "editor.desktop");
  g_free(editor);
  g_key_file_free(kf);
}

TEST_F(DeepLinkRegistration, ASecondStartRewritesTheSameEntry) {
  fs::path prog = make_program("plain");
  auto first = make_deep_link_service(kOurs, {}, nullptr, prog.string());
  ASSERT_TRUE(first->register_schemes().ok());
  std::string entry = read_file(entry_file());
  // The associations are read after the first registration. Later calls must leave them
  // byte-for-byte unchanged, which holds because an association that is already ours is skipped.
  std::string mimeapps = read_file(home_ / "config" / "mimeapps.list");

  auto second = make_deep_link_service(kOurs, {"vezirivivur://x"}, nullptr, prog.string());
  ASSERT_TRUE(second->register_schemes().ok());
  // A second call on the same service checks repeatability within one process.
  ASSERT_TRUE(second->register_schemes().ok());
  EXPECT_EQ(read_file(entry_file()), entry);
  EXPECT_EQ(read_file(home_ / "config" / "mimeapps.list"), mimeapps);
  std::size_t entries = 0;
  // Only regular files are counted: the applications folder must hold exactly one entry.
  for (auto& f : fs::directory_iterator(home_ / "data" / "applications")) entries += f.is_regular_file();
  EXPECT_EQ(entries, 1u);

  // A moved program is what the rewritten entry runs.
  fs::path moved = make_program("moved");
  auto third = make_deep_link_service(kOurs, {}, nullptr, moved.string());
  ASSERT_TRUE(third->register_schemes().ok());
  // gio open goes through the default handler, so the launched record shows which program the
  // rewritten entry ran.
  Finished open = run({"gio", "open", "vezirivivur://auth"});
  ASSERT_EQ(open.status, 0);
  auto launched = wait_launched();
  ASSERT_TRUE(launched.has_value());
  EXPECT_EQ(*launched, moved.string() + "\nvezirivivur://auth\n");
}

TEST_F(DeepLinkRegistration, AnAwkwardProgramPathStaysOneArgument) {
  // The percent-escapes must reach the program unchanged, as one argument.
  const std::string url = "vezirivivur://auth?token=t0k-_.~&state=%24x%22";
  // Each folder holds characters that the shell or the desktop entry would treat specially.
  for (std::string folder : {"with space and it's quote", R"(double"quote)", "dollar$HOME and `tick`",
                             R"(back\slash)", "tab\tand;semicolon&"}) {
    SCOPED_TRACE(folder);
    fs::path prog = make_program(folder);
    auto svc = make_deep_link_service(kOurs, {}, nullptr, prog.string());
    Status s = svc->register_schemes();
    ASSERT_TRUE(s.ok()) << s.error();

    // The Exec line read back as GLib reads it: one argument for the program, then the field.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file().c_str());
    ASSERT_NE(info, nullptr);
    gchar* exec = g_desktop_app_info_get_string(info, "Exec");
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    // Two arguments: the quoted program path, then the field code.
    ASSERT_EQ(argc, 2) << exec;
    std::string program = argv[0];
    // Undoes the doubling that desktop_exec_argument applies to '%'.
    for (std::size_t at = 0; (at = program.find("%%", at)) != std::string::npos; ++at) program.erase(at, 1);
    EXPECT_EQ(program, prog.string()) << exec;
    EXPECT_STREQ(argv[1], "%u");
    g_strfreev(argv);
    g_free(exec);
    g_object_unref(info);

    // And the real road: GIO finds the default handler and starts it with the link.
    Finished open = run({"gio", "open", url});
    ASSERT_EQ(open.status, 0);
    auto launched = wait_launched();
    ASSERT_TRUE(launched.has_value());
    EXPECT_EQ(*launched, prog.string() + "\n" + url + "\n");
  }
}

TEST_F(DeepLinkRegistration, InstallsTheIconInTheUserThemeAndNamesIt) {
  fs::path prog = make_program("plain");
  // Not PNG pictures: the service writes the bytes it is given, each under its own size.
  EntryIcon icon{"vezirivivur", {{16, std::string("sixteen\0px", 10)}, {128, "one-two-eight"}}};
  auto svc = make_deep_link_service(kOurs, {}, nullptr, prog.string(), icon);
  Status s = svc->register_schemes();
  ASSERT_TRUE(s.ok()) << s.error();
  const fs::path theme = home_ / "data" / "icons" / "hicolor";
  EXPECT_EQ(read_file(theme / "16x16" / "apps" / "vezirivivur.png"), std::string("sixteen\0px", 10));
  EXPECT_EQ(read_file(theme / "128x128" / "apps" / "vezirivivur.png"), "one-two-eight");
  // No image of size 32 was given, so no such folder may exist.
  EXPECT_FALSE(fs::exists(theme / "32x32"));
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, entry_file().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* named = g_key_file_get_string(kf, "Desktop Entry", "Icon", nullptr);
  EXPECT_STREQ(named, "vezirivivur");
  g_free(named);
  g_key_file_free(kf);
  // GIO reads the entry with its icon.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file().c_str());
  ASSERT_NE(info, nullptr);
  // GIO parses the entry's Icon key into a GIcon, which is a themed icon named "vezirivivur".
  GIcon* gicon = g_app_info_get_icon(G_APP_INFO(info));
  ASSERT_NE(gicon, nullptr);
  gchar* text = g_icon_to_string(gicon);
  EXPECT_STREQ(text, "vezirivivur");
  g_free(text);
  g_object_unref(info);
}

TEST_F(DeepLinkRegistration, AnIconThatCannotBeInstalledLeavesAWorkingEntryWithoutIt) {
  struct Case {
    std::string name;
    std::string error_part;
  };
  fs::path prog = make_program("plain");
  const std::vector<Case> cases = {
      {"../../../applications/x", "not an icon name: ../../../applications/x"},
      {"sub/name", "not an icon name"},
      {".hidden", "not an icon name"},
      {"line\nbreak", "not an icon name"},
      // A file where the size folder must go.
      {"blocked", "cannot create"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty data folder, so the entry read below is the one written by
    // that case.
    fs::remove_all(home_ / "data");
    if (c.name == "blocked") {
      fs::create_directories(home_ / "data" / "icons" / "hicolor");
      // A plain file named 16x16 makes the creation of 16x16/apps fail.
      std::ofstream(home_ / "data" / "icons" / "hicolor" / "16x16") << "a file";
    }
    auto svc = make_deep_link_service(kOurs, {}, nullptr, prog.string(), EntryIcon{c.name, {{16, "png"}}});
    Status s = svc->register_schemes();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << s.error();
    const std::string entry = read_file(entry_file());
    // The entry is still written with the scheme but without an Icon line, and xdg-mime still
    // reports it as the default.
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/vezirivivur;"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("Icon="), std::string::npos) << entry;
    Finished xdg = run({"xdg-mime", "query", "default", "x-scheme-handler/vezirivivur"});
    EXPECT_EQ(xdg.out, std::string(kHandlerDesktopFile) + "\n") << c.name;
  }
  // Nothing was written outside the theme.
  EXPECT_FALSE(fs::exists(home_ / "data" / "applications" / "x.png"));
}

TEST_F(DeepLinkRegistration, RefusesWhatCannotMakeAWorkingEntry) {
  struct Case {
    std::vector<std::string> schemes;
    std::string program;
    std::string error_part;
  };
  fs::path prog = make_program("plain");
  const std::vector<Case> cases = {
      {kOurs, "bin/vezirivivur", "not absolute: bin/vezirivivur"},
      {kOurs, "", "not absolute"},
      {kOurs, (home_ / "missing" / "vezirivivur").string(), "no program at " + (home_ / "missing").string()},
      {kOurs, home_.string(), "no program at"},
      {kOurs, make_program("100%u").string(), "holds a \"%\""},
      {kOurs, std::string("/tmp/\xff"), "not UTF-8"},
      {{"vezirivivur;\nExec=/bin/sh"}, prog.string(), "not a URL scheme"},
  };
  for (const auto& c : cases) {
    auto svc = make_deep_link_service(c.schemes, {}, nullptr, c.program);
    Status s = svc->register_schemes();
    ASSERT_FALSE(s.ok()) << c.program;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << s.error();
  }
  // None of them left a handler behind.
  Finished xdg = run({"xdg-mime", "query", "default", "x-scheme-handler/vezirivivur"});
  // Empty output means no default at all: SetUp cleared the associations, and no case got far
  // enough to write one.
  EXPECT_EQ(xdg.out, "");
}

}  // namespace
}  // namespace vz::shell

// The dialog service's GTK dialogs on a private X server: each must appear, modal to the calling
// page's window, with what was asked, and answer with what the user chose.
#include "vz/shell/dialog_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vz/shell/testing/main_loop.hpp"
#include "vz/shell/testing/private_session.hpp"
#include "vz/shell/testing/service_call.hpp"
#include "vz/shell/testing/x_server.hpp"

namespace vz::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err_text;
using testing::ok_text;

// Runs the main loop once, and is passed to waits so replies can arrive.
void pump() { testing::pump_main_loop(); }

using testing::pump_until;

// The mapped toplevel windows of type `type`.
std::vector<GtkWindow*> shown(GType type) {
  // Uses G_TYPE_CHECK_INSTANCE_TYPE, so subtypes also match; GTK_TYPE_DIALOG therefore catches
  // message and file chooser dialogs alike.
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      out.push_back(GTK_WINDOW(l->data));
    }
  }
  g_list_free(all);
  return out;
}

// Returns the first mapped toplevel of `type`, or null if pump_until gives up first.
GtkWindow* wait_for(GType type) {
  GtkWindow* found = nullptr;
  pump_until([&] {
    auto w = shown(type);
    found = w.empty() ? nullptr : w.front();
    return found != nullptr;
  });
  return found;
}

std::string text_property(gpointer object, const char* name) {
  gchar* v = nullptr;
  g_object_get(object, name, &v, nullptr);
  std::string s = v ? v : "";
  g_free(v);
  return s;
}

// The private session and X server are created once for the whole suite. Each test gets a fresh
// window titled main, and a service whose parent_of records each label and returns that window
// only for "main". Each test also gets a files folder holding a.txt, b.txt, c.md and an empty sub.
class Dialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new testing::PrivateSession(testing::PrivateSession::BusOnly);
    x_ = new testing::XServer();
  }
  static void TearDownTestSuite() {
    // The X server is deleted before the session, which is the reverse of the order in which they
    // were made.
    delete x_;
    delete session_;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->error().empty()) << session_->error();
    ASSERT_TRUE(x_->error().empty()) << x_->error();
    main_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(main_, "main");
    gtk_widget_show(GTK_WIDGET(main_));
    service_ = make_dialog_service([this](std::string_view label) -> GtkWindow* {
      asked_.emplace_back(label);
      return label == "main" ? main_ : nullptr;
    });
    folder_ = session_->root() / "files";
    // Clears what an earlier test left so every test starts from the same three files.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "sub");
    for (const char* f : {"a.txt", "b.txt", "c.md"}) std::ofstream(folder_ / f) << f;
  }
  void TearDown() override {
    // Whatever a failed test left open.
    for (GtkWindow* w : shown(GTK_TYPE_DIALOG)) gtk_widget_destroy(GTK_WIDGET(w));
    // A test that destroyed the main window sets main_ to null so it is not destroyed twice.
    if (main_) gtk_widget_destroy(GTK_WIDGET(main_));
    pump_until([] { return shown(GTK_TYPE_DIALOG).empty(); });
  }

  static inline testing::PrivateSession* session_ = nullptr;
  static inline testing::XServer* x_ = nullptr;
  GtkWindow* main_ = nullptr;
  std::shared_ptr<Service> service_;
  std::vector<std::string> asked_;
  fs::path folder_;
};

// `args` is sent as is. `type` and `buttons` are what the dialog must show.
struct MessageCase {
  json args;
  GtkMessageType type;
  std::vector<int> buttons;  // the responses it offers
  int press;                 // what the user does: a response button, or GTK_RESPONSE_DELETE_EVENT to close it
  const char* answer;
};

// The cases cover each kind and each buttons value, the info/Ok defaults, both answers of every
// button pair, and closing the dialog from its window.
TEST_F(Dialogs, MessageShowsWhatWasAskedModalToTheCallingWindowAndAnswersTheChoice) {
  const MessageCase cases[] = {
      {{{"message", "Saved."}}, GTK_MESSAGE_INFO, {GTK_RESPONSE_OK}, GTK_RESPONSE_OK, "true"},
      {{{"message", "Careful"}, {"kind", "warning"}, {"buttons", "OkCancel"}, {"title", "VeziriVivur"}},
       GTK_MESSAGE_WARNING, {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}, GTK_RESPONSE_OK, "true"},
      {{{"message", "Careful"}, {"buttons", "OkCancel"}}, GTK_MESSAGE_INFO, {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL},
       GTK_RESPONSE_CANCEL, "false"},
      {{{"message", "Delete it?"}, {"kind", "error"}, {"buttons", "YesNo"}}, GTK_MESSAGE_ERROR,
       {GTK_RESPONSE_YES, GTK_RESPONSE_NO}, GTK_RESPONSE_YES, "true"},
      {{{"message", "Delete it?"}, {"buttons", "YesNo"}}, GTK_MESSAGE_INFO, {GTK_RESPONSE_YES, GTK_RESPONSE_NO},
       GTK_RESPONSE_NO, "false"},
      {{{"message", "Close me"}, {"buttons", "OkCancel"}}, GTK_MESSAGE_INFO, {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL},
       GTK_RESPONSE_DELETE_EVENT, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    testing::Pending p;
    ASSERT_TRUE(testing::start(*service_, "message", c.args.dump(), p, "main"));
    // The reply may come only after the user acts.
    EXPECT_FALSE(p.ready()) << "answered before the user did";
    GtkWindow* d = wait_for(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(d), main_);
    EXPECT_TRUE(gtk_window_get_modal(d));
    EXPECT_EQ(text_property(d, "text"), c.args["message"].get<std::string>());
    if (c.args.contains("title")) {
      EXPECT_STREQ(gtk_window_get_title(d), c.args["title"].get<std::string>().c_str());
    }
    GtkMessageType type;
    g_object_get(d, "message-type", &type, nullptr);
    EXPECT_EQ(type, c.type);
    for (int r : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
      const bool offered = std::find(c.buttons.begin(), c.buttons.end(), r) != c.buttons.end();
      EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), r) != nullptr, offered) << r;
    }
    if (c.press == GTK_RESPONSE_DELETE_EVENT) {
      // Closing the window emits a delete-event response, which is neither OK nor Yes, so it
      // answers "false".
      gtk_window_close(d);
    } else {
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), c.press)));
    }
    EXPECT_EQ(ok_text(p.wait(pump)), c.answer);
    // Response and destroy both answer, yet the caller must be replied to only once.
    EXPECT_EQ(p.reply_calls(), 1);
    EXPECT_TRUE(pump_until([] { return shown(GTK_TYPE_MESSAGE_DIALOG).empty(); })) << "the dialog stayed";
  }
  EXPECT_EQ(asked_, std::vector<std::string>(std::size(cases), "main"));
}

// parent_of returns null for any label but main, so the dialog gets no parent window.
TEST_F(Dialogs, AWindowWithoutAParentGetsADialogOfItsOwn) {
  testing::Pending p;
  ASSERT_TRUE(testing::start(*service_, "message", R"({"message":"from the widget"})", p, "widget"));
  GtkWindow* d = wait_for(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(d), nullptr);
  EXPECT_EQ(asked_, std::vector<std::string>{"widget"});
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK)));
  EXPECT_EQ(ok_text(p.wait(pump)), "true");
}

TEST_F(Dialogs, ClosingTheWindowUnderADialogAnswersItAsCancelled) {
  testing::Pending p;
  ASSERT_TRUE(testing::start(*service_, "message", R"({"message":"?","buttons":"OkCancel"})", p, "main"));
  ASSERT_NE(wait_for(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  // Destroying the parent destroys the dialog with it. The destroy handler then answers "false",
  // and no second reply follows. main_ is cleared so TearDown skips it.
  gtk_widget_destroy(GTK_WIDGET(main_));
  main_ = nullptr;
  EXPECT_EQ(ok_text(p.wait(pump)), "false");
  EXPECT_EQ(p.reply_calls(), 1);
}

// The file chooser of an open or save dialog once it shows, with the folder it lists loaded.
GtkFileChooser* wait_for_chooser() {
  GtkWindow* d = wait_for(GTK_TYPE_FILE_CHOOSER_DIALOG);
  return d ? GTK_FILE_CHOOSER(d) : nullptr;
}

// Lists the filter names in the order they were added to the chooser.
std::vector<std::string> filter_names(GtkFileChooser* c) {
  std::vector<std::string> out;
  GSList* filters = gtk_file_chooser_list_filters(c);
  for (GSList* f = filters; f; f = f->next) out.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  g_slist_free(filters);
  return out;
}

TEST_F(Dialogs, OpenAnswersTheChosenFileOrNullWhenCancelled) {
  // defaultPath is an existing folder, so the chooser must open there. The filters must keep their
  // order, Text before All.
  const json args = {{"title", "Import dictionary"},
                     {"defaultPath", folder_.native()},
                     {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}, {{"name", "All"}, {"extensions", {"*"}}}}}};
  testing::Pending p;
  ASSERT_TRUE(testing::start(*service_, "open", args.dump(), p, "main"));
  GtkFileChooser* c = wait_for_chooser();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(c)), "Import dictionary");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(c)), main_);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(c)));
  EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(c));
  EXPECT_EQ(filter_names(c), (std::vector<std::string>{"Text", "All"}));
  // The folder loads asynchronously, so the main loop is pumped until the chooser reports it.
  EXPECT_TRUE(pump_until([&] {
    gchar* folder = gtk_file_chooser_get_current_folder(c);
    const bool there = folder && folder_.native() == folder;
    g_free(folder);
    return there;
  })) << "the chooser did not open in the default folder";
  const std::string a = (folder_ / "a.txt").native();
  gtk_file_chooser_select_filename(c, a.c_str());
  ASSERT_TRUE(pump_until([&] {
    gchar* f = gtk_file_chooser_get_filename(c);
    const bool ok = f && a == f;
    g_free(f);
    return ok;
  }));
  EXPECT_FALSE(p.ready());
  // Emitting accept on the dialog reaches the service's response handler, which answers the
  // selected path as a JSON string.
  gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(ok_text(p.wait(pump)), json(a).dump());

  testing::Pending cancelled;
  ASSERT_TRUE(testing::start(*service_, "open", args.dump(), cancelled, "main"));
  c = wait_for_chooser();
  ASSERT_NE(c, nullptr);
  gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_CANCEL);
  // Cancel answers the JSON null, not an empty array or an empty string.
  EXPECT_EQ(ok_text(cancelled.wait(pump)), "null");
  EXPECT_TRUE(pump_until([] { return shown(GTK_TYPE_FILE_CHOOSER_DIALOG).empty(); }));
}

TEST_F(Dialogs, OpenSeveralFilesOrAFolder) {
  fs::create_directories(folder_ / "two");
  const std::string x = (folder_ / "two" / "x.txt").native(), y = (folder_ / "two" / "y.txt").native();
  std::ofstream(x) << "x";
  std::ofstream(y) << "y";
  testing::Pending several;
  ASSERT_TRUE(testing::start(*service_, "open",
                             json{{"multiple", true}, {"defaultPath", (folder_ / "two").native()}}.dump(), several,
                             "main"));
  GtkFileChooser* c = wait_for_chooser();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(c));
  // Everything the folder lists, once it is loaded.
  ASSERT_TRUE(pump_until([&] {
    gchar* folder = gtk_file_chooser_get_current_folder(c);
    const bool there = folder && (folder_ / "two").native() == folder;
    g_free(folder);
    return there;
  }));
  // Extra passes let the folder's listing settle before selecting all of it.
  for (int i = 0; i < 10; ++i) pump();
  // Select-all is retried until both files of two are picked.
  ASSERT_TRUE(pump_until([&] {
    gtk_file_chooser_select_all(c);
    GSList* files = gtk_file_chooser_get_filenames(c);
    const guint n = g_slist_length(files);
    g_slist_free_full(files, g_free);
    return n == 2;
  }));
  gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
  auto answer = several.wait(pump);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto files = json::parse(answer.value()).get<std::vector<std::string>>();
  // The order of the picked files is not fixed, so they are sorted before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{x, y}));

  testing::Pending folder;
  ASSERT_TRUE(testing::start(*service_, "open", json{{"directory", true}, {"defaultPath", folder_.native()}}.dump(),
                             folder, "main"));
  c = wait_for_chooser();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  const std::string sub = (folder_ / "sub").native();
  // With directory set, a folder is what gets selected and answered.
  ASSERT_TRUE(pump_until([&] {
    gtk_file_chooser_select_filename(c, sub.c_str());
    gchar* f = gtk_file_chooser_get_filename(c);
    const bool ok = f && sub == f;
    g_free(f);
    return ok;
  }));
  gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(ok_text(folder.wait(pump)), json(sub).dump());
}

TEST_F(Dialogs, SaveProposesTheDefaultNameAndAnswersThePathChosen) {
  // The target does not exist yet, so only its folder and name come from defaultPath.
  const std::string target = (folder_ / "vezirivivur-history.csv").native();
  testing::Pending p;
  ASSERT_TRUE(testing::start(*service_, "save", json{{"defaultPath", target}}.dump(), p, "main"));
  GtkFileChooser* c = wait_for_chooser();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(c));
  gchar* name = gtk_file_chooser_get_current_name(c);
  EXPECT_STREQ(name, "vezirivivur-history.csv");
  g_free(name);
  // The chosen path must be the folder plus the proposed name, matching the default path exactly.
  ASSERT_TRUE(pump_until([&] {
    gchar* f = gtk_file_chooser_get_filename(c);
    const bool ok = f && target == f;
    g_free(f);
    return ok;
  }));
  gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(ok_text(p.wait(pump)), json(target).dump());
  // Accepting only answers the path; the service writes nothing.
  EXPECT_FALSE(fs::exists(target)) << "a save dialog only names the file";
}

TEST_F(Dialogs, ArgumentErrorsOpenNoDialog) {
  // Each case pairs a command and its arguments with the exact error text. save reports title
  // before any other key because file_request reads title first.
  const std::pair<std::pair<const char*, json>, std::string> cases[] = {
      {{"message", json::object()},
       "invalid args `message` for command `message`: command message missing required key message"},
      {{"message", {{"message", "x"}, {"kind", "question"}}},
       "invalid args `kind` for command `message`: unknown variant `question`, expected one of `info`, `warning`, `error`"},
      {{"message", {{"message", "x"}, {"buttons", "Maybe"}}},
       "invalid args `buttons` for command `message`: unknown variant `Maybe`, expected one of `Ok`, `OkCancel`, `YesNo`"},
      {{"open", {{"multiple", "yes"}}},
       "invalid args `multiple` for command `open`: invalid type: string \"yes\", expected a boolean"},
      {{"open", {{"filters", {{{"name", "x"}}}}}},
       "invalid args `filters` for command `open`: invalid type: map, expected an array of {name, extensions}"},
      {{"save", {{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}},
       "invalid args `filters` for command `save`: invalid type: integer `1`, expected an extension text"},
      {{"save", {{"title", 3}}}, "invalid args `title` for command `save`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request.second.dump());
    EXPECT_EQ(err_text(testing::call(*service_, request.first, request.second.dump(), pump)), expected);
  }
  // Gives any dialog that opened by mistake time to map before checking that none shows.
  for (int i = 0; i < 5; ++i) pump();
  EXPECT_TRUE(shown(GTK_TYPE_DIALOG).empty());
  // An unknown command gets "not handled", and nothing of this service runs.
  EXPECT_EQ(err_text(testing::call(*service_, "ask", "{}", pump)), "not handled");
  EXPECT_EQ(service_->name(), "dialog");
}

}  // namespace
}  // namespace vz::shell

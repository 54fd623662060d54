// The dialog service's page script in a real web view: alert and confirm show the real GTK
// dialog through the bridge and answer with a promise once the user has chosen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "vz/shell/dialog_service.hpp"
#include "vz/shell/testing/main_loop.hpp"
#include "vz/shell/testing/private_session.hpp"
#include "vz/shell/testing/web_page.hpp"
#include "vz/shell/testing/x_server.hpp"

namespace vz::shell {
namespace {

using nlohmann::json;

// Pumps the main loop until a mapped message dialog is a toplevel and returns the first one found.
// The toplevel list is freed on every pass.
GtkMessageDialog* wait_for_message_dialog() {
  GtkMessageDialog* found = nullptr;
  testing::pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l && !found; l = l->next) {
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
        found = GTK_MESSAGE_DIALOG(l->data);
      }
    }
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

// Copies the dialog's "text" property and frees GTK's copy; an unset text reads as "".
std::string text_of(GtkMessageDialog* d) {
  gchar* v = nullptr;
  g_object_get(d, "text", &v, nullptr);
  std::string s = v ? v : "";
  g_free(v);
  return s;
}

// `buttons` lists the responses the dialog must offer, and `press` is the one the test clicks.
struct Ask {
  std::string call;  // the page's expression
  std::string text;  // what the dialog says
  std::vector<int> buttons;
  int press;
  std::string answer;  // the promise's value, as JSON
};

TEST(DialogPageScript, AlertAndConfirmShowNativeDialogsAndAnswerWithAPromise) {
  testing::PrivateSession session(testing::PrivateSession::BusOnly);
  ASSERT_TRUE(session.error().empty()) << session.error();
  testing::XServer x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  GtkWindow* parent = nullptr;
  std::vector<std::string> asked;
  // Records every label the service asks about. It returns `parent` by reference, so the window
  // assigned after the page is built is the one the dialogs use.
  auto dialogs = make_dialog_service([&](std::string_view label) {
    asked.emplace_back(label);
    return parent;
  });
  // The page's title, VeziriVivur, is what the script sends as the dialog title.
  testing::WebPage page({dialogs->page_script()}, "<!doctype html><title>VeziriVivur</title><body></body>", dialogs);
  parent = page.window();
  ASSERT_TRUE(page.load());

  const Ask asks[] = {
      {"alert('Saved.')", "Saved.", {GTK_RESPONSE_OK}, GTK_RESPONSE_OK, "\"undefined\""},
      {"alert()", "", {GTK_RESPONSE_OK}, GTK_RESPONSE_OK, "\"undefined\""},
      {"alert(42)", "42", {GTK_RESPONSE_OK}, GTK_RESPONSE_OK, "\"undefined\""},
      {"confirm('Delete the history?')", "Delete the history?", {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL},
       GTK_RESPONSE_OK, "true"},
      {"confirm('Delete the history?')", "Delete the history?", {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL},
       GTK_RESPONSE_CANCEL, "false"},
  };
  for (const auto& a : asks) {
    SCOPED_TRACE(a.call);
    // The call returns at once with a promise; the page goes on while the dialog is open.
    auto started = page.run("const p = " + a.call + "; window.pending = p.then(v => v === undefined ? 'undefined' : v);"
                            "return typeof p.then;");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started.value(), "\"function\"");
    GtkMessageDialog* d = wait_for_message_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text_of(d), a.text);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "VeziriVivur");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), page.window());
    // Checks each of the four responses: it must be present exactly when the case lists it.
    for (int r : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
      const bool offered = std::find(a.buttons.begin(), a.buttons.end(), r) != a.buttons.end();
      EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), r) != nullptr, offered) << r;
    }
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), a.press)));
    auto answer = page.run("return await window.pending;");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), a.answer);
  }
  ASSERT_EQ(page.requests().size(), std::size(asks));
  for (const auto& r : page.requests()) EXPECT_EQ(r.command, "plugin:dialog|message");
  // Request 3 is the first confirm, so its body shows what ask sends: kind info, buttons OkCancel
  // and the page title.
  EXPECT_EQ(json::parse(page.requests()[3].body),
            json::parse(R"({"message":"Delete the history?","kind":"info","buttons":"OkCancel","title":"VeziriVivur"})"));
  // The service asks for the page's window under the label main once per dialog.
  EXPECT_EQ(asked, std::vector<std::string>(std::size(asks), "main"));
}

}  // namespace
}  // namespace vz::shell

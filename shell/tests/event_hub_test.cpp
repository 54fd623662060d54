/*
 * Checks how the event hub frames and routes messages. Listeners are registered per event and
 * window through listen; emit_all reaches every listener of an event, and emit_to reaches only
 * those in one window. unlisten and forget_window remove listeners again. Recorder stands in for a
 * page's channel and keeps each message sent to it.
 */
#include "event_hub.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace vz::shell;

namespace {

// Keeps each message in arrival order so a test can parse and compare them.
struct Recorder final : vz::shell::ChannelSender {
  std::vector<std::string> got;
  void send(std::string m) override { got.push_back(std::move(m)); }
};

}  // namespace

TEST(EventHub, MessagesCarryEventIdAndPayload) {
  auto m = nlohmann::json::parse(event_message("deep-link://new-url", 7, R"(["vezirivivur://auth?x=1"])"));
  EXPECT_EQ(m, nlohmann::json::parse(R"({"event":"deep-link://new-url","id":7,"payload":["vezirivivur://auth?x=1"]})"));
  // An empty payload text becomes JSON null in the message.
  EXPECT_EQ(nlohmann::json::parse(event_message("e", 1, ""))["payload"], nullptr);
}

TEST(EventHub, EmitReachesListenersOfThatEventInEveryWindowAndEmitToOneWindow) {
  EventHub hub;
  auto main_a = std::make_shared<Recorder>();
  auto main_b = std::make_shared<Recorder>();
  auto widget = std::make_shared<Recorder>();
  const auto id_a = hub.listen("deep-link://new-url", "main", main_a);
  hub.listen("other", "main", main_b);
  const auto id_w = hub.listen("deep-link://new-url", "widget", widget);
  // Ids differ across events and windows; each message carries the id of the listener it was sent
  // to.
  EXPECT_NE(id_a, id_w);

  hub.emit_all("deep-link://new-url", "[1]");
  // emit_to reaches only the widget window, so with the emit_all before it the widget gets two
  // messages and main_a one.
  hub.emit_to("widget", "deep-link://new-url", "[2]");
  hub.emit_to("widget", "other", "[3]");
  ASSERT_EQ(main_a->got.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(main_a->got[0])["id"], id_a);
  // main_b listens to other, which was only emitted to the widget window.
  EXPECT_TRUE(main_b->got.empty());
  ASSERT_EQ(widget->got.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(widget->got[1])["payload"], nlohmann::json::parse("[2]"));
}

TEST(EventHub, UnlistenOnlyFromTheListenersOwnWindow) {
  EventHub hub;
  auto r = std::make_shared<Recorder>();
  const auto id = hub.listen("e", "main", r);
  // Removal needs event name, id and window all to match; removing the same listener a second time
  // reports false.
  EXPECT_FALSE(hub.unlisten("e", id, "widget"));
  EXPECT_FALSE(hub.unlisten("f", id, "main"));
  EXPECT_TRUE(hub.unlisten("e", id, "main"));
  EXPECT_FALSE(hub.unlisten("e", id, "main"));
  hub.emit_all("e", "1");
  EXPECT_TRUE(r->got.empty());
}

TEST(EventHub, AGonePageTakesItsListenersAlong) {
  EventHub hub;
  auto main = std::make_shared<Recorder>();
  auto widget = std::make_shared<Recorder>();
  hub.listen("e", "main", main);
  hub.listen("e", "widget", widget);
  hub.forget_window("main");
  hub.emit_all("e", "1");
  EXPECT_TRUE(main->got.empty());
  EXPECT_EQ(widget->got.size(), 1u);
  // forget_window removed the main listener, leaving only the widget's.
  EXPECT_EQ(hub.listener_count(), 1u);
}

TEST(EventHub, EventNames) {
  for (const char* good : {"deep-link://new-url", "a_b-c:d/e", "X1"}) EXPECT_TRUE(valid_event_name(good)) << good;
  // Spaces, dots, non-ASCII letters, quotes and the empty name are all rejected.
  for (const char* bad : {"", "a b", "a.b", "é", "a\"b"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

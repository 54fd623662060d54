#pragma once
// The pages' event listeners ("plugin:event|listen") and the events for them, from the pages
// themselves (emit, emit_to) and from services (EventEmitter). Usable from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vz/shell/service.hpp"

namespace vz::shell {

inline constexpr std::string_view kBadEventNameError =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

bool valid_event_name(std::string_view name);

// What a listener's channel receives: {"event": NAME, "id": ID, "payload": PAYLOAD}.
std::string event_message(std::string_view event, std::uint64_t id, std::string_view payload_json);

class EventHub final : public EventEmitter {
 public:
  // A listener of the page now shown in `window_label`; answers its id.
  std::uint64_t listen(std::string event, std::string window_label, std::shared_ptr<ChannelSender> channel);
  // Only a listener of that window's own page; false when there is none with that id and event.
  bool unlisten(std::string_view event, std::uint64_t id, std::string_view window_label);
  // The page of that window is gone (reloaded, navigated, closed): its listeners with it.
  void forget_window(std::string_view window_label);

  void emit_all(std::string_view event, JsonText payload) override;
  void emit_to(std::string_view window_label, std::string_view event, JsonText payload) override;

  std::size_t listener_count() const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string window_label;
    std::shared_ptr<ChannelSender> channel;
  };
  void deliver(std::string_view event, const JsonText& payload, const std::string* only_window);

  mutable std::mutex m_;
  std::vector<Listener> listeners_;  // guarded by m_
  std::uint64_t next_id_ = 1;        // guarded by m_
};

}  // namespace vz::shell

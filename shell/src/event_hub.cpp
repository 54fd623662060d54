/*
 * Keeps a mutex-guarded list of page listeners, each with an event name, a window label and a
 * channel. listen, unlisten and forget_window edit the list. emit_all and emit_to both go through
 * deliver, which copies the matching channels while holding the lock and sends after releasing it.
 */
#include "event_hub.hpp"

#include <algorithm>

#include "vz/app/command_table.hpp"

namespace vz::shell {

// Only ASCII letters, digits, '-', '/', ':' and '_' are allowed; the empty name is refused.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string event_message(std::string_view event, std::uint64_t id, std::string_view payload_json) {
  std::string m = "{\"event\":";
  m += app::json_string(event);
  m += ",\"id\":";
  m += std::to_string(id);
  m += ",\"payload\":";
  // An empty payload becomes null; any other payload is inserted unchanged, so it must already be
  // JSON.
  m += payload_json.empty() ? std::string_view("null") : payload_json;
  m += '}';
  return m;
}

std::uint64_t EventHub::listen(std::string event, std::string window_label, std::shared_ptr<ChannelSender> channel) {
  std::lock_guard<std::mutex> g(m_);
  // Ids start at 1 and are never reused, not even after unlisten.
  const std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(window_label), std::move(channel)});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id, std::string_view window_label) {
  std::lock_guard<std::mutex> g(m_);
  // All three fields must match, so a window cannot remove another window's listener that has the
  // same id.
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.id == id && l.event == event && l.window_label == window_label;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void EventHub::forget_window(std::string_view window_label) {
  std::lock_guard<std::mutex> g(m_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

std::size_t EventHub::listener_count() const {
  std::lock_guard<std::mutex> g(m_);
  return listeners_.size();
}

void EventHub::deliver(std::string_view event, const JsonText& payload, const std::string* only_window) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<ChannelSender>>> targets;
  {
    std::lock_guard<std::mutex> g(m_);
    for (const Listener& l : listeners_) {
      if (l.event != event) continue;
      if (only_window && l.window_label != *only_window) continue;
      // Copying the shared_ptr keeps the channel alive for the send even if its listener is
      // removed in the meantime.
      targets.emplace_back(l.id, l.channel);
    }
  }
  // Outside the lock: a sender may call back into the hub.
  for (auto& [id, channel] : targets) channel->send(event_message(event, id, payload));
}

void EventHub::emit_all(std::string_view event, JsonText payload) { deliver(event, payload, nullptr); }

void EventHub::emit_to(std::string_view window_label, std::string_view event, JsonText payload) {
  // A null pointer means every window, so the label is carried as a pointer to a string.
  const std::string label(window_label);
  deliver(event, payload, &label);
}

}  // namespace vz::shell

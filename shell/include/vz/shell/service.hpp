#pragma once
// What a shell service is to the shell: commands under "plugin:<name>|<command>", called by
// the program's own pages once the access rules have admitted them.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vz/app/args.hpp"
#include "vz/app/command_table.hpp"
#include "vz/foundation/result.hpp"

namespace vz::shell {

using app::JsonText;
using app::Reply;

// The messages of one channel that a page passed in a call's arguments, delivered to that page
// in the order sent. Usable from any thread; messages sent after the page has gone are dropped.
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  virtual void send(JsonText message) = 0;
};

// Events for the pages' listeners (subscribed through "plugin:event|listen"). Usable from any
// thread.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // To the listeners of every window.
  virtual void emit_all(std::string_view event, JsonText payload) = 0;
  virtual void emit_to(std::string_view window_label, std::string_view event, JsonText payload) = 0;
};

// One request to a service command, already admitted. Valid only during `Service::call`: a
// service that answers later copies what it needs first.
struct ServiceCall {
  std::string_view command;       // the part after "plugin:<service>|"
  const app::Args& args;
  std::string_view window_label;  // the window of the calling page, as the shell knows it
  // The channel that the argument `key` names ({"__vzChannel": id}) in the calling page; the
  // bridge's argument error when the key is absent or its value is not a channel.
  std::function<Result<std::shared_ptr<ChannelSender>>(std::string_view key)> channel;
};

class Service {
 public:
  virtual ~Service() = default;
  // The name under which it registers ("store", "global-shortcut", ...).
  virtual std::string_view name() const = 0;
  // On the main thread. False when the service has no such command (the shell then answers
  // its not-found text). Otherwise `reply` is called exactly once, before returning or later
  // from any thread; work that blocks (the network, a file of unknown size) goes to a worker.
  virtual bool call(const ServiceCall& call, Reply reply) = 0;
  // JavaScript that the shell runs at the start of every page of ours, before the page's own
  // scripts (the opener's link handler, for one); empty for none.
  virtual std::string page_script() const { return {}; }
};

}  // namespace vz::shell

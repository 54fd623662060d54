#pragma once
// What a shell service is to the shell: commands under "plugin:<name>|<command>", called by
// the program's own pages once the access rules have admitted them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// What answers one command: it decodes the call's arguments and answers through `reply` exactly
// once, before returning or later from any thread; work that blocks (the network, a file of
// unknown size) goes to a worker.
using CommandHandler = std::function<void(const ServiceCall& call, Reply reply)>;

// A service's commands, each declared once with its argument decoding and its handler. The
// shell answers from it, and a test holds it against the access rules, so a command cannot be
// granted without existing or exist without being granted.
class ServiceCommands {
 public:
  // A command that may answer later, or from another thread.
  ServiceCommands& add(std::string name, CommandHandler handler);
  // A command whose answer is ready when it returns.
  ServiceCommands& add_now(std::string name, std::function<Result<JsonText>(const ServiceCall&)> answer);
  // A command whose arguments are decoded first, on the main thread while they are valid: a
  // decoding failure is the answer; otherwise `handle` gets what was decoded.
  template <class Request>
  ServiceCommands& add_decoded(std::string name, std::function<Result<Request>(const ServiceCall&)> decode,
                               std::function<void(Request, const ServiceCall&, Reply)> handle) {
    return add(std::move(name), [decode = std::move(decode), handle = std::move(handle)](const ServiceCall& call,
                                                                                         Reply reply) {
      auto request = decode(call);
      if (!request) return reply(std::move(request).take_error());
      handle(std::move(request).value(), call, std::move(reply));
    });
  }

  const CommandHandler* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

class Service {
 public:
  virtual ~Service() = default;
  // The name under which it registers ("store", "global-shortcut", ...).
  virtual std::string_view name() const = 0;
  virtual const ServiceCommands& commands() const = 0;
  // JavaScript that the shell runs at the start of every page of ours, before the page's own
  // scripts (the opener's link handler, for one); empty for none.
  virtual std::string page_script() const { return {}; }

  // On the main thread: answers `call` from the commands. False when the service has no such
  // command (the shell then answers its not-found text).
  bool call(const ServiceCall& call, Reply reply) const {
    const CommandHandler* handler = commands().find(call.command);
    if (!handler) return false;
    (*handler)(call, std::move(reply));
    return true;
  }
};

}  // namespace vz::shell

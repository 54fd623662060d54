/*
 * Keeps a service's command handlers by name and looks them up. add stops the program through
 * VZ_CHECK when a name is given twice, and add_now wraps an answer that is ready at once into a
 * handler that passes its result to the reply before returning.
 */
#include "vz/foundation/fatal.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

ServiceCommands& ServiceCommands::add(std::string name, CommandHandler handler) {
  const bool fresh = handlers_.emplace(std::move(name), std::move(handler)).second;
  VZ_CHECK(fresh, "a service command declared twice");
  return *this;
}

ServiceCommands& ServiceCommands::add_now(std::string name,
                                          std::function<Result<JsonText>(const ServiceCall&)> answer) {
  return add(std::move(name), [answer = std::move(answer)](const ServiceCall& call, Reply reply) {
    reply(answer(call));
  });
}

// An unknown name gives null rather than an error.
const CommandHandler* ServiceCommands::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> ServiceCommands::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

}  // namespace vz::shell

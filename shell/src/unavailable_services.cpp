/*
 * Builds services whose every listed command fails with one fixed error text. The two factories
 * differ only in the flag they pass to OneAnswerService, and that flag picks unavailable_text or
 * unsupported_text for each answer. Names outside the given list are never registered, so only the
 * listed commands get an answer from here.
 */
#include "unavailable_services.hpp"

namespace vz::shell {

namespace {

class OneAnswerService final : public Service {
 public:
  OneAnswerService(std::string name, bool supported, std::initializer_list<std::string_view> commands)
      : name_(std::move(name)) {
    for (std::string_view command : commands) {
      // Each handler captures `this` to read name_ at call time, so it is usable only while the
      // service that owns commands_ lives. The command in the unsupported text comes from the
      // call, not from the list.
      commands_.add_now(std::string(command), [this, supported](const ServiceCall& call) -> Result<JsonText> {
        return err(supported ? unavailable_text(name_) : unsupported_text(name_, call.command));
      });
    }
  }
  std::string_view name() const override { return name_; }
  const ServiceCommands& commands() const override { return commands_; }

 private:
  std::string name_;
  ServiceCommands commands_;
};

}  // namespace

std::string unavailable_text(std::string_view service) {
  return "the " + std::string(service) + " service is not available in this build";
}

std::string unsupported_text(std::string_view service, std::string_view command) {
  return "plugin:" + std::string(service) + "|" + std::string(command) + " is not supported on Linux";
}

std::unique_ptr<Service> make_unavailable_service(std::string name, std::initializer_list<std::string_view> commands) {
  return std::make_unique<OneAnswerService>(std::move(name), true, commands);
}

std::unique_ptr<Service> make_unsupported_service(std::string name, std::initializer_list<std::string_view> commands) {
  return std::make_unique<OneAnswerService>(std::move(name), false, commands);
}

}  // namespace vz::shell

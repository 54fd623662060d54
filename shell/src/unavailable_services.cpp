#include "unavailable_services.hpp"

namespace vz::shell {

namespace {

class OneAnswerService final : public Service {
 public:
  OneAnswerService(std::string name, bool supported) : name_(std::move(name)), supported_(supported) {}
  std::string_view name() const override { return name_; }
  bool call(const ServiceCall& call, Reply reply) override {
    reply(err(supported_ ? unavailable_text(name_) : unsupported_text(name_, call.command)));
    return true;
  }

 private:
  std::string name_;
  bool supported_;
};

}  // namespace

std::string unavailable_text(std::string_view service) {
  return "the " + std::string(service) + " service is not available in this build";
}

std::string unsupported_text(std::string_view service, std::string_view command) {
  return "plugin:" + std::string(service) + "|" + std::string(command) + " is not supported on Linux";
}

std::unique_ptr<Service> make_unavailable_service(std::string name) {
  return std::make_unique<OneAnswerService>(std::move(name), true);
}

std::unique_ptr<Service> make_unsupported_service(std::string name) {
  return std::make_unique<OneAnswerService>(std::move(name), false);
}

}  // namespace vz::shell

#include "vz/app/command_table.hpp"

#include <memory>

#include "vz/app/worker_pool.hpp"
#include "vz/foundation/fatal.hpp"

namespace vz::app {

void CommandTable::add(std::string name, RunsOn runs_on, CommandBody body) {
  VZ_CHECK(!contains(name), "command registered twice");
  entries_.push_back(Entry{std::move(name), runs_on, std::move(body)});
}

bool CommandTable::contains(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return true;
  }
  return false;
}

bool CommandTable::invoke_handler(std::string_view name, Args args, Reply reply) const {
  const Entry* entry = nullptr;
  for (const auto& e : entries_) {
    if (e.name == name) {  // byte for byte: no case folding, no trimming
      entry = &e;
      break;
    }
  }
  if (!entry) return false;

  if (entry->runs_on == RunsOn::MainThread) {
    reply(entry->body(args));
    return true;
  }
  VZ_CHECK(pool_ != nullptr, "pool command without a worker pool");
  const Lane lane = entry->runs_on == RunsOn::Compute ? Lane::Compute
                    : entry->runs_on == RunsOn::Wait  ? Lane::Wait
                                                      : Lane::Transfer;
  // The task owns the arguments; nobody waits for it or cancels it. The reply is shared with
  // the refusal, of which the pool calls one or the other.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  pool_->submit(
      lane,
      [body = entry->body, args = std::make_shared<Args>(std::move(args)), shared_reply]() {
        (*shared_reply)(body(*args));
      },
      [shared_reply](std::string why) { (*shared_reply)(err(std::move(why))); });
  return true;
}

std::string not_found_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

JsonText json_string(std::string_view utf8) {
  return nlohmann::json(std::string(utf8)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vz::app

#pragma once
// The program's commands: selected by exact name, arguments taken by key, answered exactly once
// with a JSON value (as text) or an error text.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/args.hpp"
#include "vz/foundation/result.hpp"

namespace vz::app {

class WorkerPool;

// A serialised JSON value.
using JsonText = std::string;
using Reply = std::function<void(Result<JsonText>)>;

// Where a command runs: to completion on the main thread before the handler returns, or as a
// task on one of the worker pool's lanes (see worker_pool.hpp), chosen by how the task spends
// its time.
enum class RunsOn {
  MainThread,
  Compute,   // busy processors: transcription
  Wait,      // a short wait on the main thread: a paste
  Transfer,  // a wait on the network of any length: a download
};

// A command's body holds the services it works with; the wiring hands them over when the command
// is registered, so a body reaches nothing else.
using CommandBody = std::function<Result<JsonText>(const Args&)>;

class CommandTable {
 public:
  CommandTable() = default;
  // Commands that do not run on the main thread run as tasks on `pool`.
  explicit CommandTable(std::shared_ptr<WorkerPool> pool) : pool_(std::move(pool)) {}

  void add(std::string name, RunsOn runs_on, CommandBody body);

  // Handled (true): the name is a command's, and `reply` is called exactly once: before the
  // return for a main-thread command, later from a worker for a pool command (or before the
  // return, with the pool's error text, when the pool cannot run it).
  // Not handled (false): `reply` is not called; the caller answers with not_found_text.
  bool invoke_handler(std::string_view name, Args args, Reply reply) const;

  bool contains(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    RunsOn runs_on;
    CommandBody body;
  };
  std::vector<Entry> entries_;
  std::shared_ptr<WorkerPool> pool_;
};

// "Command NAME not found"
std::string not_found_text(std::string_view name);

// JSON text of a string value.
JsonText json_string(std::string_view utf8);
inline const JsonText kJsonNull = "null";

}  // namespace vz::app

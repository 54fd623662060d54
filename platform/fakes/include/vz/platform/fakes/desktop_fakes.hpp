#pragma once
// Desktop fakes for unit tests: an in-memory clipboard, a key sink that records what it is sent,
// and a gate that is open or shut. All of them write into one shared log, so that a test can
// check the order of clipboard accesses, key events and pauses together.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vz/platform/desktop.hpp"

namespace vz::platform::fakes {

class EventLog {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

class MemoryClipboard final : public Clipboard {
 public:
  explicit MemoryClipboard(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  Status open() override;
  std::optional<std::string> read_text() override;
  Status write_text(std::string_view text) override;

  // Contents set by the test, as another application would.
  void set(std::optional<std::string> text);
  std::optional<std::string> get() const;
  bool can_open = true;
  bool write_fails = false;

 private:
  std::shared_ptr<EventLog> log_;
  mutable std::mutex m_;
  std::optional<std::string> text_;
};

// Logs "down Control", "up V", ... for each key event; events listed in `failing` are refused.
class RecordingKeySynth final : public KeySynth {
 public:
  explicit RecordingKeySynth(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  std::unique_ptr<KeySource> create_source() override;

  bool source_fails = false;
  std::set<std::pair<PasteKey, bool>> failing;  // (key, down)

 private:
  std::shared_ptr<EventLog> log_;
};

class SwitchableGate final : public InputPermission {
 public:
  explicit SwitchableGate(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  Status check() override;

  bool allowed = true;
  std::string refusal = "input synthesis not permitted";

 private:
  std::shared_ptr<EventLog> log_;
};

}  // namespace vz::platform::fakes

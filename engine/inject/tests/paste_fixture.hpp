/*
 * Builds a PasteBackend over in-memory fakes that all write to one EventLog, so tests can compare
 * the exact order of permission, clipboard, key and pause events. Sleeps are logged instead of
 * taken. start_restore records each ClipboardRestore in restores instead of starting a thread,
 * which leaves the tests to call restore_clipboard themselves.
 */
#pragma once
#include <memory>
#include <string>

#include "vz/engine/inject.hpp"
#include "vz/platform/fakes/desktop_fakes.hpp"
#include "vz/platform/fakes/queue_main_thread.hpp"

namespace vz::engine::testing {

// A backend over the fakes whose pauses and restore starts are written into the shared log.
struct PasteFixture {
  std::shared_ptr<platform::fakes::EventLog> log = std::make_shared<platform::fakes::EventLog>();
  std::shared_ptr<platform::QueueMainThread> main = std::make_shared<platform::QueueMainThread>();
  std::shared_ptr<platform::fakes::MemoryClipboard> clipboard = std::make_shared<platform::fakes::MemoryClipboard>(log);
  std::shared_ptr<platform::fakes::RecordingKeySynth> keys = std::make_shared<platform::fakes::RecordingKeySynth>(log);
  std::shared_ptr<platform::fakes::SwitchableGate> gate = std::make_shared<platform::fakes::SwitchableGate>(log);
  std::vector<ClipboardRestore> restores;
  PasteBackend backend;

  PasteFixture() {
    backend.main_thread = main;
    backend.clipboard = clipboard;
    backend.keys = keys;
    backend.permission = gate;
    // Logs "sleep N" with the count in milliseconds, such as "sleep 30" for the settle pause; no
    // time passes.
    backend.sleep = [log = log](std::chrono::milliseconds d) { log->add("sleep " + std::to_string(d.count())); };
    // Captures this, so it refers to the fixture it was built in.
    backend.start_restore = [this](ClipboardRestore r) {
      log->add("restore " + r.injected + "|" + r.previous + "|" + std::to_string(r.delay_ms));
      restores.push_back(std::move(r));
    };
  }

  // paste_text on this thread, as the main thread would run it.
  Status paste(std::string text, std::uint64_t delay = DEFAULT_RESTORE_DELAY_MS) {
    // paste_text runs here synchronously, so the answer has already been sent when wait is called
    // and wait returns at once.
    auto [tx, rx] = paste_reply_channel();
    paste_text(PasteRequest{std::move(tx), std::move(text), delay}, backend);
    return rx.wait();
  }
};

}  // namespace vz::engine::testing

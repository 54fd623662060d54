/*
 * Checks the paste step by step against the event log: the order of pauses and events on success,
 * the answer and clipboard for each failure, empty against whitespace text, and when
 * restore_clipboard puts the earlier text back. The RestoreThread tests check the detached
 * thread's attributes and that the default backend's restore comes back through the main-thread
 * queue.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <thread>

#include "paste_fixture.hpp"

namespace vz::engine {
namespace {

using platform::PasteKey;
using testing::PasteFixture;
using Lines = std::vector<std::string>;

// Concatenates log pieces in order, so the expected logs are built from the shared fragments
// below.
Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Fragments for pasting "hello"; the 30 and 20 are PASTE_SETTLE_MS and KEY_EVENT_PAUSE_MS.
const Lines kSaveAndWrite = {"permission check", "clipboard open", "clipboard read", "clipboard write hello"};
const Lines kSettleAndSource = {"sleep 30", "source create"};
const Lines kControlDown = {"sleep 20", "down Control"};
const Lines kVStroke = {"sleep 20", "down V", "sleep 20", "up V"};
const Lines kControlUp = {"sleep 20", "up Control"};

TEST(PasteText, PastesWithEveryPauseInOrderAndHandsTheEarlierTextToTheRestore) {
  PasteFixture f;
  f.clipboard->set("old");
  Status s = f.paste("hello", 700);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(f.log->lines(), join({kSaveAndWrite, kSettleAndSource, kControlDown, kVStroke, kControlUp,
                                  {"source released", "restore hello|old|700"}}));
  EXPECT_EQ(f.clipboard->get(), "hello");
}

// A clipboard_after of nothing means the clipboard holds no text.
struct FailureCase {
  const char* name;
  std::function<void(PasteFixture&)> setup;
  std::optional<std::string> error;  // nothing: success
  Lines log;
  std::optional<std::string> clipboard_after;
};

TEST(PasteText, EachFailureAnswersItsTextAndLeavesTheClipboardAsDescribed) {
  const std::string press = "simulating input failed: (failed creating event to press the key)";
  const std::string release = "simulating input failed: (failed creating event to release the key)";
  // Each case starts from "old" and pastes "hello": the log ends at the first failure, and the
  // clipboard keeps what the last successful step left.
  const std::vector<FailureCase> cases = {
      {"input synthesis not permitted", [](PasteFixture& f) { f.gate->allowed = false; }, "input synthesis not permitted",
       {"permission check"}, "old"},
      {"no clipboard", [](PasteFixture& f) { f.clipboard->can_open = false; },
       "The selected clipboard is not supported with the current system configuration.",
       {"permission check", "clipboard open"}, "old"},
      {"no earlier text: pasted, nothing to restore", [](PasteFixture& f) { f.clipboard->set(std::nullopt); }, std::nullopt,
       join({kSaveAndWrite, kSettleAndSource, kControlDown, kVStroke, kControlUp, {"source released"}}), "hello"},
      {"clipboard write refused", [](PasteFixture& f) { f.clipboard->write_fails = true; },
       "Unknown error while interacting with the clipboard: refused by the fake", kSaveAndWrite, "old"},
      {"no event source", [](PasteFixture& f) { f.keys->source_fails = true; },
       "no connection could be established: (failed creating event source)", join({kSaveAndWrite, kSettleAndSource}),
       "hello"},
      {"Control down refused: nothing else is sent", [](PasteFixture& f) { f.keys->failing = {{PasteKey::Control, true}}; },
       press, join({kSaveAndWrite, kSettleAndSource, {"sleep 20", "refused down Control", "source released"}}), "hello"},
      {"v down refused: Control still goes up", [](PasteFixture& f) { f.keys->failing = {{PasteKey::V, true}}; }, press,
       join({kSaveAndWrite, kSettleAndSource, kControlDown, {"sleep 20", "refused down V"}, kControlUp,
             {"source released"}}),
       "hello"},
      {"v up refused: Control goes up, v is let go at the end", [](PasteFixture& f) { f.keys->failing = {{PasteKey::V, false}}; },
       release,
       join({kSaveAndWrite, kSettleAndSource, kControlDown, {"sleep 20", "down V", "sleep 20", "refused up V"}, kControlUp,
             {"sleep 20", "refused up V", "source released"}}),
       "hello"},
      {"Control up refused: it is let go once more at the end",
       [](PasteFixture& f) { f.keys->failing = {{PasteKey::Control, false}}; }, release,
       join({kSaveAndWrite, kSettleAndSource, kControlDown, kVStroke,
             {"sleep 20", "refused up Control", "sleep 20", "refused up Control", "source released"}}),
       "hello"},
  };
  for (const auto& c : cases) {
    PasteFixture f;
    f.clipboard->set("old");
    c.setup(f);
    Status s = f.paste("hello");
    if (c.error) {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(s.ok()) << c.name;
    }
    EXPECT_EQ(f.log->lines(), c.log) << c.name;
    EXPECT_EQ(f.clipboard->get(), c.clipboard_after) << c.name;
    // A failing paste never starts a restore.
    if (c.error) {
      EXPECT_TRUE(f.restores.empty()) << c.name;
    }
  }
}

TEST(PasteText, EmptyTextSucceedsWithoutTouchingAnythingButWhiteSpaceIsPasted) {
  PasteFixture f;
  f.clipboard->set("old");
  f.gate->allowed = false;  // not even asked
  // Empty text returns before the permission check, so the log stays empty even though permission
  // is refused.
  ASSERT_TRUE(f.paste("").ok());
  EXPECT_TRUE(f.log->lines().empty());
  EXPECT_EQ(f.clipboard->get(), "old");

  f.gate->allowed = true;
  // Whitespace is not empty text, so it is pasted and a restore of "old" is started.
  ASSERT_TRUE(f.paste(" \n").ok());
  EXPECT_EQ(f.clipboard->get(), " \n");
  ASSERT_EQ(f.restores.size(), 1u);
}

// What a restore does once its delay has passed, given what the clipboard holds by then.
TEST(RestoreClipboard, PutsTheEarlierTextBackOnlyOverAnExactCopyOfTheInjectedText) {
  struct Case {
    const char* name;
    std::optional<std::string> found;
    std::optional<std::string> after;
  };
  // Each case gives what the clipboard holds after the delay and what it holds once the restore
  // has run; only an exact byte copy is replaced by "before".
  const std::vector<Case> cases = {
      {"unchanged", "naïve café", "before"},
      {"the user copied something else", "mine", "mine"},
      {"same text with one more byte", "naïve café ", "naïve café "},
      {"same letters, other bytes (decomposed)", "nai\xcc\x88ve café", "nai\xcc\x88ve café"},
      {"no text any more", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    PasteFixture f;
    f.clipboard->set(c.found);
    restore_clipboard(ClipboardRestore{"naïve café", "before", 250}, f.main, f.clipboard, f.backend.sleep);
    // The wait is over, but nothing touched the clipboard off the main thread.
    EXPECT_EQ(f.log->lines(), Lines{"sleep 250"}) << c.name;
    // Exactly one task, the compare-and-write, was queued.
    EXPECT_EQ(f.main->run_pending(), 1) << c.name;
    EXPECT_EQ(f.clipboard->get(), c.after) << c.name;
  }
}

TEST(RestoreClipboard, WritesEvenWhenTheEarlierTextEqualsTheInjectedOne) {
  PasteFixture f;
  f.clipboard->set("same");
  // A zero delay still calls sleep; the comparison matches, so the write happens though it changes
  // nothing.
  restore_clipboard(ClipboardRestore{"same", "same", 0}, f.main, f.clipboard, f.backend.sleep);
  f.main->run_pending();
  EXPECT_EQ(f.log->lines(), (Lines{"sleep 0", "clipboard open", "clipboard read", "clipboard write same"}));
}

TEST(RestoreClipboard, NothingHappensOnceTheMainLoopHasEnded) {
  PasteFixture f;
  f.clipboard->set("hello");
  // The closed queue refuses the post, so nothing is pending and the clipboard stays.
  f.main->close();
  restore_clipboard(ClipboardRestore{"hello", "old", 5}, f.main, f.clipboard, f.backend.sleep);
  EXPECT_EQ(f.main->run_pending(), 0);
  EXPECT_EQ(f.clipboard->get(), "hello");
}

// The second paste saves "first" as its earlier text. The first restore then finds "second", not
// "first", and does nothing; the second finds "second" and writes "first", so "original" never
// comes back.
TEST(RestoreClipboard, TwoPastesWithinTheDelayLeaveTheFirstPastesText) {
  PasteFixture f;
  f.clipboard->set("original");
  ASSERT_TRUE(f.paste("first").ok());
  ASSERT_TRUE(f.paste("second").ok());
  ASSERT_EQ(f.restores.size(), 2u);
  EXPECT_EQ(f.restores[1].previous, "first");
  for (auto& r : f.restores) restore_clipboard(r, f.main, f.clipboard, f.backend.sleep);
  f.main->run_pending();
  EXPECT_EQ(f.clipboard->get(), "first");
}

TEST(RestoreThread, RunsDetachedWithATwoMebibyteStack) {
  std::promise<std::pair<std::size_t, int>> seen;
  // The body reads its own attributes through pthread_getattr_np and hands them back through the
  // promise.
  ASSERT_TRUE(start_detached_thread(kRestoreThreadStack, [&seen] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    int detach = -1;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_getdetachstate(&attr, &detach);
    pthread_attr_destroy(&attr);
    seen.set_value({size, detach});
  }));
  auto [size, detach] = seen.get_future().get();
  // A range rather than equality, as the system may round the stack size up.
  EXPECT_GE(size, kRestoreThreadStack);
  EXPECT_LT(size, 2 * kRestoreThreadStack);
  EXPECT_EQ(detach, PTHREAD_CREATE_DETACHED);
}

TEST(RestoreThread, TheDefaultBackendRestoresFromItsOwnThreadThroughTheMainThread) {
  PasteFixture f;
  auto backend = make_paste_backend(f.main, f.clipboard, f.keys, f.gate);
  f.clipboard->set("old");
  auto [tx, rx] = paste_reply_channel();
  // Real threads and sleep_for, with a 30 ms restore delay.
  paste_text(PasteRequest{std::move(tx), "hello", 30}, *backend);
  ASSERT_TRUE(rx.wait().ok());
  EXPECT_EQ(f.clipboard->get(), "hello");
  // The restore comes to this (main) thread as a queued task.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls the queue every 2 ms for up to ten seconds; running the posted restore here performs the
  // compare-and-write.
  while (f.main->run_pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(f.clipboard->get(), "old");
}

}  // namespace
}  // namespace vz::engine

/*
 * Tests the poisoning mutex. A guard that is destroyed while its holder's exception unwinds marks
 * the mutex poisoned for every later lock, and the data stays readable. A guard taken and released
 * inside a destructor that unwinding runs leaves the mutex unpoisoned, and release() unlocks
 * before the guard ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "vz/foundation/poison_mutex.hpp"

namespace {

TEST(PoisonMutex, HolderThatUnwindsPoisonsForEveryLaterHolder) {
  vz::PoisonMutex<int> m;
  { EXPECT_FALSE(m.lock().poisoned()); }
  std::thread t([&] {
    try {
      auto g = m.lock();
      *g = 5;
      throw std::runtime_error("holder failed");
    } catch (const std::exception&) {
    }
  });
  t.join();
  for (int i = 0; i < 3; ++i) {
    auto g = m.lock();
    EXPECT_TRUE(g.poisoned());
    EXPECT_EQ(*g, 5);  // still usable
  }
  EXPECT_TRUE(m.is_poisoned());
}

TEST(PoisonMutex, GuardTakenDuringUnwindingButReleasedNormallyDoesNotPoison) {
  vz::PoisonMutex<int> m;
  struct Cleanup {
    vz::PoisonMutex<int>& m;
    ~Cleanup() {
      auto g = m.lock();  // taken and released inside one destructor run by unwinding
      *g += 1;
    }
  };
  try {
    Cleanup c{m};
    // The throw runs Cleanup's destructor during unwinding, but its guard was locked after
    // unwinding began, and the test requires that this does not poison.
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(m.lock().poisoned());
}

TEST(PoisonMutex, ExplicitReleaseUnlocks) {
  vz::PoisonMutex<int> m;
  auto g = m.lock();
  g.release();
  std::thread t([&] { *m.lock() = 2; });
  t.join();
  EXPECT_EQ(*m.lock(), 2);
}

}  // namespace

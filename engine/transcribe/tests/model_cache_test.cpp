/*
 * Tests for ModelCache and transcribe_samples, driven by a fake loader that counts its loads and
 * frees. Together they expect the cache to hold one model at a time, matched by the exact bytes of
 * its path, and to replace it when a new path loads but keep it when a load fails. Loader errors
 * come back with a "load model: " prefix. A path with a nul byte is refused before the loader
 * runs. A loader that throws leaves the cache answering an error from then on, and callers that
 * arrive during a load wait for it and share its result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vz/engine/transcribe.hpp"

namespace {

using vz::engine::ModelCache;
using vz::engine::RecogniserContext;

// Stands in for the recogniser: hands out distinct contexts, counts loads and frees, and fails
// for paths that begin with "bad".
struct FakeRecogniser {
  // Atomic so that loads and frees made on worker threads can be read by the test thread.
  std::atomic<int> loads{0};
  std::atomic<int> frees{0};
  std::vector<std::string> paths;  // the C strings the loader got
  std::mutex m;

  ModelCache::Loader loader() {
    return [this](const char* path) -> vz::Result<RecogniserContext> {
      ++loads;
      {
        std::lock_guard<std::mutex> g(m);
        paths.emplace_back(path);
      }
      // rfind at position 0 is a prefix test: "bad.bin" fails, while "/models/bad.bin" loads.
      if (std::string(path).rfind("bad", 0) == 0) return vz::err(vz::engine::kLoadFailedText);
      // Each context is a fresh heap int cast to the context type, so live contexts have distinct
      // addresses, and the deleter counts every free so tests can see when the cache let a model
      // go.
      return RecogniserContext(reinterpret_cast<whisper_context*>(new int(0)), [this](whisper_context* c) {
        ++frees;
        delete reinterpret_cast<int*>(c);
      });
    };
  }
};

TEST(ModelCache, SamePathLoadsOnce) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  auto a = cache.acquire("/models/a.bin");
  auto b = cache.acquire("/models/a.bin");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // The same pointer shows that the second acquire reused the cached context instead of loading
  // again.
  EXPECT_EQ(a.value().get(), b.value().get());
  EXPECT_EQ(rec.loads, 1);
}

TEST(ModelCache, FailedLoadKeepsTheEarlierModel) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  auto a = cache.acquire("/models/a.bin");
  ASSERT_TRUE(a.ok());
  auto bad = cache.acquire("bad.bin");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "load model: Failed to create a new whisper context.");
  auto again = cache.acquire("/models/a.bin");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().get(), a.value().get());
  // Two loads because the failed attempt still reached the loader; no frees because the a.bin
  // model stayed in place.
  EXPECT_EQ(rec.loads, 2);
  EXPECT_EQ(rec.frees, 0);
}

TEST(ModelCache, TheLoadersReasonFollowsTheLoadPrefixAndKeepsTheEarlierModel) {
  FakeRecogniser rec;
  auto inner = rec.loader();
  ModelCache cache([&](const char* p) -> vz::Result<RecogniserContext> {
    if (std::string(p) == "/dev/zero") return vz::err(vz::engine::kNotRegularFileText);
    return inner(p);
  });
  ASSERT_TRUE(cache.acquire("a.bin").ok());
  auto r = cache.acquire("/dev/zero");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "load model: the model path is not a regular file");
  EXPECT_TRUE(cache.acquire("a.bin").ok());
  // Only one load: the wrapper answers /dev/zero without calling the inner loader, and the third
  // acquire reuses a.bin.
  EXPECT_EQ(rec.loads, 1);
}

TEST(ModelCache, PathsCompareByteForByte) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  for (const char* p : {"models/a.bin", "./models/a.bin", "models/A.bin", "models/a.bin"}) {
    ASSERT_TRUE(cache.acquire(p).ok());
  }
  // The last path equals the first but follows "models/A.bin", which the cache holds by then, so
  // all four load; only the newest survives while the cache lives, giving 3 frees.
  EXPECT_EQ(rec.loads, 4);
  EXPECT_EQ(rec.frees, 3);  // each load replaced the one before
}

TEST(ModelCache, ReplacedModelLivesUntilItsLastUserLetsGo) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  // in_use keeps the a.bin context alive after b.bin replaces it, so its free is counted only at
  // reset.
  RecogniserContext in_use = cache.acquire("a.bin").value();
  ASSERT_TRUE(cache.acquire("b.bin").ok());
  EXPECT_EQ(rec.frees, 0);
  in_use.reset();
  EXPECT_EQ(rec.frees, 1);
}

TEST(ModelCache, NulByteIsReportedWithItsPositionAndNothingLoads) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  // Length 11 keeps the nul at index 5 (after the five bytes of "/tmp/"), which a C string would
  // cut short; zero loads shows the check comes before the loader.
  auto r = cache.acquire(std::string_view("/tmp/\0x.bin", 11));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "load model: A null byte was detected in a user-provided string. Index: 5");
  EXPECT_EQ(rec.loads, 0);
}

TEST(ModelCache, LoaderGetsTheExactPathAsACString) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  // A space and the UTF-8 bytes of an accented letter check that the path reaches the loader
  // unquoted and unnormalised.
  std::string path = "/tmp/x y/\xC3\xA9.bin";
  ASSERT_TRUE(cache.acquire(path).ok());
  ASSERT_EQ(rec.paths.size(), 1u);
  EXPECT_EQ(rec.paths[0], path);
}

TEST(ModelCache, PoisonedLockAnswersAnErrorEveryTime) {
  FakeRecogniser rec;
  bool throw_once = true;
  auto inner = rec.loader();
  ModelCache cache([&](const char* p) -> vz::Result<RecogniserContext> {
    if (throw_once) {
      throw_once = false;
      throw std::runtime_error("abnormal end while loading");
    }
    return inner(p);
  });
  // The exception escapes acquire and poisons the cache's lock; the acquires after it return an
  // error without calling the loader, so the inner loader never counts a load.
  EXPECT_THROW((void)cache.acquire("a.bin"), std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    auto r = cache.acquire("a.bin");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("load model: ") + vz::kPoisonedLockText);
  }
  EXPECT_EQ(rec.loads, 0);
}

TEST(ModelCache, CallersWaitForALoadUnderWayAndReuseIt) {
  FakeRecogniser rec;
  std::mutex m;
  std::condition_variable cv;
  bool loading = false, release = false;
  auto inner = rec.loader();
  // The loader announces that it has started, then blocks until release, keeping the first acquire
  // inside the load.
  ModelCache cache([&](const char* p) {
    std::unique_lock<std::mutex> g(m);
    loading = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    return inner(p);
  });

  std::vector<whisper_context*> got(5, nullptr);
  std::atomic<int> done{0};
  std::thread first([&] {
    got[0] = cache.acquire("a.bin").value().get();
    ++done;
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return loading; });
  }
  std::vector<std::thread> others;
  for (int i = 1; i < 5; ++i) {
    others.emplace_back([&, i] {
      got[i] = cache.acquire("a.bin").value().get();
      ++done;
    });
  }
  // The sleep gives the four waiting threads time to get past the cache if it let them.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(done, 0);  // nobody gets past the load under way
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  first.join();
  for (auto& t : others) t.join();
  // One load, and every thread received the same context.
  EXPECT_EQ(rec.loads, 1);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(got[i], got[0]);
}

TEST(TranscribeSamples, NoSamplesAnswerEmptyWithoutTouchingTheCache) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  // With no samples the answer is an empty text before the cache is asked, so the nonexistent path
  // is never loaded.
  auto r = vz::engine::transcribe_samples(cache, {}, "/no/such/model.bin", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "");
  EXPECT_EQ(rec.loads, 0);
}

TEST(TranscribeSamples, LoadErrorsPassThrough) {
  FakeRecogniser rec;
  ModelCache cache(rec.loader());
  std::vector<float> samples(16000, 0.0f);
  auto r = vz::engine::transcribe_samples(cache, samples, "bad.bin", std::string("en"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "load model: Failed to create a new whisper context.");
}

}  // namespace

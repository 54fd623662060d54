/*
 * Caches one loaded model by its exact path behind a poisonable mutex. acquire returns the cached
 * context on a byte-for-byte match; otherwise it loads with the lock held and prefixes any failure
 * with "load model: ".
 */
#include <string>
#include <utility>

#include "vz/engine/transcribe.hpp"

namespace vz::engine {

namespace {

constexpr const char* kLoadPrefix = "load model: ";

}  // namespace

ModelCache::ModelCache(Loader loader) : loader_(std::move(loader)) {}

Result<RecogniserContext> ModelCache::acquire(std::string_view model_path) {
  auto entry = entry_.lock();
  // Once the lock is poisoned, every later call fails without reading the entry.
  if (entry.poisoned()) return err(std::string(kLoadPrefix) + kPoisonedLockText);
  if (*entry && (*entry)->path == model_path) return (*entry)->context;

  // The recogniser takes a C string, which cannot carry a NUL byte.
  if (auto nul = model_path.find('\0'); nul != std::string_view::npos) {
    return err(std::string(kLoadPrefix) + "A null byte was detected in a user-provided string. Index: " +
               std::to_string(nul));
  }
  std::string path(model_path);
  auto loaded = loader_(path.c_str());
  if (!loaded.ok()) return err(std::string(kLoadPrefix) + loaded.error());
  RecogniserContext context = std::move(loaded).value();
  // A loader that succeeds with a null context counts as a failure; the entry changes only after
  // this check.
  if (!context) return err(std::string(kLoadPrefix) + kLoadFailedText);
  *entry = Entry{std::move(path), context};
  return context;
}

}  // namespace vz::engine

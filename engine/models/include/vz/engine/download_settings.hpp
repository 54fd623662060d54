#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace vz::engine {

// The one host model files are downloaded from: a build setting.
extern const char* const ALLOWED_MODEL_HOST;

// Fixed at build time in the shipped program; the harness may override them for tests.
struct DownloadSettings {
  std::string allowed_host = ALLOWED_MODEL_HOST;
  std::optional<std::string> extra_root_ca;  // a PEM file trusted besides the built-in roots
  // The HTTPS client's limits; the build's when unset.
  std::optional<std::chrono::milliseconds> connect_limit;
  std::optional<std::chrono::milliseconds> idle_limit;
};

}  // namespace vz::engine

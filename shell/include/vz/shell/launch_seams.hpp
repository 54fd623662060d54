#pragma once
// What start-up and the single-instance service call on the deep-link service, without knowing
// more of it.
#include <string>
#include <vector>

#include "vz/foundation/result.hpp"

namespace vz::shell {

// Implemented by the deep-link service; the set-up hook calls it once and ignores the result.
class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  virtual Status register_schemes() = 0;
};

// Implemented by the deep-link service; the single-instance service calls it on the main thread
// for each second launch.
class SecondLaunchListener {
 public:
  virtual ~SecondLaunchListener() = default;
  virtual void on_second_launch(const std::vector<std::string>& args, const std::string& cwd) = 0;
};

}  // namespace vz::shell

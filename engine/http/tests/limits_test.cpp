#include <gtest/gtest.h>

#include <chrono>

#include "vz/http/client.hpp"

namespace vz::http {
namespace {

using std::chrono::milliseconds;

TEST(TimeLimits, TextsGiveTheLimitInSeconds) {
  struct Case {
    long long ms;
    const char* seconds;
  };
  const Case cases[] = {{30000, "30 s"}, {60000, "60 s"}, {1500, "1.5 s"}, {250, "0.25 s"}, {1001, "1.001 s"},
                        {1, "0.001 s"}};
  for (const auto& c : cases) {
    EXPECT_EQ(connect_timed_out_text(milliseconds(c.ms)), std::string("timed out: no connection within ") + c.seconds);
    EXPECT_EQ(idle_timed_out_text(milliseconds(c.ms)), std::string("timed out: nothing received for ") + c.seconds);
    EXPECT_TRUE(is_timed_out_text(connect_timed_out_text(milliseconds(c.ms))));
    EXPECT_TRUE(is_timed_out_text(idle_timed_out_text(milliseconds(c.ms))));
  }
  for (const char* other : {"", "timed out", "Connection timed out after 30001 milliseconds",
                            "transfer closed with 40000 bytes remaining to read", " timed out: x"}) {
    EXPECT_FALSE(is_timed_out_text(other)) << other;
  }
}

TEST(TimeLimits, EveryClientHasTheBuildsLimitsUnlessTold) {
  ClientOptions options;
  EXPECT_EQ(options.connect_limit, default_connect_limit());
  EXPECT_EQ(options.idle_limit, default_idle_limit());
  EXPECT_GE(default_connect_limit(), std::chrono::seconds(1));
  EXPECT_GE(default_idle_limit(), std::chrono::seconds(1));
}

}  // namespace
}  // namespace vz::http

#include "version_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vz::shell::updater {
namespace {

config::SemVer v(const std::string& text) {
  auto parsed = config::parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(config::SemVer{});
}

// Each version ranks strictly below every one after it.
TEST(VersionOrder, AscendingChainsRankInOrder) {
  const std::vector<std::vector<std::string>> chains = {
      // The example of SemVer 2.0.0, section 11.
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      // Numbers compare as numbers, not as text.
      {"0.1.3", "0.1.10", "0.2.0", "0.10.0", "1.0.0"},
      {"0.1.9", "0.1.10", "0.1.11"},
      // Numeric identifiers rank below alphanumeric ones; hyphens are part of an identifier.
      {"1.0.0-1", "1.0.0-9", "1.0.0-10", "1.0.0-a", "1.0.0-a-b", "1.0.0-b"},
      // Numeric identifiers of any length.
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616", "1.0.0-99999999999999999999999"},
      // A longer set of identifiers ranks higher when the shared ones are equal.
      {"1.0.0-rc", "1.0.0-rc.0", "1.0.0-rc.0.0", "1.0.0-rc.1"},
      // ASCII order: upper case before lower case.
      {"1.0.0-RC", "1.0.0-rc"},
      // A pre-release of the next patch outranks the current release.
      {"0.1.3", "0.1.4-alpha", "0.1.4"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      for (std::size_t j = 0; j < chain.size(); ++j) {
        const int c = compare_precedence(v(chain[i]), v(chain[j]));
        const int want = i < j ? -1 : (i > j ? 1 : 0);
        EXPECT_EQ((c > 0) - (c < 0), want) << chain[i] << " against " << chain[j];
      }
    }
  }
}

TEST(VersionOrder, BuildMetadataTakesNoPart) {
  const std::vector<std::pair<std::string, std::string>> same = {
      {"0.1.3", "0.1.3+build.5"},
      {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta+other"},
      {"1.0.0+20130313144700", "1.0.0"},
  };
  for (const auto& [a, b] : same) {
    EXPECT_EQ(compare_precedence(v(a), v(b)), 0) << a << " against " << b;
    EXPECT_FALSE(is_newer(v(a), v(b))) << a << " over " << b;
    EXPECT_FALSE(is_newer(v(b), v(a))) << b << " over " << a;
  }
}

TEST(VersionOrder, OnlyHigherPrecedenceIsNewer) {
  struct Case {
    std::string offered, current;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"0.1.3", "0.1.3", false},       {"0.1.2", "0.1.3", false},        {"0.0.99", "0.1.3", false},
      {"0.1.3-rc.1", "0.1.3", false},  {"0.1.3+1", "0.1.3", false},      {"0.1.4", "0.1.3", true},
      {"0.2.0", "0.1.3", true},        {"1.0.0", "0.1.3", true},         {"0.1.4-alpha", "0.1.3", true},
      {"0.1.3", "0.1.3-rc.1", true},   {"1.0.0-rc.2", "1.0.0-rc.10", false}, {"1.0.0-rc.10", "1.0.0-rc.2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(v(c.offered), v(c.current)), c.newer) << c.offered << " over " << c.current;
  }
}

}  // namespace
}  // namespace vz::shell::updater

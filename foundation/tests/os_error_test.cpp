/*
 * Checks that os_error_text gives the system message for an errno value, followed by the number in
 * parentheses.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "vz/foundation/os_error.hpp"

namespace vz {
namespace {

TEST(OsErrorText, IsTheSystemMessageAndNumber) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace vz

/*
 * Checks that distribution_version takes the version from between the dashes of a name.
 */
#include <gtest/gtest.h>

#include "quorvel/safety/version_status.h"

namespace quorvel::safety {
namespace {

TEST(DistributionVersion, MiddleOfTheName) {
  EXPECT_EQ(distribution_version("gradle-8.7-bin"), "8.7");
}

}  // namespace
}  // namespace quorvel::safety

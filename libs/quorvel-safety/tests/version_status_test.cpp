/*
 * Checks that a path that can't be read as text gets an unknown status.
 */
#include "quorvel/safety/version_status.h"

#include <gtest/gtest.h>

namespace quorvel::safety {
namespace {

TEST(VersionStatus, NameThatIsNotUtf8) {
  VersionUse use;
  // The byte 0xff never occurs in UTF-8.
  EXPECT_EQ(use.status(VersionKind::Rule::device_support, VersionManager::nvm, "/tmp/\xff"),
            VersionStatus::unknown("its name can't be read"));
}

}  // namespace
}  // namespace quorvel::safety

#include "quorvel/core/exec.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace quorvel::core {
namespace {

TEST(Exec, ExitCodeIsAValue) {
  auto out = CommandSpec("sh").args({"-c", "echo hi; exit 3"}).run(CancellationToken());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout, "hi\n");
  EXPECT_EQ(out->code, 3);
}

}  // namespace
}  // namespace quorvel::core

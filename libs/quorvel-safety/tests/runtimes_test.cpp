/*
 * Checks that runtime keys parse despite surrounding blanks, with "nodejs" meaning node, while
 * "Node" and "cypress" give nothing.
 */
#include "quorvel/safety/runtimes.h"

#include <gtest/gtest.h>

namespace quorvel::safety::runtimes {
namespace {

TEST(RuntimeKeys, FromKey) {
  EXPECT_EQ(Runtime::from_key(" nodejs "), Runtime(Runtime::node));
  EXPECT_FALSE(Runtime::from_key("Node"));
  EXPECT_FALSE(Runtime::from_key("cypress"));
}

}  // namespace
}  // namespace quorvel::safety::runtimes

// Carrying out planned actions through a real journal.

#include <gtest/gtest.h>

#include "quorvel/executor/execute.h"

TEST(ExecuteTest, Builds) {}

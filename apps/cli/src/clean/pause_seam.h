#pragma once
// The pause a test build of `quorvel clean` carries, so that a test can change the disk while a
// run is under way: with QUORVEL_TEST_PAUSE_BEFORE set to "<n>:<folder>", the run stops before it
// looks at its action n again, leaves in the folder the file "planned" naming every action of
// the plan and the file "paused" naming the actions looked at so far, one a line, and goes on
// once a file "go" is there (after a minute at most). A build without the tests
// (`QUORVEL_TESTS=OFF`) compiles `pause_seam_none.cpp` instead, which never reads the variable.

#include <cstddef>
#include <functional>
#include <vector>

#include "quorvel/executor/plan.h"

namespace quorvel::cli::clean {

// Called before each action is looked at again, with its index.
using PauseSeam = std::function<void(std::size_t index, const executor::plan::PlannedAction& action)>;

// The pause the environment asks for over `actions`; empty when it asks for none.
PauseSeam pause_seam(const std::vector<executor::plan::PlannedAction>& actions);

}  // namespace quorvel::cli::clean

// A build without the tests carries no pause: the variable is never read.
#include "clean/pause_seam.h"

namespace quorvel::cli::clean {

PauseSeam pause_seam(const std::vector<executor::plan::PlannedAction>&) { return {}; }

}  // namespace quorvel::cli::clean

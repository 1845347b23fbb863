#pragma once
// The text `status` prints for a summary.

#include <cstdint>
#include <string>

#include "quorvel/ops/summary.h"

namespace quorvel::cli::clean {

// The two summary lines and one line per top item, the scan's age in whole minutes at `now_ms`
// (0 for a summary dated in the future).
std::string status_text(const ops::Summary& summary, std::int64_t now_ms);

}  // namespace quorvel::cli::clean

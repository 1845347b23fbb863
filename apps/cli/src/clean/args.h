#pragma once
// The `clean` and `status` commands as the driver hands them over.

#include <string>
#include <vector>

#include "quorvel/core/cancel.h"

namespace quorvel::cli::clean {

// The options of `clean`, as typed.
struct CleanArgs {
  std::vector<std::string> paths;
  std::vector<std::string> include_review;  // paths or branch ids
  std::vector<std::string> only;            // paths or branch ids
  bool dry_run = false;
  bool delete_ = false;  // "--delete": delete for good instead of moving to the Trash
  bool yes = false;
  bool json = false;
  bool progress = false;
  bool operator==(const CleanArgs&) const = default;
};

// Cleans from the terminal under the cross-program clean lock; returns the exit status.
int run_clean(const CleanArgs& args, const core::CancellationToken& token);

// Prints the desktop's last scan summary, as text or as JSON; returns 0 when it was printed and 1
// otherwise (no data folder, no summary yet, a summary that can't be read).
int run_status(bool json);

}  // namespace quorvel::cli::clean

#include "quorvel/scan/options.h"

namespace quorvel::scan {

ProcessContext ScanOutput::process_context() const {
  return ProcessContext{scope, protections, known_git_dirs, worktrees};
}

}  // namespace quorvel::scan

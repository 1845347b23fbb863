// Stands in for the terminal clean-up in a build that lacks it.
#include <cstdio>

#include "clean/args.h"

namespace quorvel::cli::clean {

int run_clean(const CleanArgs&, const core::CancellationToken&) {
  std::fputs("quorvel: not available in this build\n", stderr);
  return 1;
}

}  // namespace quorvel::cli::clean

// Stands in for the agent-protocol server in a build that lacks it.
#include <cstdio>

#include "mcp/entry.h"

namespace quorvel::cli::mcp {

int run() {
  std::fputs("quorvel: not available in this build\n", stderr);
  return 1;
}

}  // namespace quorvel::cli::mcp

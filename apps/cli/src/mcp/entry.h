#pragma once
// The agent-protocol server's entry point.

namespace quorvel::cli::mcp {

// Serves one client on standard input and output until it closes; returns the exit status.
int run();

}  // namespace quorvel::cli::mcp

#pragma once
// The program driver: the process-wide cancellation token, the interrupt handler and the
// dispatch of one command to its exit status.

#include <string>
#include <vector>

#include "quorvel/core/cancel.h"

namespace quorvel::cli {

// Exit statuses the driver itself gives.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// The process-wide token the report and clean commands watch; made on first use and never
// freed, so the interrupt handler can reach it at any time.
const core::CancellationToken& CANCEL();

// The SIGINT handler: cancels `CANCEL` when it exists, then puts SIGINT back to its default
// action so that a second interrupt ends the process at once.
extern "C" void on_interrupt(int signal);

// Makes `CANCEL` and installs `on_interrupt`.
void install_interrupt_handler();

// Runs the command the arguments (after the program name) select; returns the exit status.
int run_program(const std::vector<std::string>& args);

}  // namespace quorvel::cli

#pragma once
// The scan: given the folders to scan and a few switches, finds what coding agents, git
// worktrees, build tools, caches, devices and developer tools hold, measures it, has every item
// assessed, and returns the report with what later clean-ups need. It changes nothing on disk
// but the size cache file and the remembered-devices file, and reads only QUORVEL_TIMING from
// the environment: the home folder and the agents' places come from the adapters' context.

#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/scan/options.h"

namespace quorvel::scan {

// Runs the seven stages (Agents, Repositories, GitStatus, Processes, Measuring, Assessing and,
// with devices included, Devices), telling `observer` as each begins and after every assessment
// job (from worker threads, possibly at once). Fails with the cancelled error when `token` is
// set at one of its checks (nothing is saved then) and with the error of repository discovery;
// every other problem is absorbed or becomes one of the report's issues.
core::Result<ScanOutput> run_scan_observed(const adapters::Context& context, const ScanOptions& options,
                                           const core::CancellationToken& token, const ScanObserver& observer);

}  // namespace quorvel::scan

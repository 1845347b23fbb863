#pragma once
// The two ways the command-line program and its agent server run a scan: both tell the caller
// only as each stage begins, so the terminal and the server scan the same way.

#include <functional>
#include <string_view>

#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/scan/options.h"
#include "quorvel/scan/report.h"

namespace quorvel::scan {

// Called with each stage as it begins, possibly from the scan's threads.
using StageObserver = std::function<void(Stage)>;

// The stage's name as timing lines show it: "Agents", "Repositories", "GitStatus", "Processes",
// "Measuring", "Assessing", "Devices".
std::string_view name(Stage stage);

// Runs the scan, passing on stage events only, and keeps just the report. Fails as the scan
// does (the cancelled error when `token` is set).
core::Result<ScanReport> run_scan(const adapters::Context& context, const ScanOptions& options,
                                  const core::CancellationToken& token, const StageObserver& observer);

// The same, returning the whole output that later clean-ups need.
core::Result<ScanOutput> run_scan_detailed(const adapters::Context& context, const ScanOptions& options,
                                           const core::CancellationToken& token, const StageObserver& observer);

}  // namespace quorvel::scan

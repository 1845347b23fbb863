/*
 * Runs a scan for callers that follow its stages but not each found item. Control passes from
 * run_scan through run_scan_detailed to run_scan_observed, which does the scanning. run_scan then
 * keeps only the report out of the fuller output.
 */
#include "quorvel/scan/run.h"

#include <variant>

#include "quorvel/scan/pipeline.h"

namespace quorvel::scan {

std::string_view name(Stage stage) {
  switch (stage) {
    case Stage::Agents: return "Agents";
    case Stage::Repositories: return "Repositories";
    case Stage::GitStatus: return "GitStatus";
    case Stage::Processes: return "Processes";
    case Stage::Measuring: return "Measuring";
    case Stage::Assessing: return "Assessing";
    case Stage::Devices: return "Devices";
  }
  // Reached only by a value outside the cases above; with no default case, compilers that check
  // enum switches can point out a new stage.
  return "Unknown";
}

core::Result<ScanOutput> run_scan_detailed(const adapters::Context& context, const ScanOptions& options,
                                           const core::CancellationToken& token, const StageObserver& observer) {
  // Found-item events are the desktop's live progress; callers here want only the stages.
  const ScanObserver stages_only = [&observer](const ScanEvent& event) {
    // An empty observer is allowed and simply hears nothing.
    if (const auto* stage = std::get_if<ScanEvent::Stage>(&event.value); stage != nullptr && observer) {
      observer(stage->stage);
    }
  };
  return run_scan_observed(context, options, token, stages_only);
}

core::Result<ScanReport> run_scan(const adapters::Context& context, const ScanOptions& options,
                                  const core::CancellationToken& token, const StageObserver& observer) {
  // A failed scan returns its error from here, before the report is touched.
  ScanOutput output = TRY(run_scan_detailed(context, options, token, observer));
  return std::move(output.report);
}

}  // namespace quorvel::scan

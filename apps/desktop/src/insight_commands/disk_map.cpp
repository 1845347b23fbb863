// The disk map as a command: one current run, the kept map, progress to every window.

#include <cstdlib>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/insight_commands.h"

namespace quorvel::desktop::commands {

// Named, not anonymous: a coroutine frame holds one.
namespace disk_map_detail {

// What one run measures with, copied out of the state before it starts.
struct RunInputs {
  std::uint32_t run = 0;
  std::filesystem::path home;
  std::optional<diskmap::Found> found;
  std::vector<std::filesystem::path> roots;
  std::optional<std::uint64_t> estimate;
};

}  // namespace disk_map_detail

using disk_map_detail::RunInputs;

namespace {

std::optional<diskmap::DiskMap> kept_map(AppState& state) {
  return state.disk_map.with([](const std::optional<diskmap::DiskMap>& map) { return map; });
}

std::optional<diskmap::Found> found_now(AppState& state) {
  return state.scan.with([](const std::optional<scan::ScanOutput>& scan) -> std::optional<diskmap::Found> {
    if (!scan) return std::nullopt;
    return diskmap::found_in(scan->report);
  });
}

// Makes `run` the current run; the run before, if any, is stopped.
core::CancellationToken register_run(AppState& state, std::uint32_t run) {
  core::CancellationToken token;
  state.disk_map_run.with([&](std::optional<DiskMapRun>& slot) {
    if (slot) slot->token.cancel();
    slot = DiskMapRun{run, token};
  });
  return token;
}

// The kept map's parts together: about what this run's walk will count.
std::optional<std::uint64_t> estimate_of(AppState& state) {
  return state.disk_map.with([](const std::optional<diskmap::DiskMap>& map) -> std::optional<std::uint64_t> {
    if (!map) return std::nullopt;
    std::uint64_t total = 0;
    for (const diskmap::DiskPart& part : map->parts) total += part.bytes;
    return total;
  });
}

ops::TextResult<diskmap::DiskMap> measure_run(AppState& state, shell::EventLine& events, const RunInputs& inputs,
                                              const core::CancellationToken& token, const InsightSeams& seams) {
  // Each event names its run: the stream carries every window's runs, a stopped one's included.
  const std::string run = std::to_string(inputs.run);
  diskmap::ProgressSender sender([&events, &run](unsigned percent) {
    events.emit("disk-map-progress", R"({"percent":)" + std::to_string(percent) + R"(,"run":)" + run + "}");
  });
  const diskmap::Progress progress = [&sender](std::uint64_t done, std::uint64_t total) { sender(done, total); };
  auto measured =
      diskmap::measure(inputs.home, seams.outside(), inputs.roots, inputs.found, inputs.estimate, token, progress);
  if (token.is_cancelled()) return std::string(kStoppedText);
  if (!measured) return std::move(measured).error();
  state.disk_map.with([&](std::optional<diskmap::DiskMap>& map) { map = *measured; });
  return std::move(measured).value();
}

}  // namespace

runtime::Task<ops::TextResult<diskmap::DiskMap>> disk_map(shell::App& app, bool fresh, std::uint32_t run,
                                                          InsightSeams seams) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) co_return dispatch::state_not_managed("disk_map");
  if (!fresh) {
    if (auto map = kept_map(*state)) co_return std::move(*map);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) co_return std::string(kNoHomeText);
  RunInputs inputs{run, home, found_now(*state), {}, std::nullopt};
  inputs.roots = state->settings.with([](const Settings& s) { return s.roots; });
  const core::CancellationToken token = register_run(*state, run);
  inputs.estimate = estimate_of(*state);
  auto measuring = runtime::blocking(
      [state, events = app.event_line(), inputs = std::move(inputs), token, seams = std::move(seams)] {
        return measure_run(*state, *events, inputs, token, seams);
      });
  auto outcome = co_await std::move(measuring);
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome).value();
}

void stop_disk_map(AppState& state, std::uint32_t run) {
  state.disk_map_run.with([run](std::optional<DiskMapRun>& slot) {
    if (!slot || slot->run != run) return;
    slot->token.cancel();
    slot.reset();
  });
}

}  // namespace quorvel::desktop::commands

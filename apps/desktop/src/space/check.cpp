#include <limits>

#include "quorvel/core/exec.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/desktop/space.h"
#include "quorvel/executor/fsops.h"
#include "space/free_change.h"

namespace quorvel::desktop::space {

namespace {

constexpr std::uint64_t kShortFrom = 1'000'000'000;  // a clean-up that deleted less is never short
constexpr std::string_view kTimeMachine = "com.apple.TimeMachine.";
constexpr std::string_view kOsUpdate = "com.apple.os.update-";

// Less came back than half of what was deleted outright.
bool is_short(std::uint64_t deleted_bytes, std::int64_t free_change) {
  if (deleted_bytes < kShortFrom) return false;
  // Half of any unsigned 64-bit count fits the signed width.
  return free_change < static_cast<std::int64_t>(deleted_bytes / 2);
}

// The local snapshots of the start-up volume, or none when tmutil can't tell.
std::optional<core::LocalSnapshots> list_snapshots(const Seams& seams) {
  core::CommandSpec spec(seams.tmutil);
  spec.arg("listlocalsnapshots").arg("/");
  spec.timeout = seams.list_timeout;
  auto out = spec.run(core::CancellationToken());
  if (!out || !out->succeeded()) return std::nullopt;
  return count_snapshots(out->stdout_lossy());
}

}  // namespace

std::filesystem::path Seams::default_tmutil() { return core::path::under_system_root("/usr/bin/tmutil"); }

std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> Seams::default_free_bytes() {
  return [](const std::filesystem::path& p) { return executor::fsops::free_bytes(p); };
}

std::int64_t free_change(std::uint64_t after, std::uint64_t before) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (after >= before) return static_cast<std::int64_t>(std::min(after - before, kMax));
  // A fall of more than the signed range is held at its lowest value.
  const std::uint64_t fall = before - after;
  return fall > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(fall);
}

core::LocalSnapshots count_snapshots(std::string_view listing) {
  core::LocalSnapshots counts;
  for (std::string_view raw : core::text::output_lines(listing)) {
    const std::string line = core::text::trim(raw);
    if (line.empty() || line.ends_with(':')) continue;
    if (line.starts_with(kTimeMachine)) ++counts.time_machine;
    else if (line.starts_with(kOsUpdate)) ++counts.os_update;
    else ++counts.other;
  }
  return counts;
}

std::optional<core::SpaceCheck> check(std::optional<std::int64_t> batch, std::uint64_t deleted_bytes,
                                      std::uint64_t trashed_bytes, std::optional<std::uint64_t> free_before,
                                      const std::filesystem::path& folder, const Seams& seams) {
  const auto free_now = seams.free_bytes(folder);
  if (!free_now || !free_before) return std::nullopt;
  core::SpaceCheck out;
  out.batch = batch;
  out.at_ms = core::time::now_ms();
  out.deleted_bytes = deleted_bytes;
  out.trashed_bytes = trashed_bytes;
  out.free_change = free_change(*free_now, *free_before);
  out.short_ = is_short(deleted_bytes, out.free_change);
  if (out.short_) out.snapshots = list_snapshots(seams);
  return out;
}

}  // namespace quorvel::desktop::space

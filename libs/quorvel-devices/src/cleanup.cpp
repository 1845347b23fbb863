// Judging the deletion of an Android emulator or its quick-boot snapshot.
#include "quorvel/devices/cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/checks.h"
#include "quorvel/devices/android.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::devices::cleanup {

namespace fs = std::filesystem;

using core::ReasonCode;
using safety::check_activity;
using safety::check_boundaries;
using safety::SafetyContext;
using safety::Verdict;

namespace {

// `path` without a trailing separator, so that its parents and name are its own.
fs::path without_trailing_separator(const fs::path& path) {
  // A path ending in a separator has an empty last name, and its `parent_path` only drops the
  // separator. Unless that is done first, "/a/x.avd/snapshots/default_boot/" would lead
  // `device_folder` to "snapshots" instead of "x.avd".
  return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

// The virtual device's folder the part belongs to; none for a snapshot path without two parents.
std::optional<fs::path> device_folder(const fs::path& path, EmulatorPart part) {
  const fs::path p = without_trailing_separator(path);
  if (part == EmulatorPart::Whole) return p;
  const fs::path snapshots = p.parent_path();
  // The root is its own parent, so the comparison catches paths that run out of levels:
  // "/default_boot" has "/" as its parent and "/" again above that, and gives none.
  if (snapshots.empty() || snapshots == p) return std::nullopt;
  const fs::path folder = snapshots.parent_path();
  if (folder.empty() || folder == snapshots) return std::nullopt;
  return folder;
}

bool is_device_folder(const fs::path& folder) {
  struct stat st {};
  // `stat` follows links, so a link to a folder passes here; the caller refuses a linked `path`
  // before it asks.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (folder.extension() != ".avd") return false;
  return ::stat((folder / "config.ini").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_arguments(const core::ProcessTable& table) {
  // One process with arguments is enough for the table to count as holding them.
  return std::any_of(table.processes().begin(), table.processes().end(),
                     [](const auto& entry) { return !entry.second.args.empty(); });
}

// The emulator running the device folder under any of its names, from the context's table when
// it holds argument vectors, else from a fresh snapshot of the user's processes.
std::optional<android::RunningEmulator> running_emulator(const SafetyContext& context, const fs::path& folder) {
  const core::ProcessTable& held = context.activity.table();
  std::map<std::string, android::RunningEmulator> emulators;
  if (has_arguments(held)) {
    emulators = android::running(held);
  } else {
    core::SnapshotOptions options;
    // The held table has no arguments at all, so the new snapshot asks for them explicitly.
    options.with_args = true;
    emulators = android::running(core::ProcessTable::snapshot(options));
  }
  auto found = android::running_in_folder(emulators, folder);
  if (!found) return std::nullopt;
  return found->second;
}

}  // namespace

EmulatorPart EmulatorPart::of(const fs::path& path) {
  // ".../x.avd/snapshots/default_boot" is a Snapshot. Whole is merely the fallback for every other
  // path, even ".../snapshots/other", and proves nothing about the folder; `is_device_folder`
  // decides that later.
  const std::vector<std::string> parts = core::path::components(path);
  const std::size_t n = parts.size();
  return n >= 2 && parts[n - 2] == "snapshots" && parts[n - 1] == "default_boot" ? Snapshot : Whole;
}

// Findings add up in one verdict. The first four checks after the boundaries return early because
// the later ones need a readable, real emulator folder; from there on each finding is added and
// the judging continues to the end.
core::Assessment assess_emulator_cleanup(const SafetyContext& context, const fs::path& path,
                                         const core::SizeReport* measurement) {
  const EmulatorPart part = EmulatorPart::of(path);
  Verdict verdict(path, core::OperationKind::clean_artifact);
  // Runs before the early returns, so that its findings are in every verdict.
  check_boundaries(context, verdict, path);

  const auto identity = core::fs_identity::identify(path);
  if (!identity) {
    verdict.unknown(ReasonCode::missing_evidence, "could not be read");
    return std::move(verdict).finish(context.now_ms);
  }
  // Must come before `is_device_folder`, whose `stat` would follow the link and accept the
  // emulator folder behind it.
  if (identity->kind == core::FileKind::Symlink) {
    verdict.block(ReasonCode::is_link, "is a link to another location");
    return std::move(verdict).finish(context.now_ms);
  }
  if (identity->kind != core::FileKind::Directory) {
    verdict.block(ReasonCode::unexpected_contents, "is not a folder");
    return std::move(verdict).finish(context.now_ms);
  }

  const std::optional<fs::path> folder = device_folder(path, part);
  if (!folder || !is_device_folder(*folder)) {
    verdict.block(ReasonCode::unsupported_artifact, "not an Android emulator's folder");
    return std::move(verdict).finish(context.now_ms);
  }
  // The whole device folder is looked up even when only the snapshot is to go, since a running
  // emulator blocks both. There is no return here, so the activity and measurement findings still
  // join the verdict.
  if (auto emulator = running_emulator(context, *folder)) {
    verdict.block(ReasonCode::active_process,
                  "the emulator is running (PID " + std::to_string(emulator->pid) + "); close it first");
  }
  check_activity(context, verdict, path, false);

  // A null measurement adds no finding. Each mounted volume adds a block of its own, while unread
  // parts leave the outcome unknown.
  if (measurement != nullptr) {
    for (const fs::path& mount : measurement->mount_points) {
      verdict.block(ReasonCode::contains_links, "a volume is mounted inside: " + core::text::display(mount));
    }
    if (measurement->issue_count > 0) {
      verdict.unknown(ReasonCode::incomplete_measurement, "parts of the folder could not be read");
    }
  }

  // One of the two reviews is added to every verdict that gets this far, so the user is told the
  // cost even when nothing else was found.
  if (part == EmulatorPart::Whole) {
    verdict.review(ReasonCode::valuable_files,
                   "the emulator, the apps on it and their data are deleted; Android Studio's Device Manager "
                   "makes a new one");
  } else {
    verdict.review(ReasonCode::costly_to_rebuild,
                   "the next start is a cold boot, about a minute; it is saved again when the emulator closes");
  }
  return std::move(verdict).finish(context.now_ms);
}

}  // namespace quorvel::devices::cleanup

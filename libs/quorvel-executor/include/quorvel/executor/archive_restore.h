#pragma once
// Putting archived conversations back: every archived file missing from the project's history
// folder is recreated there, files that exist stay as they are, and the archive, no longer
// needed, goes to the Trash. The restore is journalled as an operation of its own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "quorvel/core/state/store.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/outcome.h"

namespace quorvel::executor {

namespace archive {

// Test seam: called after a member's hidden sibling is written, before the destination is
// looked at again.
struct RestoreHooks {
  std::function<void(const std::string& member)> before_place;
};

// What a restore did: files put back, files found already there, and why it stopped when it
// stopped before the archive's end (what it put back until then stays).
struct Restored {
  std::uint64_t restored = 0;
  std::uint64_t present = 0;
  std::optional<std::string> error;
};

// Unpacks into `folder` (made with its parents) every member of the archive whose destination
// is free. Below `folder` nothing is followed through a link: a link where a folder of the
// member's path should be stops the restore, and a file or link at the destination counts as
// present and stays untouched. Each file is written to the hidden sibling
// ".<name>.quorvel-restore", made new, and renamed into place without replacing; a restore that
// stops removes the sibling it was writing.
Restored restore_missing(const std::filesystem::path& archive_path, const std::filesystem::path& folder,
                         const RestoreHooks& hooks = {});

}  // namespace archive

namespace run {

// Test seams of `restore_archive`; empty members read the real thing.
struct RestoreArchiveHooks {
  std::function<std::int64_t()> now_ms;
  archive::RestoreHooks restore;
};

// Restores the archive that the `archive_sessions` operation `archiving` left, journalled as a
// new `restore_archive` operation, and moves the archive into `trash_dir` afterwards. A refusal
// (or a journal that can't take the new operation) is a message, with nothing unpacked and
// nothing journalled; otherwise the restore's outcome.
archive::Said<ActionOutcome> restore_archive(core::Store& store, std::int64_t archiving,
                                             const std::filesystem::path& trash_dir,
                                             const RestoreArchiveHooks& hooks = {});

}  // namespace run

}  // namespace quorvel::executor

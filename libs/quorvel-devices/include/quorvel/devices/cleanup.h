#pragma once
// Judging the clean-up of an Android emulator: deleting the whole virtual device, or only its
// quick-boot snapshot. Neither is ever safe: both ask for the user's review at least, and both
// are blocked while the emulator runs.

#include <cstdint>
#include <filesystem>

#include "quorvel/core/model.h"
#include "quorvel/core/size.h"
#include "quorvel/safety/context.h"

namespace quorvel::devices::cleanup {

// Which part of an emulator a path names: `EmulatorPart::Whole` (the virtual device's ".avd"
// folder) or `EmulatorPart::Snapshot` (its quick-boot snapshot, "snapshots/default_boot").
class EmulatorPart {
 public:
  enum Kind : std::uint8_t { Whole, Snapshot };

  constexpr EmulatorPart(Kind kind) : kind_(kind) {}  // NOLINT: a part is its kind
  constexpr operator Kind() const { return kind_; }

  // `Snapshot` exactly when the path's last two components are "snapshots" and "default_boot".
  static EmulatorPart of(const std::filesystem::path& path);

 private:
  Kind kind_;
};

// The assessment of deleting the emulator part at `path` (`clean_artifact`, at the context's
// evidence time): the boundaries, the path's own kind, that it belongs to a virtual device,
// whether that emulator runs, live use, the measurement when one is given, and the closing
// review reason. Never fails: every problem becomes a reason. The running check uses the
// context's process table when it holds argument vectors, else a fresh snapshot.
core::Assessment assess_emulator_cleanup(const safety::SafetyContext& context, const std::filesystem::path& path,
                                         const core::SizeReport* measurement);

}  // namespace quorvel::devices::cleanup

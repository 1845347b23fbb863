#pragma once
// What an assessment judges against: the process table, the activity on it, and the safety
// context over both. Read-only once made, so any number of assessments may share one.

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/adapter_list.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/process.h"
#include "quorvel/core/protection.h"
#include "quorvel/core/scope.h"
#include "quorvel/devices/version_use.h"
#include "quorvel/safety/context.h"

namespace quorvel::executor::plan {

struct Judge {
  std::shared_ptr<const core::ProcessTable> table;
  adapters::activity::ActivityIndex activity;
  safety::SafetyContext context;

  // With `look_now`, every activity check also looks at the processes at the time it runs
  // (`ActivityIndex::signals_now`), the table serving only as a first look.
  Judge(std::shared_ptr<const core::ProcessTable> t, const adapters::Context& ctx, const adapters::AdapterList& adapters,
        const core::ScanScope& scope, const core::ProtectionList& protections,
        const std::vector<std::filesystem::path>& known_git_dirs, bool look_now = false)
      : table(std::move(t)),
        activity(adapters::activity::ActivityIndex::make(ctx, adapters, *table)),
        context(made(scope, protections, activity, look_now)
                    .with_known_git_dirs(known_git_dirs)
                    .with_unverified(adapters::unverified_agents(ctx, adapters))
                    .with_version_reading(devices::VersionUse::reader())) {}
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;

 private:
  static safety::SafetyContext made(const core::ScanScope& scope, const core::ProtectionList& protections,
                                    const adapters::activity::ActivityIndex& activity, bool look_now) {
    safety::SafetyContext context = safety::SafetyContext::make(scope, protections, activity);
    return look_now ? std::move(context).with_processes_looked_at_now() : std::move(context);
  }
};

// A process snapshot taken now, with the default options.
inline std::shared_ptr<const core::ProcessTable> snapshot_now() {
  return std::make_shared<const core::ProcessTable>(core::ProcessTable::snapshot(core::SnapshotOptions::defaults()));
}

}  // namespace quorvel::executor::plan

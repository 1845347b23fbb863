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

  Judge(std::shared_ptr<const core::ProcessTable> t, const adapters::Context& ctx, const adapters::AdapterList& adapters,
        const core::ScanScope& scope, const core::ProtectionList& protections,
        const std::vector<std::filesystem::path>& known_git_dirs)
      : table(std::move(t)),
        activity(adapters::activity::ActivityIndex::make(ctx, adapters, *table)),
        context(safety::SafetyContext::make(scope, protections, activity)
                    .with_known_git_dirs(known_git_dirs)
                    .with_unverified(adapters::unverified_agents(ctx, adapters))
                    .with_version_reading(devices::VersionUse::reader())) {}
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;
};

// A process snapshot taken now, with the default options.
inline std::shared_ptr<const core::ProcessTable> snapshot_now() {
  return std::make_shared<const core::ProcessTable>(core::ProcessTable::snapshot(core::SnapshotOptions::defaults()));
}

}  // namespace quorvel::executor::plan

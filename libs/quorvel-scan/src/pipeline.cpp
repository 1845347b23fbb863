// The scan pipeline: the seven stages in order, the issues, the size cache and the report.
#include "quorvel/scan/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/adapters/adapter_list.h"
#include "quorvel/adapters/activity.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/process.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/context.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/discover.h"
#include "quorvel/tools/inventory.h"
#include "quorvel/devices/version_use.h"
#include "quorvel/scan/jobs.h"
#include "quorvel/scan/sessions.h"
#include "quorvel/scan/stages.h"

namespace quorvel::scan {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool timing_on() { return std::getenv("QUORVEL_TIMING") != nullptr; }

std::int64_t nanos(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

void timing_line(const std::string& what, Clock::duration took) {
  if (!timing_on()) return;
  const std::string line = "timing: " + what + " " + devices::format_duration(nanos(took)) + "\n";
  std::fputs(line.c_str(), stderr);
}

void stage(const ScanObserver& observer, Stage s) {
  if (observer) observer(ScanEvent{ScanEvent::Stage{s}});
}

// Whether the value writes as JSON: a path or text that is not UTF-8 fails the whole report.
template <class T>
bool writes(const T& value) {
  core::JsonWriter w;
  write_json(w, value);
  return w.ok();
}

// Leaves out of `list` every entry that would not write, naming each in an issue.
template <class T, class PathOf>
void drop_unwritable(std::vector<T>& list, std::vector<std::string>& issues, PathOf path_of) {
  std::vector<T> kept;
  kept.reserve(list.size());
  for (T& entry : list) {
    if (writes(entry)) {
      kept.push_back(std::move(entry));
    } else {
      issues.push_back(not_utf8_issue(path_of(entry)));
    }
  }
  list = std::move(kept);
}

fs::path item_path(const ItemEntry& e) { return e.path; }

void add_total(Totals& totals, const std::vector<ItemEntry>& items) {
  for (const ItemEntry& item : items) {
    RiskTotal* total = nullptr;
    switch (item.assessment.risk) {
      case core::RiskClass::safe: total = &totals.safe; break;
      case core::RiskClass::review: total = &totals.review; break;
      case core::RiskClass::blocked: total = &totals.blocked; break;
      case core::RiskClass::unknown: total = &totals.unknown; break;
    }
    ++total->items;
    total->bytes += item.bytes;
  }
}

}  // namespace

core::Result<ScanOutput> run_scan_observed(const adapters::Context& context, const ScanOptions& options,
                                           const core::CancellationToken& token, const ScanObserver& observer) {
  // 1. Start instant and size cache.
  const auto started = Clock::now();
  core::SizeCache cache = options.size_cache ? core::SizeCache::load(*options.size_cache) : core::SizeCache();

  // 2-4. Agents and their sessions.
  const adapters::AdapterList adapters = adapters::default_adapters();
  std::vector<std::string> issues;
  stage(observer, Stage::Agents);
  const std::vector<DetectedAgent> detected = detect_agents(adapters, context);
  std::vector<core::Session> sessions = read_sessions(detected, context, token);
  if (auto ok = token.check(); !ok) return ok.error();

  // 5. Agent roots.
  const std::vector<fs::path> agent_roots = adapters::agent_roots(context, adapters);

  // 6. The scope. Discovery and the moved-project walk get each root as the scope resolved it,
  // so a root reached through a link is walked; the report keeps the roots as given.
  ScanOutput output;
  core::ScanScope& scope = output.scope;
  std::vector<fs::path> resolved_roots;
  for (const fs::path& root : options.roots) {
    auto added = scope.add_root(root);
    if (!added) {
      issues.push_back("cannot scan " + core::text::display(root) + ": " + added.error().message());
      continue;
    }
    if (std::find(resolved_roots.begin(), resolved_roots.end(), added->path) == resolved_roots.end()) {
      resolved_roots.push_back(added->path);
    }
  }
  if (options.include_agent_roots) {
    for (const fs::path& root : agent_roots) (void)scope.add_root(root);
  }
  std::vector<safety::FoundCache> dev_caches;
  if (options.include_dev_caches) {
    dev_caches = safety::cache::dev_caches(context.home);
    for (const safety::FoundCache& found : dev_caches) {
      if (!found.spec->version_kind) (void)scope.add_root(found.path);
    }
  }
  const std::vector<adapters::Leftover> leftovers = adapters::leftovers(context, adapters);
  for (const adapters::Leftover& leftover : leftovers) (void)scope.add_root(leftover.path);
  if (options.include_devices) {
    for (const devices::android::Avd& avd : devices::android::list(context.home)) {
      (void)scope.add_root(avd.folder);
    }
  }

  // 7. Repositories and worktrees.
  stage(observer, Stage::Repositories);
  std::vector<fs::path> discovery_roots = resolved_roots;
  discovery_roots.insert(discovery_roots.end(), agent_roots.begin(), agent_roots.end());
  auto discovery = core::git::discovery::discover(discovery_roots, scope, core::DiscoveryOptions::defaults(), token);
  if (!discovery) return discovery.error();
  for (const core::ScanIssue& issue : discovery->issues) {
    issues.push_back(core::text::display(issue.path) + ": " + issue.message);
  }

  // 8. Git states and attributions.
  stage(observer, Stage::GitStatus);
  std::vector<core::DiscoveredWorktree> worktrees = read_git_states(std::move(discovery->worktrees), token);
  if (auto ok = token.check(); !ok) return ok.error();
  adapters::attribute_worktrees(context, adapters, worktrees, sessions);

  // 9. Processes, activity and protections.
  stage(observer, Stage::Processes);
  core::SnapshotOptions snapshot_options;
  snapshot_options.with_args = true;
  const core::ProcessTable table = core::ProcessTable::snapshot(snapshot_options);
  const adapters::activity::ActivityIndex activity = adapters::activity::ActivityIndex::make(context, adapters, table);
  output.protections = adapters::protection_list(context, adapters);
  for (const fs::path& path : options.protected_paths) {
    (void)output.protections.add(path, core::Covers::inside_too, core::AddedBy::user, "protected by you");
  }
  for (const std::string& name : options.kept_names) {
    if (!output.protections.add_name(name, "kept by you")) {
      issues.push_back("not a folder name, ignored: " + core::text::quoted(name));
    }
  }

  // 10. Known git folders.
  std::vector<fs::path> known_git_dirs;
  for (const core::DiscoveredWorktree& w : worktrees) {
    if (w.worktree.link_state != core::LinkState::missing_directory) known_git_dirs.push_back(w.worktree.path);
  }
  std::vector<fs::path> repositories;
  for (const core::DiscoveredRepository& r : discovery->repositories) {
    known_git_dirs.push_back(r.repository.path);
    repositories.push_back(r.repository.path);
  }

  // 11. Toolchain versions and offered caches.
  std::shared_ptr<const devices::VersionUse> version_use;
  std::vector<safety::FoundCache> offered;
  const bool versioned = std::any_of(dev_caches.begin(), dev_caches.end(),
                                     [](const safety::FoundCache& f) { return f.spec->version_kind.has_value(); });
  if (versioned) {
    version_use = std::make_shared<const devices::VersionUse>(
        devices::VersionUse::read(context.home, known_git_dirs, core::time::now_ms()));
    if (auto issue = version_use->issue()) issues.push_back(*issue);
    offered = safety::cache::offered_caches(dev_caches, *version_use);
    for (const safety::FoundCache& found : offered) {
      if (found.spec->version_kind) (void)scope.add_root(found.path);
    }
  } else {
    offered = dev_caches;
  }

  // 12. The safety context.
  auto make_safety = [&]() {
    safety::SafetyContext made = safety::SafetyContext::make(scope, output.protections, activity)
                                     .with_known_git_dirs(known_git_dirs)
                                     .with_unverified(adapters::unverified_agents(context, adapters))
                                     .with_version_reading(devices::VersionUse::reader());
    // Without a record here the context reads one itself when an assessment first needs it.
    if (version_use) return std::move(made).with_version_use(version_use);
    return made;
  };
  const safety::SafetyContext safety = make_safety();

  // 13. Agent stores.
  stage(observer, Stage::Measuring);
  const std::vector<AgentStores> stores = list_stores(detected, context);
  const std::vector<std::uint64_t> store_sizes = measure_stores(stores, cache, token);
  if (auto ok = token.check(); !ok) return ok.error();

  // 14. The assessment jobs.
  stage(observer, Stage::Assessing);
  JobList jobs = build_jobs(worktrees, stores, offered);
  issues.insert(issues.end(), jobs.issues.begin(), jobs.issues.end());
  const JobShared shared{cache, token, worktrees, safety, context.home, timing_on(), &observer};
  const std::vector<JobResult> results = run_jobs(std::move(jobs.jobs), shared);
  if (auto ok = token.check(); !ok) return ok.error();
  ItemLists lists = split_results(results, leftovers);

  // 15. Leftovers, worktree rows, agent rows, running sessions and left-behind processes.
  std::vector<ItemEntry> leftover_list = leftover_items(leftovers, safety, cache, token);
  if (auto ok = token.check(); !ok) return ok.error();
  ScanReport& report = output.report;
  for (std::vector<ItemEntry>* list : {&lists.artifacts, &lists.scratch, &lists.caches, &leftover_list}) {
    drop_unwritable(*list, issues, item_path);
  }
  report.worktrees = worktree_entries(worktrees, safety, cache, token);
  report.agents = agent_summaries(detected, stores, store_sizes, sessions, lists.scratch);
  ProcessLists process_lists = processes(context, adapters, table, activity, safety,
                                         agent_worktree_folders(worktrees), options.orphans_seen, token);

  // 16. Totals, then the lists largest first.
  for (const AgentSummary& agent : report.agents) report.totals.agent_data_bytes += agent.total_bytes;
  for (const auto* list : {&lists.artifacts, &lists.scratch, &lists.caches, &leftover_list}) {
    add_total(report.totals, *list);
  }
  sort_by_bytes(lists.artifacts);
  sort_by_bytes(lists.scratch);
  sort_by_bytes(lists.caches);

  // 17. Devices.
  std::mutex measured_lock;
  std::vector<fs::path> measured;
  if (options.include_devices) {
    stage(observer, Stage::Devices);
    devices::Measure measure = [&](const fs::path& path) -> std::optional<std::uint64_t> {
      {
        std::lock_guard g(measured_lock);
        measured.push_back(path);
      }
      auto m = cache.measure(path, token, core::size::CloneAware::yes);
      if (!m) return std::nullopt;
      return freeable_bytes(m->report);
    };
    const devices::DiscoverInput input{context.home, repositories, options.roots, table,
                                               measure,      options.devices_file, core::time::now_ms()};
    devices::Discovery devices = devices::discover(input, token);
    issues.insert(issues.end(), devices.problems.begin(), devices.problems.end());
    report.devices = std::move(devices.report);
    const auto items_started = Clock::now();
    report.device_items = emulator_items(report.devices.devices, safety, cache, token);
    timing_line("devices emulator items", Clock::now() - items_started);
  }

  // 18. The last cancellation check.
  if (auto ok = token.check(); !ok) return ok.error();

  // 19. The size cache.
  if (options.size_cache) {
    std::vector<fs::path> keep;
    for (const auto* list : {&lists.artifacts, &lists.scratch, &lists.caches, &leftover_list, &report.device_items}) {
      for (const ItemEntry& item : *list) keep.push_back(item.path);
    }
    for (const WorktreeEntry& w : report.worktrees) {
      if (w.bytes) keep.push_back(w.path);
    }
    for (const AgentStores& agent : stores) {
      for (const adapters::StoreLocation& store : agent.stores) keep.push_back(store.path);
    }
    {
      std::lock_guard g(measured_lock);
      keep.insert(keep.end(), measured.begin(), measured.end());
    }
    if (!options.include_devices) {
      for (fs::path& path : cache.paths()) keep.push_back(std::move(path));
    }
    const auto save_started = Clock::now();
    auto saved = cache.save(*options.size_cache, keep);
    timing_line("size cache save", Clock::now() - save_started);
    if (!saved) issues.push_back("size cache not saved: " + saved.error().message());
  }

  // 20. Developer tools.
  if (options.full_tool_inventory) {
    auto inventory = tools::discover(repositories, options.include_dev_caches, report.devices, token);
    if (inventory) {
      report.tools = std::move(inventory->entries);
      issues.insert(issues.end(), inventory->notes.begin(), inventory->notes.end());
    } else {
      issues.push_back(inventory.error().message);
    }
  } else {
    auto upkeep = tools::git_only(repositories, token);
    if (upkeep) {
      report.tools = std::move(*upkeep);
    } else {
      issues.push_back(upkeep.error().message);
    }
  }

  // 21. Times.
  report.generated_at_ms = core::time::now_ms();
  report.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());

  // 22. Projects.
  std::vector<RunningFolder> running;
  for (const SessionSummary& s : process_lists.running_sessions) {
    if (s.session.cwd) running.emplace_back(s.session.agent, *s.session.cwd);
  }
  report.projects = group_projects(sessions, running, resolved_roots);

  // 23. The report, without the entries that would not write, and the output.
  report.schema_version = kReportSchemaVersion;
  report.roots = options.roots;
  report.artifacts = std::move(lists.artifacts);
  report.scratch = std::move(lists.scratch);
  report.caches = std::move(lists.caches);
  report.leftovers = std::move(leftover_list);
  report.running_sessions = std::move(process_lists.running_sessions);
  report.orphans = std::move(process_lists.orphans);
  for (AgentSummary& agent : report.agents) {
    drop_unwritable(agent.stores, issues, [](const StoreSummary& s) { return s.path; });
  }
  drop_unwritable(report.worktrees, issues, [](const WorktreeEntry& w) { return w.path; });
  drop_unwritable(report.tools, issues,
                  [](const tools::ToolEntry& t) { return t.path.value_or(fs::path(t.label)); });
  drop_unwritable(report.devices.devices, issues,
                  [](const devices::Device& d) { return d.path.value_or(fs::path(d.name)); });
  drop_unwritable(report.device_items, issues, item_path);
  drop_unwritable(report.running_sessions, issues,
                  [](const SessionSummary& s) { return s.session.cwd.value_or(fs::path()); });
  drop_unwritable(report.projects, issues, [](const ProjectSessions& p) { return p.folder; });
  drop_unwritable(report.orphans, issues,
                  [](const ProcessEntry& p) { return p.candidate.cwd.value_or(p.candidate.executable.value_or(fs::path())); });
  report.issues = std::move(issues);

  output.worktrees = std::move(worktrees);
  output.known_git_dirs = safety.known_git_dirs;
  return output;
}

}  // namespace quorvel::scan

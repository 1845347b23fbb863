// The scan pipeline: the seven stages in order, the issues, the size cache and the report.
#include "json_writes.h"
#include "known_path.h"
#include "quorvel/scan/pipeline.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel/adapters/adapter_list.h"
#include "quorvel/adapters/activity.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/process.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/context.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/discover.h"
#include "quorvel/tools/docker.h"
#include "quorvel/tools/inventory.h"
#include "quorvel/devices/version_use.h"
#include "quorvel/scan/jobs.h"
#include "quorvel/scan/report_rows.h"
#include "quorvel/scan/sessions.h"
#include "quorvel/scan/stages.h"

namespace quorvel::scan {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool timing_on() { return std::getenv("QUORVEL_TIMING") != nullptr; }

using detail::nanos;

void timing_line(const std::string& what, Clock::duration took) {
  if (!timing_on()) return;
  const std::string line = "timing: " + what + " " + devices::format_duration(nanos(took)) + "\n";
  std::fputs(line.c_str(), stderr);
}

void stage(const ScanObserver& observer, Stage s) {
  if (observer) observer(ScanEvent{ScanEvent::Stage{s}});
}

using detail::writes;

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

// The issues in their order, each text once: a folder whose name is not UTF-8 is named by every
// entry left out below it.
std::vector<std::string> each_once(std::vector<std::string> issues) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (std::string& issue : issues) {
    if (seen.insert(issue).second) kept.push_back(std::move(issue));
  }
  return kept;
}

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

// One scan's state: what each stage found, kept for the stages after it and for the report.
// Run once; the context, options, token and observer are borrowed and outlive it. The process
// table, activity index and safety context are made mid-run and borrow from the state before
// them, so none of it moves while the run lasts.
class ScanRun {
 public:
  ScanRun(const adapters::Context& context, const ScanOptions& options, const core::CancellationToken& token,
          const ScanObserver& observer)
      : context_(context),
        options_(options),
        token_(token),
        observer_(observer),
        started_(Clock::now()),
        cache_(options.size_cache ? core::SizeCache::load(*options.size_cache) : core::SizeCache()),
        git_kept_(options.git_state_cache ? core::git::StateCache::load(*options.git_state_cache)
                                          : core::git::StateCache()),
        adapters_(adapters::default_adapters()) {}

  // The stages in order, then the report. Fails with the cancelled error at a check of the
  // token, and with the error of repository discovery.
  core::Result<ScanOutput> run() {
    TRY(find_agents());
    build_scope();
    TRY(discover_repositories());
    start_worktree_states();
    read_processes();
    collect_known_git_dirs();
    offer_caches();
    make_safety_context();
    TRY(measure_agent_stores());
    TRY(assess_items());
    TRY(assess_leftovers());
    fill_rows();
    add_totals();
    if (options_.include_devices) find_devices();
    // The tool checks stop early when cancelled and leave their list short, so they come before
    // the last check: a scan cut short there is cancelled, never a report missing its tools.
    std::vector<std::string> tool_issues = list_tools();
    TRY(token_.check());  // the last check: a cancelled scan saves nothing
    if (options_.size_cache && options_.save_size_cache) save_size_cache();
    if (options_.git_state_cache && options_.save_size_cache) save_git_states();
    issues_.insert(issues_.end(), tool_issues.begin(), tool_issues.end());
    stamp_times();
    list_projects();
    return finish();
  }

 private:
  core::ScanScope& scope() { return output_.scope; }
  ScanReport& report() { return output_.report; }

  // The agents found, their sessions and the folders where they keep worktrees and scratch
  // folders. Fails when cancelled.
  core::Result<void> find_agents() {
    stage(observer_, Stage::Agents);
    detected_ = detect_agents(adapters_, context_);
    sessions_ = read_sessions(detected_, context_, token_, &issues_);
    TRY(token_.check());
    agent_roots_ = adapters::agent_roots(context_, adapters_);
    return {};
  }

  // The scope: the roots as given, then, as the options ask, the agents' roots, the developer
  // caches and the emulators' folders, and always what removed agents left behind.
  void build_scope() {
    add_given_roots();
    if (options_.include_agent_roots) {
      for (const fs::path& root : agent_roots_) (void)scope().add_root(root);
    }
    if (options_.include_dev_caches) add_dev_caches();
    leftovers_ = adapters::leftovers(context_, adapters_);
    for (const adapters::Leftover& leftover : leftovers_) (void)scope().add_root(leftover.path);
    if (options_.include_devices) {
      for (const devices::android::Avd& avd : devices::android::list(context_.home)) {
        (void)scope().add_root(avd.folder);
      }
    }
  }

  // Adds the roots the user gave; one that can't be added becomes an issue. Discovery and the
  // moved-project walk get each root as the scope resolved it, so a root reached through a link
  // is walked; the report keeps the roots as given. A root whose path holds a name that is not
  // UTF-8 is left out, named in an issue.
  void add_given_roots() {
    for (const fs::path& root : options_.roots) {
      // Nothing below a name that is not UTF-8 could be written into the report: not walked.
      if (const auto bad = outermost_bad_name(root)) {
        issues_.push_back(unreadable_name_issue(*bad));
        output_.unread_roots.push_back(root);
        continue;
      }
      auto added = scope().add_root(root);
      if (!added) {
        issues_.push_back("cannot scan " + core::text::display(root) + ": " + added.error().message());
        continue;
      }
      if (std::find(resolved_roots_.begin(), resolved_roots_.end(), added->path) == resolved_roots_.end()) {
        resolved_roots_.push_back(added->path);
      }
    }
  }

  // Finds the developer caches in the home folder; those of a toolchain version join the scope
  // only once the versions in use say they are offered.
  void add_dev_caches() {
    dev_caches_ = safety::cache::dev_caches(context_.home);
    for (const safety::FoundCache& found : dev_caches_) {
      if (!found.spec->version_kind) (void)scope().add_root(found.path);
    }
  }

  // The repositories and worktrees under the resolved roots and the agents' roots; discovery's
  // issues join the report's. Fails with discovery's error.
  core::Result<void> discover_repositories() {
    stage(observer_, Stage::Repositories);
    std::vector<fs::path> roots = resolved_roots_;
    roots.insert(roots.end(), agent_roots_.begin(), agent_roots_.end());
    // Each repository's worktrees start being read as soon as discovery has read it.
    git_reads_ = std::make_unique<GitStatusReads>(token_, options_.git_state_cache ? &git_kept_ : nullptr);
    core::git::discovery::DiscoveryFeed feed;
    if (options_.git_state_cache || options_.keep_git_statuses) {
      feed.settings = [this](const std::optional<core::git::config_files::Outside>& outside) {
        if (options_.git_state_cache) git_kept_.use_settings(outside);
        if (options_.keep_git_statuses) {
          git_reads_->use_settings(outside);
          std::lock_guard g(statuses_lock_);
          output_.git_outside = outside;
        }
      };
    }
    feed.repository = [this](const core::DiscoveredRepository& repository,
                             const std::vector<core::DiscoveredWorktree>& worktrees) {
      git_reads_->add(repository, worktrees);
    };
    core::Discovery found =
        TRY(core::git::discovery::discover(roots, scope(), core::DiscoveryOptions::defaults(), token_, &feed));
    for (const core::ScanIssue& issue : found.issues) {
      issues_.push_back(core::text::display(issue.path) + ": " + issue.message);
    }
    worktrees_ = std::move(found.worktrees);
    for (const core::DiscoveredRepository& r : found.repositories) repositories_.push_back(r.repository.path);
    discovered_repositories_ = std::move(found.repositories);
    return {};
  }

  // Reads the git state of every worktree discovery did not hand on while it ran, with Docker
  // looked at beside it when the inventory will want it, then tells which agent made which
  // worktree. The states are taken while the
  // items are assessed: a worktree's build folders are assessed as soon as its state is read.
  void start_worktree_states() {
    stage(observer_, Stage::GitStatus);
    if (options_.full_tool_inventory && options_.include_dev_caches) look_at_docker();
    git_issues_at_ = issues_.size();
    git_reads_->close(worktrees_, discovered_repositories_);
    adapters::attribute_worktrees(context_, adapters_, worktrees_, sessions_);
  }

  // Starts Docker's look on a thread of its own; the inventory waits for it. Without a thread the
  // inventory looks itself.
  void look_at_docker() {
    try {
      docker_look_ = std::jthread([this] { docker_ = tools::docker::discover(token_, core::time::now_ms()); });
    } catch (const std::system_error&) {
    }
  }

  // One snapshot of the processes with their arguments, the activity on it, and the protections.
  void read_processes() {
    stage(observer_, Stage::Processes);
    core::SnapshotOptions snapshot_options;
    snapshot_options.with_args = true;
    table_.emplace(core::ProcessTable::snapshot(snapshot_options));
    activity_.emplace(adapters::activity::ActivityIndex::make(context_, adapters_, *table_));
    read_protections();
  }

  // The adapters' protections, then the user's protected paths and kept names; each that can't
  // be used becomes an issue.
  void read_protections() {
    output_.protections = adapters::protection_list(context_, adapters_);
    for (std::string& refused : adapters::protection_issues(context_, adapters_)) issues_.push_back(std::move(refused));
    for (const fs::path& path : options_.protected_paths) {
      (void)output_.protections.add(path, core::Covers::inside_too, core::AddedBy::user, "protected by you");
    }
    for (const std::string& name : options_.kept_names) (void)output_.protections.add_name(name, "kept by you");
    for (std::string& unused : unusable_protections(options_)) issues_.push_back(std::move(unused));
  }

  // The git folders the safety checks know: every worktree whose folder is there, then every
  // repository.
  void collect_known_git_dirs() {
    for (const core::DiscoveredWorktree& w : worktrees_) {
      if (w.worktree.link_state != core::LinkState::missing_directory) known_git_dirs_.push_back(w.worktree.path);
    }
    known_git_dirs_.insert(known_git_dirs_.end(), repositories_.begin(), repositories_.end());
  }

  // The developer caches offered for assessment. With a cache of a toolchain version among them,
  // the versions the projects use are read once here (an issue when that reading has one) and
  // decide which of those caches are offered and join the scope.
  void offer_caches() {
    const bool versioned = std::any_of(dev_caches_.begin(), dev_caches_.end(),
                                       [](const safety::FoundCache& f) { return f.spec->version_kind.has_value(); });
    if (!versioned) {
      offered_ = dev_caches_;
      return;
    }
    version_use_ = std::make_shared<const devices::VersionUse>(
        devices::VersionUse::read(context_.home, known_git_dirs_, core::time::now_ms()));
    if (auto issue = version_use_->issue()) issues_.push_back(*issue);
    offered_ = safety::cache::offered_caches(dev_caches_, *version_use_);
    for (const safety::FoundCache& found : offered_) {
      if (found.spec->version_kind) (void)scope().add_root(found.path);
    }
  }

  // The safety context every assessment of this scan shares.
  void make_safety_context() {
    safety::SafetyContext made = safety::SafetyContext::make(scope(), output_.protections, *activity_)
                                     .with_known_git_dirs(known_git_dirs_)
                                     .with_unverified(adapters::unverified_agents(context_, adapters_))
                                     .with_version_reading(devices::VersionUse::reader());
    // Without a record here the context reads one itself when an assessment first needs it.
    if (version_use_) {
      safety_.emplace(std::move(made).with_version_use(version_use_));
    } else {
      safety_.emplace(std::move(made));
    }
  }

  // The detected agents' stores and their sizes. Fails when cancelled.
  core::Result<void> measure_agent_stores() {
    stage(observer_, Stage::Measuring);
    stores_ = list_stores(detected_, context_);
    store_sizes_ = measure_stores(stores_, cache_, token_);
    TRY(token_.check());
    return {};
  }

  // The build outputs, scratch folders and caches, measured and assessed on the workers as the
  // worktrees' git states arrive, each state put in place as it comes, split into the report's
  // three lists. Fails when cancelled.
  core::Result<void> assess_items() {
    stage(observer_, Stage::Assessing);
    JobList others = other_jobs(stores_, offered_, context_.uid);
    const std::size_t n = worktrees_.size();
    std::vector<std::optional<std::string>> failures(n);
    std::vector<std::vector<std::string>> candidate_issues(n);
    const CandidateFeed feed = [&]() -> std::optional<std::pair<std::size_t, std::vector<std::string>>> {
      auto ended = git_reads_->next();
      if (!ended) return std::nullopt;
      auto& [i, read] = *ended;
      // In place before any of its jobs starts: the build folders' checks ask the state which
      // candidates git's answers cover. No job reads another worktree's state.
      if (options_.keep_git_statuses && read.print_before && read.notes.status) {
        std::lock_guard g(statuses_lock_);
        output_.git_statuses[worktrees_[i].worktree.path] =
            core::git::StatusSeen{*read.notes.status, *read.print_before, read.asked_at_ns};
      }
      take_git_read(worktrees_[i], std::move(read), &git_answers_, failures[i]);
      WorktreeCandidates candidates = worktree_candidates(worktrees_[i]);
      candidate_issues[i] = std::move(candidates.issues);
      return std::pair{i, std::move(candidates.paths)};
    };
    const JobShared shared{cache_, token_, worktrees_, *safety_, context_.home, timing_on(), &observer_, &git_answers_};
    const std::vector<JobResult> results = run_fed_jobs(feed, n, std::move(others.jobs), shared);
    git_reads_.reset();
    // Each issue where the stages in turn would have put it: git's after discovery's, the
    // candidates' and stores' after everything before the assessments.
    std::vector<std::string> git_issues = git_failure_issues(worktrees_, failures, token_);
    issues_.insert(issues_.begin() + static_cast<std::ptrdiff_t>(git_issues_at_), git_issues.begin(), git_issues.end());
    for (std::vector<std::string>& own : candidate_issues) std::move(own.begin(), own.end(), std::back_inserter(issues_));
    std::move(others.issues.begin(), others.issues.end(), std::back_inserter(issues_));
    TRY(token_.check());
    lists_ = split_results(results, leftovers_);
    return {};
  }

  // What removed agents left behind, measured and assessed. Fails when cancelled.
  core::Result<void> assess_leftovers() {
    leftover_list_ = leftover_items(leftovers_, *safety_, cache_, token_);
    TRY(token_.check());
    return {};
  }

  // The item lists without the entries that would not write, then the worktree and agent rows,
  // the running sessions and the processes agents left behind.
  void fill_rows() {
    for (std::vector<ItemEntry>* list : {&lists_.artifacts, &lists_.scratch, &lists_.caches, &leftover_list_}) {
      drop_unwritable(*list, issues_, item_path);
    }
    report().worktrees = worktree_entries(worktrees_, *safety_, cache_, token_);
    report().agents = agent_summaries(detected_, stores_, store_sizes_, sessions_, lists_.scratch);
    process_lists_ = processes(context_, adapters_, *table_, *activity_, *safety_, agent_worktree_folders(worktrees_),
                               options_.orphans_seen, token_);
  }

  // The totals by risk and of agent data, then the three item lists largest first.
  void add_totals() {
    for (const AgentSummary& agent : report().agents) report().totals.agent_data_bytes += agent.total_bytes;
    for (const auto* list : {&lists_.artifacts, &lists_.scratch, &lists_.caches, &leftover_list_}) {
      add_total(report().totals, *list);
    }
    sort_by_bytes(lists_.artifacts);
    sort_by_bytes(lists_.scratch);
    sort_by_bytes(lists_.caches);
  }

  // The devices, their problems as issues, and the emulators' folders as items.
  void find_devices() {
    stage(observer_, Stage::Devices);
    const devices::DiscoverInput input{context_.home, repositories_,         options_.roots,      *table_,
                                       cached_measure(), options_.devices_file, core::time::now_ms()};
    devices::Discovery found = devices::discover(input, token_);
    issues_.insert(issues_.end(), found.problems.begin(), found.problems.end());
    report().devices = std::move(found.report);
    const auto items_started = Clock::now();
    report().device_items = emulator_items(report().devices.devices, *safety_, cache_, token_);
    timing_line("devices emulator items", Clock::now() - items_started);
  }

  // How device discovery and git upkeep measure a folder: through the size cache, as the items
  // are, noting every path measured (from any thread) so the cache keeps them and a later scan
  // looks at a repository's `.git` folder by folder rather than walking all of it again.
  devices::Measure cached_measure() {
    return [this](const fs::path& path) -> std::optional<std::uint64_t> {
      {
        std::lock_guard g(measured_lock_);
        measured_.push_back(path);
      }
      auto m = cache_.measure(path, token_, core::size::CloneAware::yes);
      if (!m) return std::nullopt;
      return freeable_bytes(m->report);
    };
  }

  // Saves the size cache with the paths this scan still shows; an issue when it can't be saved.
  void save_size_cache() {
    const std::vector<fs::path> keep = paths_to_keep();
    const auto save_started = Clock::now();
    auto saved = cache_.save(*options_.size_cache, keep);
    timing_line("size cache save", Clock::now() - save_started);
    if (!saved) issues_.push_back("size cache not saved: " + saved.error().message());
  }

  // Saves what git said of the worktrees; an issue when it can't be saved.
  void save_git_states() {
    auto saved = git_kept_.save(*options_.git_state_cache);
    if (!saved) issues_.push_back("git state cache not saved: " + saved.error().message());
  }

  // Every path the report measured: items, worktrees with a size, agent stores and what device
  // discovery measured; without devices in the scan, every device path the cache held too.
  std::vector<fs::path> paths_to_keep() {
    std::vector<fs::path> keep;
    for (const auto* list :
         {&lists_.artifacts, &lists_.scratch, &lists_.caches, &leftover_list_, &report().device_items}) {
      for (const ItemEntry& item : *list) keep.push_back(item.path);
    }
    for (const WorktreeEntry& w : report().worktrees) {
      if (w.bytes) keep.push_back(w.path);
    }
    for (const AgentStores& agent : stores_) {
      for (const adapters::StoreLocation& store : agent.stores) keep.push_back(store.path);
    }
    {
      std::lock_guard g(measured_lock_);
      keep.insert(keep.end(), measured_.begin(), measured_.end());
    }
    if (!options_.include_devices) {
      for (fs::path& path : cache_.paths()) keep.push_back(std::move(path));
    }
    return keep;
  }

  // The developer tools: the whole inventory when asked, else git's upkeep alone. Returns the
  // issues of the checks and what failed, which follow the size cache's in the report.
  std::vector<std::string> list_tools() {
    if (options_.full_tool_inventory) {
      if (docker_look_.joinable()) docker_look_.join();
      auto inventory = tools::discover(repositories_, options_.include_dev_caches, report().devices, token_,
                                       std::move(docker_), cached_measure());
      if (!inventory) return {inventory.error().message};
      report().tools = std::move(inventory->entries);
      return std::move(inventory->notes);
    }
    auto upkeep = tools::git_only(repositories_, token_, cached_measure());
    if (!upkeep) return {upkeep.error().message};
    report().tools = std::move(*upkeep);
    return {};
  }

  // When the report was made and how long the scan took.
  void stamp_times() {
    report().generated_at_ms = core::time::now_ms();
    report().duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
  }

  // The sessions grouped by project, the folders of running sessions included.
  void list_projects() {
    std::vector<RunningFolder> running;
    for (const SessionSummary& s : process_lists_.running_sessions) {
      if (s.session.cwd) running.emplace_back(s.session.agent, *s.session.cwd);
    }
    report().projects = group_projects(sessions_, running, resolved_roots_);
  }

  // The report, without the entries that would not write, and what later clean-ups need.
  ScanOutput finish() {
    report().schema_version = kReportSchemaVersion;
    for (const fs::path& root : options_.roots) {
      if (std::find(output_.unread_roots.begin(), output_.unread_roots.end(), root) == output_.unread_roots.end()) {
        report().roots.push_back(root);
      }
    }
    report().artifacts = std::move(lists_.artifacts);
    report().scratch = std::move(lists_.scratch);
    report().caches = std::move(lists_.caches);
    report().leftovers = std::move(leftover_list_);
    report().running_sessions = std::move(process_lists_.running_sessions);
    report().orphans = std::move(process_lists_.orphans);
    drop_unwritable_rows();
    report().issues = each_once(std::move(issues_));
    output_.worktrees = std::move(worktrees_);
    output_.known_git_dirs = safety_->known_git_dirs;
    return std::move(output_);
  }

  // Leaves out of the report's rows each one that would not write, naming it in an issue.
  void drop_unwritable_rows() {
    ScanReport& r = report();
    for (AgentSummary& agent : r.agents) {
      drop_unwritable(agent.stores, issues_, [](const StoreSummary& s) { return s.path; });
    }
    leave_out_unwritable(r.worktrees, issues_);
    drop_unwritable(r.tools, issues_, [](const tools::ToolEntry& t) { return t.path.value_or(fs::path(t.label)); });
    drop_unwritable(r.devices.devices, issues_,
                    [](const devices::Device& d) { return d.path.value_or(fs::path(d.name)); });
    drop_unwritable(r.device_items, issues_, item_path);
    drop_unwritable(r.running_sessions, issues_,
                    [](const SessionSummary& s) { return s.session.cwd.value_or(fs::path()); });
    drop_unwritable(r.projects, issues_, [](const ProjectSessions& p) { return p.folder; });
    drop_unwritable(r.orphans, issues_, [](const ProcessEntry& p) {
      return p.candidate.cwd.value_or(p.candidate.executable.value_or(fs::path()));
    });
  }

  const adapters::Context& context_;
  const ScanOptions& options_;
  const core::CancellationToken& token_;
  const ScanObserver& observer_;
  const Clock::time_point started_;
  core::exec::ProgramCache programs_;  // each program looked up once while the scan runs
  core::SizeCache cache_;
  core::git::StateCache git_kept_;  // what git said of the worktrees at earlier scans
  const adapters::AdapterList adapters_;
  std::vector<std::string> issues_;
  safety::artifact::GitAnswers git_answers_;  // git's word on the build folders, the statuses first

  std::vector<DetectedAgent> detected_;
  std::vector<core::Session> sessions_;
  std::vector<fs::path> agent_roots_;
  ScanOutput output_;  // its scope and protections grow along the run
  std::vector<fs::path> resolved_roots_;
  std::vector<safety::FoundCache> dev_caches_;
  std::vector<adapters::Leftover> leftovers_;
  std::vector<core::DiscoveredWorktree> worktrees_;
  std::vector<fs::path> repositories_;
  std::vector<core::DiscoveredRepository> discovered_repositories_;  // what discovery read of them
  std::optional<core::ProcessTable> table_;
  std::optional<adapters::activity::ActivityIndex> activity_;
  std::vector<fs::path> known_git_dirs_;
  std::shared_ptr<const devices::VersionUse> version_use_;
  std::vector<safety::FoundCache> offered_;
  std::optional<safety::SafetyContext> safety_;
  std::vector<AgentStores> stores_;
  std::vector<std::uint64_t> store_sizes_;
  ItemLists lists_;
  std::vector<ItemEntry> leftover_list_;
  ProcessLists process_lists_;
  std::mutex measured_lock_;
  std::vector<fs::path> measured_;  // what device discovery measured, under `measured_lock_`
  std::size_t git_issues_at_ = 0;  // where the worktrees' git failures go among the issues
  std::unique_ptr<GitStatusReads> git_reads_;  // from discovery to the assessments
  std::mutex statuses_lock_;  // over `output_.git_statuses` and `output_.git_outside`
  std::optional<tools::docker::DockerOutcome> docker_;  // set by `docker_look_`
  std::jthread docker_look_;  // last, so a scan that ends early waits for it before the rest goes
};

}  // namespace

core::Result<ScanOutput> run_scan_observed(const adapters::Context& context, const ScanOptions& options,
                                           const core::CancellationToken& token, const ScanObserver& observer) {
  return ScanRun(context, options, token, observer).run();
}

}  // namespace quorvel::scan

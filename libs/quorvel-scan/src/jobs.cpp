// The assessment jobs of a scan and the item lists they fill.
#include "known_path.h"
#include "quorvel/scan/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>

#include "quorvel/core/fd.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/artifact.h"
#include "quorvel/devices/cleanup.h"
#include "quorvel/devices/discover.h"
#include "quorvel/safety/leftover.h"
#include "quorvel/safety/scratch_store.h"
#include "quorvel/safety/store.h"

namespace quorvel::scan {

namespace fs = std::filesystem;
namespace par = core::par;
using Clock = std::chrono::steady_clock;

namespace {

using detail::nanos;

// One walk of a folder. `findings` means something only while `report` is set: after a failed
// measurement it is merely empty, which is why callers hand it on only together with a report.
struct Measurement {
  std::optional<core::SizeReport> report;
  core::size::RepositoryFindings findings;  // what the walk noted for the repository search
};

// Measures clone-aware because `freeable_bytes` subtracts the clone-shared bytes. A failure is not
// passed on: the empty result lets the item still be assessed and listed, just without a size.
Measurement measure(core::SizeCache& cache, const fs::path& path, const core::CancellationToken& token) {
  auto measured = cache.measure(path, token, core::size::CloneAware::yes);
  if (!measured) return {};
  return {std::move(measured->report), std::move(measured->findings)};
}

// Fills the size fields every item shares from its measurement.
void fill_size(ItemEntry& entry, const Measurement& m) {
  // Without a report the size fields keep their initial values; the item itself is not dropped.
  if (!m.report) return;
  entry.bytes = freeable_bytes(*m.report);
  entry.last_modified_ms = m.report->newest_change_ms;
  entry.last_ctime_ms = m.report->newest_ctime_ms;
}

// Points into `m`, so it must not outlive it; null tells the assessment that measuring failed.
const core::SizeReport* report_of(const Measurement& m) { return m.report ? &*m.report : nullptr; }

// The names of the folders directly in the open folder `dir_fd` (a link never is one), in
// listing order; what can't be listed gives nothing more.
std::vector<std::string> folder_names(int dir_fd) {
  std::vector<std::string> out;
  // `fdopendir` takes over the descriptor it is given and `closedir` closes it, so a duplicate is
  // handed over and the caller's `dir_fd` stays open. Both share one read position: listing the
  // same `dir_fd` a second time would go on where the first listing ended.
  core::Fd own(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  DIR* dir = own ? ::fdopendir(own.get()) : nullptr;
  if (dir == nullptr) return out;
  // The stream owns the duplicate from here on. Released any earlier, it would leak when
  // `fdopendir` fails; not released, it would be closed twice.
  own.release();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems don't give the type in the listing, so it is looked up, without following
    // a link, to keep links to folders out here too. An entry that can't be looked up counts as no
    // folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

// Claude Code's items: the UUID-named folders inside the "-"-named project folders, each project
// opened from the store's descriptor through no link.
std::vector<fs::path> claude_items(int store_fd, const fs::path& base) {
  std::vector<fs::path> items;
  for (const std::string& project : folder_names(store_fd)) {
    if (project.front() != '-') continue;
    // Opened relative to the store's descriptor and with O_NOFOLLOW, so a project folder swapped
    // for a link since the listing is skipped instead of followed out of the store.
    const core::Fd fd(::openat(store_fd, project.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;
    for (const std::string& inner : folder_names(fd.get())) {
      if (is_uuid(inner)) items.push_back(base / project / inner);
    }
  }
  return items;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// The lambda's explicit reference return type matters: without it the path would be returned by
// value and the caller would get a reference to a temporary. The reference is valid as long as the
// job is.
const fs::path& Job::path() const {
  return std::visit([](const auto& job) -> const fs::path& { return job.path; }, value);
}

// Each subtraction stops at 0, since the unsigned values would otherwise wrap to a huge size. 100
// allocated, 30 externally linked and 20 clone-shared give 50; 100, 80 and 40 give 0.
std::uint64_t freeable_bytes(const core::SizeReport& report) {
  auto floored = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  return floored(floored(report.allocated_bytes, report.externally_linked_bytes), report.clone_shared_bytes);
}

// Compares whole components, so "/a/bc" is not under "/a/b", while "/a/b" itself is. The length
// check must come first: `std::equal` reads as many components from `p` as `b` has.
bool at_or_under(const fs::path& path, const fs::path& base) {
  const std::vector<std::string> p = core::path::components(path);
  const std::vector<std::string> b = core::path::components(base);
  return p.size() >= b.size() && std::equal(b.begin(), b.end(), p.begin());
}

// Grows the path one component at a time and stops at the first that is not valid UTF-8, so the
// result ends in the offending name: for "/w/<bad>/target" it is "/w/<bad>".
std::optional<fs::path> outermost_bad_name(const fs::path& path) {
  fs::path prefix;
  for (const fs::path& part : path) {
    prefix /= part;
    if (!core::text::is_valid_utf8(part.native())) return prefix;
  }
  return std::nullopt;
}

std::string unreadable_name_issue(const fs::path& folder) {
  return core::text::display(folder) + " can't be read: its name is not valid UTF-8";
}

std::string not_utf8_issue(const fs::path& path) {
  return unreadable_name_issue(outermost_bad_name(path).value_or(path));
}

// A path that can't be resolved, for instance because it does not exist, comes back as given, so
// callers can't tell from the result whether links were resolved.
fs::path canonical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

// Checks the 8-4-4-4-12 grouping of hex digits, in either case, by cutting the name at each dash.
// Version and variant digits are not looked at.
bool is_uuid(std::string_view name) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t group = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = name.find('-', start);
    const std::string_view part = name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    // The group count is tested first, so a sixth part ends the check before `kGroups` is read
    // past its end.
    if (group >= 5 || part.size() != kGroups[group]) return false;
    if (!std::all_of(part.begin(), part.end(), is_hex)) return false;
    ++group;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // Too few groups, such as 8-4-4-4, pass every check in the loop and are turned down here.
  return group == 5;
}

// Makes "target/" and "target" the same text, which `build_jobs` relies on when it compares
// folders as strings. A text of slashes alone becomes empty.
std::string trim_trailing_slash(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

ScratchListing scratch_items(const adapters::StoreLocation& store, std::uint32_t uid) {
  ScratchListing listing;
  const safety::store::ScratchStore opened = safety::store::open_scratch_store(store.path, uid);
  // Anything but an opened folder gives no items; an issue is added only when the state has a
  // refusal text, so some states pass silently.
  if (opened.state != safety::store::ScratchStore::State::folder) {
    if (const std::string why = safety::store::refusal_text(opened); !why.empty()) {
      listing.issue = core::text::display(store.path) + ": the scratch store " + why + "; nothing in it is listed";
    }
    return listing;
  }
  // Links above the store are the system's own (a temporary folder behind one): resolved. The
  // store's own name never is.
  const fs::path base = scan::canonical(store.path.parent_path()) / store.path.filename();
  // Claude Code's items lie two levels down, in its project folders; for the other agents each
  // folder directly in the store is one item. Both list through the descriptor opened above rather
  // than opening the path again.
  if (store.agent.kind() == core::AgentKind::Kind::claude_code) {
    listing.items = claude_items(opened.fd.get(), base);
  } else {
    for (const std::string& name : folder_names(opened.fd.get())) listing.items.push_back(base / name);
  }
  return listing;
}

WorktreeCandidates worktree_candidates(const core::DiscoveredWorktree& worktree) {
  WorktreeCandidates out;
  for (const fs::path& candidate : safety::artifact::artifact_candidates(worktree)) {
    if (!core::text::is_valid_utf8(candidate.native())) {
      // Its lossy text would name another folder than the one git listed.
      out.issues.push_back(not_utf8_issue(candidate));
      continue;
    }
    out.paths.emplace_back(trim_trailing_slash(core::text::lossy(candidate.native())));
  }
  return out;
}

// Puts the artifact jobs first, then the scratch and cache jobs. The index stored in each artifact
// job refers to `worktrees`, so `JobShared::worktrees` must hold the same list in the same order
// when the jobs run.
JobList build_jobs(const std::vector<core::DiscoveredWorktree>& worktrees, const std::vector<AgentStores>& stores,
                   const std::vector<safety::FoundCache>& offered, std::uint32_t uid) {
  JobList list;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    WorktreeCandidates candidates = worktree_candidates(worktrees[i]);
    std::move(candidates.issues.begin(), candidates.issues.end(), std::back_inserter(list.issues));
    for (std::string& text : candidates.paths) {
      // One set serves all worktrees: a folder named by worktrees 0 and 2 becomes a single job,
      // for worktree 0. `run_fed_jobs` keeps the same rule when the worktrees arrive out of order.
      if (!seen.insert(text).second) continue;
      list.jobs.push_back(Job{Job::Artifact{fs::path(std::move(text)), i}});
    }
  }
  JobList others = other_jobs(stores, offered, uid);
  std::move(others.jobs.begin(), others.jobs.end(), std::back_inserter(list.jobs));
  std::move(others.issues.begin(), others.issues.end(), std::back_inserter(list.issues));
  return list;
}

JobList other_jobs(const std::vector<AgentStores>& stores, const std::vector<safety::FoundCache>& offered,
                   std::uint32_t uid) {
  JobList list;
  for (const AgentStores& agent : stores) {
    for (const adapters::StoreLocation& store : agent.stores) {
      // Only scratch stores are split into items here; other stores are measured whole by
      // `measure_stores`.
      if (store.category != adapters::StoreCategory::scratch) continue;
      ScratchListing listing = scratch_items(store, uid);
      if (listing.issue) list.issues.push_back(std::move(*listing.issue));
      for (fs::path& item : listing.items) list.jobs.push_back(Job{Job::Scratch{std::move(item), store.agent, store.path}});
    }
  }
  for (const safety::FoundCache& cache : offered) {
    // A cache without a spec gets an empty name, which `run_job` then uses as the item's kind.
    list.jobs.push_back(Job{Job::Cache{cache.path, cache.spec ? std::string(cache.spec->name) : std::string()}});
  }
  return list;
}

// Measures first, then assesses, since the artifact and cache assessments take the size report.
// Workers call this at the same time with one `shared`, so what it refers to must bear concurrent
// use.
JobResult run_job(const Job& job, const JobShared& shared) {
  JobResult result;
  ItemEntry& entry = result.entry;
  entry.path = job.path();
  const auto started = Clock::now();
  Clock::time_point measured_at = started;
  bool timed = false;

  if (const auto* artifact = std::get_if<Job::Artifact>(&job.value)) {
    result.group = Group::Artifacts;
    const Measurement m = measure(shared.cache, artifact->path, shared.token);
    measured_at = Clock::now();
    // An index outside the list gives no worktree: the folder is still assessed, but no agent is
    // named for it.
    const core::DiscoveredWorktree* worktree =
        artifact->worktree < shared.worktrees.size() ? &shared.worktrees[artifact->worktree] : nullptr;
    // The findings are passed only with a report; otherwise a failed walk would look like one that
    // noted nothing.
    entry.assessment = safety::artifact::assess_artifact_cleanup(shared.safety, artifact->path, worktree, report_of(m),
                                                                  shared.git_answers, m.report ? &m.findings : nullptr);
    const safety::ArtifactRule* rule = safety::artifact::artifact_rule(artifact->path);
    entry.kind = rule ? std::string(rule->name) : std::string("artifact");
    if (worktree && !worktree->worktree.attributions.empty()) entry.agent = worktree->worktree.attributions.front().agent;
    fill_size(entry, m);
    timed = true;
  } else if (const auto* scratch = std::get_if<Job::Scratch>(&job.value)) {
    result.group = Group::Scratch;
    const Measurement m = measure(shared.cache, scratch->path, shared.token);
    measured_at = Clock::now();
    // This assessment takes no size report, so the measurement only fills the entry. The store
    // path is the one the adapter gave, while the item's path has the links above the store
    // resolved.
    entry.assessment = safety::store::assess_scratch_cleanup(shared.safety, scratch->path, scratch->store);
    entry.kind = "scratch";
    entry.agent = scratch->agent;
    fill_size(entry, m);
    timed = true;
  } else {
    // The last alternative: `std::get` throws should the variant ever hold a kind of job not
    // handled above. `timed` stays false, so caches print no timing line.
    const auto& cache = std::get<Job::Cache>(job.value);
    result.group = Group::Caches;
    const Measurement m = measure(shared.cache, cache.path, shared.token);
    entry.assessment = safety::cache::assess_cache_cleanup(shared.safety, shared.home, cache.path, report_of(m),
                                                           m.report ? &m.findings : nullptr);
    entry.kind = cache.name;
    fill_size(entry, m);
  }

  if (timed && shared.timing) {
    const auto finished = Clock::now();
    // The limit covers both steps together: 0.7 s measuring and 0.5 s assessing is reported. The
    // line is built whole and written in one call, so lines from parallel workers don't mix.
    if (finished - started > std::chrono::seconds(1)) {
      const std::string line = "timing:   " + core::text::display(entry.path) + " measure " +
                               devices::format_duration(nanos(measured_at - started)) + " assess " +
                               devices::format_duration(nanos(finished - measured_at)) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }

  return result;
}

std::vector<JobResult> run_jobs(std::vector<Job> jobs, const JobShared& shared) {
  // Taken before `jobs` is moved from below.
  const std::size_t total = jobs.size();
  std::atomic<std::size_t> done{0};
  return par::par_map(std::move(jobs), par::workers(), [&](const Job& job) {
    JobResult result = run_job(job, shared);
    // Each finished job gets its own number from 1 to `total`. The observer is called on the
    // worker threads, possibly several at once, so number 5 can reach it before number 4.
    const std::size_t count = done.fetch_add(1, std::memory_order_relaxed) + 1;
    if (shared.observer && *shared.observer) (*shared.observer)(ScanEvent{ScanEvent::Item{result.entry, count, total}});
    return result;
  });
}

namespace {

bool under_any(const fs::path& path, const std::vector<adapters::Leftover>& leftovers) {
  return std::any_of(leftovers.begin(), leftovers.end(),
                     [&](const adapters::Leftover& l) { return at_or_under(path, l.path); });
}

}  // namespace

ItemLists split_results(const std::vector<JobResult>& results, const std::vector<adapters::Leftover>& leftovers) {
  ItemLists lists;
  for (const JobResult& r : results) {
    // An item at or under a leftover is dropped, as `leftover_items` already lists that folder and
    // its bytes would be counted twice.
    if (under_any(r.entry.path, leftovers)) continue;
    switch (r.group) {
      case Group::Artifacts: lists.artifacts.push_back(r.entry); break;
      case Group::Scratch: lists.scratch.push_back(r.entry); break;
      case Group::Caches:
        // Only caches have a least size; artifacts and scratch items are kept however small.
        if (r.entry.bytes >= kMinCacheBytes) lists.caches.push_back(r.entry);
        break;
    }
  }
  return lists;
}

// Largest first; the stable sort leaves items of equal size in the order they came, so the list
// does not shift between equal inputs.
void sort_by_bytes(std::vector<ItemEntry>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const ItemEntry& a, const ItemEntry& b) { return a.bytes > b.bytes; });
}

// Measures and assesses in parallel; the results come back in input order and are then sorted by
// size.
std::vector<ItemEntry> leftover_items(const std::vector<adapters::Leftover>& leftovers,
                                      const safety::SafetyContext& safety, core::SizeCache& cache,
                                      const core::CancellationToken& token) {
  std::vector<ItemEntry> items =
      par::par_map(leftovers, par::workers(), [&](const adapters::Leftover& leftover) {
        const Measurement m = measure(cache, leftover.path, token);
        ItemEntry entry;
        entry.path = leftover.path;
        entry.kind = "Agent leftovers";
        entry.agent = leftover.agent;
        entry.assessment = safety::leftover::assess_leftover_cleanup(safety, leftover, report_of(m));
        fill_size(entry, m);
        return entry;
      });
  sort_by_bytes(items);
  return items;
}

// Works through the devices one after another and keeps their order, so an emulator's snapshot row
// directly follows the row of the emulator.
std::vector<ItemEntry> emulator_items(const std::vector<devices::Device>& devices,
                                      const safety::SafetyContext& safety, core::SizeCache& cache,
                                      const core::CancellationToken& token) {
  namespace cleanup = devices::cleanup;
  std::vector<ItemEntry> items;
  for (const devices::Device& device : devices) {
    if (device.kind != devices::DeviceKind::emulator || !device.path) continue;
    std::vector<fs::path> parts{*device.path};
    // The snapshot lies inside the emulator's folder, so the two rows overlap: adding up their
    // bytes counts the snapshot twice.
    if (device.snapshot_bytes) parts.push_back(*device.path / "snapshots/default_boot");
    for (const fs::path& part : parts) {
      const Measurement m = measure(cache, part, token);
      ItemEntry entry;
      entry.path = part;
      entry.assessment = cleanup::assess_emulator_cleanup(safety, part, report_of(m));
      entry.kind = cleanup::EmulatorPart::of(part) == cleanup::EmulatorPart::Snapshot ? "quick-boot" : "emulator";
      fill_size(entry, m);
      items.push_back(std::move(entry));
    }
  }
  return items;
}

}  // namespace quorvel::scan

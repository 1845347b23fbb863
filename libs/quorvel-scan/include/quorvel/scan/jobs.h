#pragma once
// The assessment jobs of a scan and the item lists they fill: every folder the scan may offer for
// cleaning (build outputs inside projects, folders in agents' scratch stores, offered catalogue
// caches) is one job that measures it through the size cache, clone-aware, and has it assessed;
// the results are split into the report's lists and filtered. The same pattern gives the
// leftovers and, in the devices stage, the emulator items.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/size.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/safety/artifact_git.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/context.h"
#include "quorvel/devices/report.h"
#include "quorvel/scan/options.h"
#include "quorvel/scan/report.h"
#include "quorvel/scan/stages.h"

namespace quorvel::scan {

// One unit of assessment work.
struct Job {
  // A build-output candidate and the index, in the scan's worktree list, of the worktree that
  // listed it first.
  struct Artifact {
    std::filesystem::path path;
    std::size_t worktree = 0;
    bool operator==(const Artifact&) const = default;
  };
  // A folder in an agent's scratch store, and the store's path as the agent gives it.
  struct Scratch {
    std::filesystem::path path;
    core::AgentKind agent;
    std::filesystem::path store;
    bool operator==(const Scratch&) const = default;
  };
  // An offered catalogue cache, with the name of its catalogue entry.
  struct Cache {
    std::filesystem::path path;
    std::string name;
    bool operator==(const Cache&) const = default;
  };

  std::variant<Artifact, Scratch, Cache> value;
  bool operator==(const Job&) const = default;

  const std::filesystem::path& path() const;
};

// The report list a job's result goes to.
enum class Group : std::uint8_t { Artifacts, Scratch, Caches };

struct JobResult {
  Group group = Group::Artifacts;
  ItemEntry entry;
};

// The job list and the candidates left out of it.
struct JobList {
  std::vector<Job> jobs;
  // The issue (as `not_utf8_issue`) of every build-output candidate whose path is not valid
  // UTF-8: its text would name another folder than the one git listed; "{store}: the scratch
  // store is a link; nothing in it is listed" (or "belongs to another user", or "could not be
  // opened: {why}") for every scratch store refused.
  std::vector<std::string> issues;
};

// The outermost folder along `path` whose name is not valid UTF-8 (`path` itself when only its
// last name is); none when the whole path is.
std::optional<std::filesystem::path> outermost_bad_name(const std::filesystem::path& path);

// The issue that names a folder nothing in which can be reported, its name not being UTF-8:
// "{folder} can't be read: its name is not valid UTF-8".
std::string unreadable_name_issue(const std::filesystem::path& folder);

// The issue that names an entry left out because its path is not UTF-8: the outermost name along
// it that is not (as `unreadable_name_issue`), the entry's own or a folder's above it, so that one
// such folder gives the same issue for all it holds.
std::string not_utf8_issue(const std::filesystem::path& path);

// The jobs in order: the artifact candidates of every worktree (each folder once, with the first
// worktree that listed it, trailing "/" removed), the scratch items of every scratch store, then
// one job per offered cache. Paths are never compared across the three kinds. A scratch store
// must belong to user `uid`.
JobList build_jobs(const std::vector<core::DiscoveredWorktree>& worktrees, const std::vector<AgentStores>& stores,
                   const std::vector<safety::FoundCache>& offered, std::uint32_t uid);

// The build-output candidates one worktree's git state lists, as artifact jobs take them
// (trailing "/" removed, in the state's order, a folder listed twice kept twice), and the issue
// of each candidate left out because its path is not valid UTF-8.
struct WorktreeCandidates {
  std::vector<std::string> paths;
  std::vector<std::string> issues;
};
WorktreeCandidates worktree_candidates(const core::DiscoveredWorktree& worktree);

// The jobs of `build_jobs` that need no worktree's git state: the scratch items, then the
// offered caches, with the scratch stores' issues.
JobList other_jobs(const std::vector<AgentStores>& stores, const std::vector<safety::FoundCache>& offered,
                   std::uint32_t uid);

// What every job reads, shared by all workers.
struct JobShared {
  core::SizeCache& cache;
  const core::CancellationToken& token;
  const std::vector<core::DiscoveredWorktree>& worktrees;
  const safety::SafetyContext& safety;
  std::filesystem::path home;
  bool timing = false;
  const ScanObserver* observer = nullptr;  // may be null
  // Git's word on each worktree's build folders, asked once per worktree; may be null.
  safety::artifact::GitAnswers* git_answers = nullptr;
};

// Measures and assesses one job on the caller's thread, with the timing line when asked.
JobResult run_job(const Job& job, const JobShared& shared);

// Runs every job on `par::workers()` threads; results in job order. Each finished job calls the
// observer once with the entry, the number of jobs finished so far and the total.
std::vector<JobResult> run_jobs(std::vector<Job> jobs, const JobShared& shared);

// Where the artifact candidates come from while the jobs run: each call waits for another
// worktree's candidates and gives its index in the scan's worktree list with them; none once
// every worktree has given its own. That worktree's git state in the `JobShared` list must be in
// place by then (its jobs ask it), and no other worktree's changed. Called from one worker at a
// time.
using CandidateFeed = std::function<std::optional<std::pair<std::size_t, std::vector<std::string>>>()>;

// The jobs of `build_jobs` run as their worktrees' candidates arrive: `others` (scratch and
// cache jobs) start at once, and each worktree's artifact jobs start as soon as `feed` gives its
// candidates, on `par::workers()` threads. `worktrees` is the number of worktrees. A folder two
// worktrees list is one job with the worktree first in the list, as in `build_jobs`, so when a
// later worktree's candidates came first its job is run again for the earlier one. The results
// are those of `run_jobs` over the jobs `build_jobs` would give, in that order. Each job kept
// calls the observer once, as in `run_jobs`; as the total is known only once `feed` is done,
// the jobs that end before that call it then.
std::vector<JobResult> run_fed_jobs(const CandidateFeed& feed, std::size_t worktrees, std::vector<Job> others,
                                    const JobShared& shared);

// The three report lists: artifacts and scratch without what lies at or under a leftover, and
// caches of at least 1,000,000 freeable bytes that lie under no leftover; each in job order.
struct ItemLists {
  std::vector<ItemEntry> artifacts;
  std::vector<ItemEntry> scratch;
  std::vector<ItemEntry> caches;
};
inline constexpr std::uint64_t kMinCacheBytes = 1'000'000;
ItemLists split_results(const std::vector<JobResult>& results, const std::vector<adapters::Leftover>& leftovers);

// Sorts by `bytes`, largest first; equal sizes keep their order.
void sort_by_bytes(std::vector<ItemEntry>& items);

// One "Agent leftovers" entry per leftover, measured and assessed in parallel, largest first.
std::vector<ItemEntry> leftover_items(const std::vector<adapters::Leftover>& leftovers,
                                      const safety::SafetyContext& safety, core::SizeCache& cache,
                                      const core::CancellationToken& token);

// The device items: for every emulator with a folder, the folder ("emulator") and, when it has a
// snapshot size, its "snapshots/default_boot" ("quick-boot"); measured and assessed in order on
// the caller's thread.
std::vector<ItemEntry> emulator_items(const std::vector<devices::Device>& devices,
                                      const safety::SafetyContext& safety, core::SizeCache& cache,
                                      const core::CancellationToken& token);

// The folders of a scratch store offered as items, or why none is.
struct ScratchListing {
  std::vector<std::filesystem::path> items;
  std::optional<std::string> issue;
};

// The folders of a scratch store offered as items, under the store's path with the folders
// above it resolved: for Claude Code the UUID-named folders inside its "-"-named project
// folders, for any other agent every folder directly inside. No link is followed at the store's
// own path or below it: a store that is a link, or that user `uid` does not own, gives no items
// and an issue ("{store}: the scratch store is a link; nothing in it is listed"). A store that
// is missing or no folder, and what can't be listed, give nothing.
ScratchListing scratch_items(const adapters::StoreLocation& store, std::uint32_t uid);

// The canonical form of `path` (absolute, links resolved), or `path` unchanged when that fails.
std::filesystem::path canonical(const std::filesystem::path& path);

// Whether `name` is a UUID in the 8-4-4-4-12 form of ASCII hex digits (either case).
bool is_uuid(std::string_view name);

// The text with every trailing "/" removed ("///" becomes empty).
std::string trim_trailing_slash(std::string_view text);

// Allocated minus externally linked bytes, floored at 0, minus clone-shared bytes, floored at 0.
std::uint64_t freeable_bytes(const core::SizeReport& report);

// Whether `path` is `base` or lies under it, compared component by component.
bool at_or_under(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace quorvel::scan

#pragma once
// The stage work that fills the report's agents and worktrees: reading every detected agent's
// sessions, reading every worktree's git state, measuring every agent store, building the
// worktree rows and, last, the agent rows. Each parallel step is one parallel map over
// `par::workers()` threads with its results in input order. None of them fails or adds an issue:
// what can't be read or measured is left out or counted as 0.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/git/state_cache.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/safety/artifact_git.h"
#include "quorvel/safety/context.h"
#include "quorvel/scan/report.h"

namespace quorvel::scan {

// An adapter whose `detect` found an installation at the start of the scan, with that
// installation. The adapter is borrowed from the scan's adapter list.
struct DetectedAgent {
  const adapters::AgentAdapter* adapter = nullptr;
  core::AgentInstallation installation;
};

// The adapters of `adapters` that find an installation, in adapter order.
std::vector<DetectedAgent> detect_agents(const adapters::AdapterList& adapters, const adapters::Context& context);

// One detected agent's data stores, in the order its adapter gave them.
struct AgentStores {
  core::AgentKind agent;
  std::vector<adapters::StoreLocation> stores;
};

// Every detected agent's sessions, agent by agent in detected order, each agent's in the order
// it gave them. An agent whose sessions can't be read gives none, and, unless the token was
// cancelled, adds to `issues` (when given) "<agent> sessions not read: <error>".
std::vector<core::Session> read_sessions(const std::vector<DetectedAgent>& agents, const adapters::Context& context,
                                         const core::CancellationToken& token,
                                         std::vector<std::string>* issues = nullptr);

// The worktrees with their git state read anew: set on success, none on failure, same order.
// What a repository's worktrees share is read once for all of them, with what discovery already
// read of `repositories`. The worktrees of one repository are taken far apart, so a worker seldom
// waits for another's read of what they share. Each status read whole is handed to `answers`
// (when given), so the build folders' checks need not ask git again; a worktree git gave no
// state for because a command failed, timed out or could not start adds to `issues` (when given)
// "<worktree>: git status failed: <why>" or the like.
std::vector<core::DiscoveredWorktree> read_git_states(
    std::vector<core::DiscoveredWorktree> worktrees, const core::CancellationToken& token,
    const std::vector<core::DiscoveredRepository>& repositories = {},
    safety::artifact::GitAnswers* answers = nullptr, std::vector<std::string>* issues = nullptr);

// One worktree's git state as read (none when git gave no usable answer) and what the reading
// noted beside it.
struct GitRead {
  std::optional<core::GitState> state;
  core::git::inspect::Notes notes;
  // The worktree's `core::git::worktree_git_print` and the system's clock in ns, both taken right
  // before git was asked; none when git's settings were not handed (`use_settings`) or the print
  // could not be taken.
  std::optional<std::uint64_t> print_before;
  std::int64_t asked_at_ns = 0;
};

// Puts `read` in place on `worktree`: its state (none when git gave none), the status git
// listed taught to `answers` when given, and, with no state, why into `failure`.
void take_git_read(core::DiscoveredWorktree& worktree, GitRead read, safety::artifact::GitAnswers* answers,
                   std::optional<std::string>& failure);

// Every worktree's git state, read on `par::workers()` threads of its own that run beside the
// caller's work, so each read can be taken as soon as it ends. The reads of a repository's
// worktrees can start as soon as discovery hands them on (`add`), before discovery ends; its
// whole list (`close`) then adds the worktrees found another way. What a repository's worktrees
// share is read once for all of them, with what discovery already read of the repository.
// Waits for the reads still running when destroyed, and starts none of those waiting (a
// cancelled token ends the running ones soon).
class GitStatusReads {
 public:
  // With `kept`, a worktree whose answer it keeps takes that answer instead of starting git, and
  // every answer read is offered to it; its settings must be in place before the first worktree
  // is handed.
  explicit GitStatusReads(const core::CancellationToken& token, core::git::StateCache* kept = nullptr);
  // Reads every worktree of `worktrees`, as `close` does at once; the worktrees of one
  // repository are taken far apart, so a worker seldom waits for another's read of what they
  // share.
  GitStatusReads(std::vector<core::DiscoveredWorktree> worktrees,
                 const std::vector<core::DiscoveredRepository>& repositories, const core::CancellationToken& token,
                 core::git::StateCache* kept = nullptr);
  ~GitStatusReads();
  GitStatusReads(const GitStatusReads&) = delete;
  GitStatusReads& operator=(const GitStatusReads&) = delete;

  // Starts reading the worktrees `repository` lists, as discovery hands them on. Safe from any
  // thread until `close`.
  void add(const core::DiscoveredRepository& repository, const std::vector<core::DiscoveredWorktree>& worktrees);
  // Git's settings outside the repositories, as discovery read them: each read after this one
  // notes the worktree's print and the time right before git is asked (`GitRead`). Safe from any
  // thread.
  void use_settings(const std::optional<core::git::config_files::Outside>& outside);
  // Discovery's whole result: each of its worktrees not added yet is read too, and the reads
  // `next` gives are indexed in `worktrees`. Once, after every `add`.
  void close(const std::vector<core::DiscoveredWorktree>& worktrees,
             const std::vector<core::DiscoveredRepository>& repositories);

  // The read of a worktree that ended and was not taken yet, with its index in the list given to
  // `close`, waiting for one to end; none once every read was taken. After `close`, from one
  // thread at a time.
  std::optional<std::pair<std::size_t, GitRead>> next();

 private:
  struct Task {
    std::size_t id = 0;
    core::DiscoveredWorktree worktree;
  };
  // Queues reads (under `lock_`), starting the workers on first use.
  void queue(std::vector<Task> tasks);
  void work();
  GitRead read(const core::DiscoveredWorktree& worktree);

  core::git::inspect::SharedReads shared_;
  const core::CancellationToken& token_;
  core::git::StateCache* kept_;
  std::mutex lock_;
  std::optional<std::optional<core::git::config_files::Outside>> outside_;  // under `lock_`
  std::map<std::filesystem::path, std::vector<std::size_t>> added_;  // ids by path; under `lock_`
  std::vector<std::size_t> index_of_;  // by id: the index in `close`'s list, or npos; under `lock_`
  std::condition_variable wake_;   // a task waits, or the workers are to end
  std::condition_variable ended_;  // a read ended
  std::deque<Task> waiting_;                                   // under `lock_`
  std::vector<std::pair<std::size_t, GitRead>> ended_reads_;   // by id; under `lock_`
  std::size_t next_id_ = 0;                                    // under `lock_`
  std::size_t running_ = 0;                                    // under `lock_`
  bool closed_ = false;                                        // under `lock_`
  bool stopping_ = false;                                      // under `lock_`
  bool started_ = false;                                       // under `lock_`
  std::exception_ptr failure_;                                 // under `lock_`
  std::vector<std::jthread> workers_;  // last, so they end before what they read goes
};

// The issue of every worktree git gave no state for because a command failed, timed out or
// could not start ("<worktree>: git status failed: <why>" or the like), in the worktrees' order;
// `failures` has one entry per worktree. None when `token` is cancelled: the scan then fails as
// a whole.
std::vector<std::string> git_failure_issues(const std::vector<core::DiscoveredWorktree>& worktrees,
                                            const std::vector<std::optional<std::string>>& failures,
                                            const core::CancellationToken& token);

// Every detected agent's stores, in detected order.
std::vector<AgentStores> list_stores(const std::vector<DetectedAgent>& agents, const adapters::Context& context);

// One size per store, in the flat order (agent by agent, store by store): the allocated bytes
// measured through `cache` without clone awareness, 0 when that fails and for scratch stores
// (whose size comes from their scratch items).
std::vector<std::uint64_t> measure_stores(const std::vector<AgentStores>& stores, core::SizeCache& cache,
                                          const core::CancellationToken& token);

// One row per worktree, same order: the prune assessment for a folder that is gone, the repair
// assessment for a broken link, else the removal assessment; a worktree to be removed is
// measured clone-aware and its freeable bytes given (none when measuring fails or for the other
// operations).
std::vector<WorktreeEntry> worktree_entries(const std::vector<core::DiscoveredWorktree>& worktrees,
                                            const safety::SafetyContext& safety, core::SizeCache& cache,
                                            const core::CancellationToken& token);

// One row per detected agent, in detected order, from the detection made at the start of the
// scan (an agent removed since keeps its row). `stores` and `store_sizes` are those of
// `list_stores` and `measure_stores`; a scratch store's bytes are the sum of the `scratch` items
// at or under its canonical path. Sessions are counted per agent (an `other` agent by its name),
// and those whose project folder can't be looked at are counted as without folder.
std::vector<AgentSummary> agent_summaries(const std::vector<DetectedAgent>& agents,
                                          const std::vector<AgentStores>& stores,
                                          const std::vector<std::uint64_t>& store_sizes,
                                          const std::vector<core::Session>& sessions,
                                          const std::vector<ItemEntry>& scratch);

}  // namespace quorvel::scan

// The stage work behind the report's agent and worktree rows.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <map>
#include <numeric>
#include <optional>
#include <system_error>
#include <utility>

#include "known_path.h"
#include "quorvel/adapters/compat.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/worktree.h"
#include "quorvel/scan/stages.h"

namespace quorvel::scan {

namespace fs = std::filesystem;
namespace par = core::par;

namespace {

// Gives par_map positions to work on where a task needs its place in a list and not just an item:
// indices(3) is 0, 1, 2.
std::vector<std::size_t> indices(std::size_t n) {
  std::vector<std::size_t> out(n);
  std::iota(out.begin(), out.end(), std::size_t{0});
  return out;
}

// Unsigned subtraction would wrap round to a huge number; this stops at zero, so 3 minus 5 gives
// 0.
std::uint64_t floored_minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Whether the worktree is judged for removal (and so measured), not for pruning or repair.
bool judged_for_removal(const core::DiscoveredWorktree& worktree) {
  // Keep these two states in step with the cases of assess: they are the ones it sends to prune or
  // repair, where a measurement is not used.
  return worktree.worktree.link_state != core::LinkState::missing_directory &&
         worktree.worktree.link_state != core::LinkState::broken_backlink;
}

// `all`: every worktree of the scan, for a prune to weigh the records it drops with this one.
core::Assessment assess(const safety::SafetyContext& safety, const core::DiscoveredWorktree& worktree,
                        const core::SizeCache::Measured* measured, const std::vector<core::DiscoveredWorktree>& all) {
  // Every link state not named here is judged for removal. The report and the findings come from
  // the same measurement, so the removal check gets both or neither.
  switch (worktree.worktree.link_state) {
    case core::LinkState::missing_directory: return safety::worktree::assess_prune(safety, worktree, all);
    case core::LinkState::broken_backlink: return safety::worktree::assess_repair(safety, worktree);
    default:
      return safety::worktree::assess_worktree_removal(safety, worktree, measured ? &measured->report : nullptr,
                                                       measured ? &measured->findings : nullptr);
  }
}

// Builds the row even when measuring fails: the assessment then runs without a report, and the row
// has no size.
WorktreeEntry worktree_entry(const core::DiscoveredWorktree& discovered, const std::vector<core::DiscoveredWorktree>& all,
                             const safety::SafetyContext& safety, core::SizeCache& cache,
                             const core::CancellationToken& token) {
  const core::Worktree& worktree = discovered.worktree;
  WorktreeEntry entry;
  // Measured first: the search of its ignored folders is answered from what the walk noted.
  std::optional<core::SizeCache::Measured> measured;
  if (judged_for_removal(discovered)) {
    if (auto m = cache.measure(worktree.path, token, core::size::CloneAware::yes)) measured = std::move(m).value();
  }
  entry.assessment = assess(safety, discovered, measured ? &*measured : nullptr, all);
  // A size is given only when the assessment is about removing the worktree. Bytes linked from
  // outside or shared with clones are taken off, since deleting the folder would not free them:
  // 100 allocated, 30 linked and 20 shared leave 50. Flooring each step keeps overlapping figures
  // from wrapping, as in 100, 90 and 20, which give 0.
  if (measured && entry.assessment.operation == core::OperationKind::remove_worktree) {
    const core::SizeReport& r = measured->report;
    entry.bytes = floored_minus(floored_minus(r.allocated_bytes, r.externally_linked_bytes), r.clone_shared_bytes);
  }
  entry.path = worktree.path;
  entry.repository = worktree.repository;
  entry.branch = worktree.branch;
  entry.detached = worktree.detached;
  entry.link_state = worktree.link_state;
  entry.in_scope = discovered.in_scope;
  for (const core::AgentAttribution& attribution : worktree.attributions) {
    entry.agents.emplace_back(attribution.agent, attribution.confidence);
  }
  entry.git = worktree.git;
  return entry;
}

using detail::path_known;

// Compares whole components, so /a/bc is not within /a/b, while a path is within itself. The
// length check must come first, or std::equal could read past the end of a shorter path.
bool within(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

// A scratch store's size is the sum of the scratch items under it, not a walk of its own. The
// store's path is resolved first, as a link in it would hide the match; if that fails, the path is
// used as given. The items' paths are compared as they stand.
std::uint64_t scratch_bytes(const adapters::StoreLocation& store, const std::vector<ItemEntry>& scratch) {
  std::error_code ec;
  fs::path canonical = fs::canonical(store.path, ec);
  std::vector<std::string> base = core::path::components(ec ? store.path : canonical);
  std::uint64_t bytes = 0;
  for (const ItemEntry& item : scratch) {
    if (within(core::path::components(item.path), base)) bytes += item.bytes;
  }
  return bytes;
}

// next_size is a position in the flat list of sizes, carried from one agent to the next. It moves
// on once for each store, scratch ones included, because measure_stores gives each store a place.
// If the first agent has two stores, the second starts at position 2.
AgentSummary summarise(const DetectedAgent& detected, const AgentStores& stores,
                       const std::vector<std::uint64_t>& sizes, std::size_t& next_size,
                       const std::vector<core::Session>& sessions, const std::vector<ItemEntry>& scratch) {
  AgentSummary summary;
  summary.agent = detected.adapter->agent();
  summary.version = detected.installation.version;
  summary.format_verified = detected.installation.verified;
  summary.compat = adapters::compat::status(summary.agent, summary.version, summary.format_verified);
  if (auto row = adapters::compat::entry(summary.agent)) {
    summary.tested_min = row->tested_min;
    summary.tested_max = row->tested_max;
  }
  for (const adapters::StoreLocation& store : stores.stores) {
    // A list of sizes shorter than the stores gives zeros for the rest instead of reading past the
    // end.
    std::uint64_t measured = next_size < sizes.size() ? sizes[next_size] : 0;
    ++next_size;
    StoreSummary row{store.label, store.category, store.path, measured, store.policy};
    // Replaces the 0 that measure_stores left for a scratch store, and must come before the row is
    // added to the total.
    if (store.category == adapters::StoreCategory::scratch) row.bytes = scratch_bytes(store, scratch);
    summary.total_bytes += row.bytes;
    summary.stores.push_back(std::move(row));
  }
  for (const core::Session& session : sessions) {
    if (session.agent != summary.agent) continue;
    ++summary.sessions;
    // A session that recorded no folder counts as a session but not as one whose folder is gone.
    if (session.cwd && !path_known(*session.cwd)) ++summary.sessions_without_folder;
  }
  return summary;
}

// The positions of `worktrees` in rounds: the first worktree of each repository, then the second
// of each, and so on; a worktree without a known repository is a round of its own.
std::vector<std::size_t> spread_by_repository(const std::vector<core::DiscoveredWorktree>& worktrees) {
  std::map<fs::path, std::size_t> seen;  // how many of each repository's worktrees came before
  std::vector<std::pair<std::size_t, std::size_t>> keyed;  // (round, position)
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    const auto& common = worktrees[i].common_dir;
    // The count before the increment is the round. For worktrees of repositories A, A, B and one
    // with none, the keys are (0,0), (1,1), (0,2), (0,3), and the order comes out as 0, 2, 3, 1.
    keyed.emplace_back(common ? seen[*common]++ : 0, i);
  }
  // Only the round is compared; the stable sort keeps the given order within each round.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const auto& [round, i] : keyed) order.push_back(i);
  return order;
}

}  // namespace

std::vector<DetectedAgent> detect_agents(const adapters::AdapterList& adapters, const adapters::Context& context) {
  std::vector<DetectedAgent> detected;
  for (const auto& adapter : adapters) {
    // Only a plain pointer to the adapter is kept, so the adapter list must outlive the detected
    // agents.
    if (auto installation = adapter->detect(context)) detected.push_back({adapter.get(), std::move(*installation)});
  }
  return detected;
}

// Reads the agents side by side but joins the sessions in the order of the agents, whichever ended
// first. An agent that fails loses only its own sessions, and a caller that passes no issues list
// is not told.
std::vector<core::Session> read_sessions(const std::vector<DetectedAgent>& agents, const adapters::Context& context,
                                         const core::CancellationToken& token, std::vector<std::string>* issues) {
  auto per_agent = par::par_map(indices(agents.size()), par::workers(),
                                [&](std::size_t i) { return agents[i].adapter->sessions(context, token); });
  std::vector<core::Session> all;
  for (std::size_t i = 0; i < per_agent.size(); ++i) {
    auto& sessions = per_agent[i];
    if (!sessions) {
      // A cancelled scan fails as a whole; only a real read failure is worth a line.
      if (issues && sessions.error().kind() != core::Error::Kind::cancelled) {
        issues->push_back(agents[i].adapter->agent().display_name() +
                          " sessions not read: " + sessions.error().message());
      }
      continue;
    }
    for (core::Session& session : *sessions) all.push_back(std::move(session));
  }
  return all;
}

// Starts no thread; the workers come with the first call to queue.
GitStatusReads::GitStatusReads(const core::CancellationToken& token, core::git::StateCache* kept)
    : token_(token), kept_(kept) {}

// For callers that already have the full list: nothing was added before, so close queues all of
// it. Since the other constructor has finished by then, an exception out of close still runs the
// destructor, which joins any workers already started.
GitStatusReads::GitStatusReads(std::vector<core::DiscoveredWorktree> worktrees,
                               const std::vector<core::DiscoveredRepository>& repositories,
                               const core::CancellationToken& token, core::git::StateCache* kept)
    : GitStatusReads(token, kept) {
  close(worktrees, repositories);
}

// Drops the reads still waiting, but waits for those under way. The flag is set under the lock so
// that a worker about to sleep can't miss it, and the joins come before the members the workers
// use are destroyed.
GitStatusReads::~GitStatusReads() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::jthread& worker : workers_) worker.join();
}

// Lets reads begin while discovery is still going on. Call it only before close, which fixes where
// each id belongs.
void GitStatusReads::add(const core::DiscoveredRepository& repository,
                         const std::vector<core::DiscoveredWorktree>& worktrees) {
  // Comes before the queueing, so that a worker finds the repository's shared part already in
  // place.
  shared_.add(worktrees, {repository});
  std::vector<Task> tasks;
  {
    std::lock_guard g(lock_);
    for (const core::DiscoveredWorktree& w : worktrees) {
      const std::size_t id = next_id_++;
      // A path can be handed in more than once, so each keeps a list of ids, which close uses up
      // from the front.
      added_[w.worktree.path].push_back(id);
      tasks.push_back(Task{id, w});
    }
  }
  queue(std::move(tasks));
}

// Ties the ids given out by add to positions in the final list, and queues the worktrees that add
// never saw. With /a, /b, /c added as 0, 1, 2 and a final list of /c, /a, /d, index_of_ becomes 1,
// npos, 0, and /d is queued as id 3 with position 2.
void GitStatusReads::close(const std::vector<core::DiscoveredWorktree>& worktrees,
                           const std::vector<core::DiscoveredRepository>& repositories) {
  std::vector<core::DiscoveredWorktree> rest;
  std::vector<std::size_t> rest_index;
  {
    std::lock_guard g(lock_);
    // npos marks an id that the final list does not claim; next drops the read of such an id.
    index_of_.assign(next_id_, std::string::npos);
    for (std::size_t i = 0; i < worktrees.size(); ++i) {
      auto it = added_.find(worktrees[i].worktree.path);
      if (it != added_.end() && !it->second.empty()) {
        index_of_[it->second.front()] = i;
        // A used id is removed, so a second row with the same path takes the next id or is queued
        // as a new read.
        it->second.erase(it->second.begin());
      } else {
        rest.push_back(worktrees[i]);
        rest_index.push_back(i);
      }
    }
  }
  shared_.add(rest, repositories);
  std::vector<Task> tasks;
  {
    std::lock_guard g(lock_);
    // Taken far apart by repository, so a worker seldom waits for another's read of what they
    // share.
    for (std::size_t k : spread_by_repository(rest)) {
      // index_of_ was sized to next_id_ above and grows by one with each new id, so the id stays
      // its index. An add between the two locked parts would put them out of step.
      index_of_.push_back(rest_index[k]);
      tasks.push_back(Task{next_id_++, rest[k]});
    }
    // Tells the workers that an empty queue is now the end. Without it, the call to work below
    // would wait for tasks for ever.
    closed_ = true;
  }
  queue(std::move(tasks));
  wake_.notify_all();
  bool threaded = false;
  {
    std::lock_guard g(lock_);
    threaded = !workers_.empty();
  }
  if (!threaded) work();  // no thread to spare: the reads are done here, before the caller goes on
}

// Only the first call starts the workers, even with an empty list of tasks, because started_ is
// read and set under one lock.
void GitStatusReads::queue(std::vector<Task> tasks) {
  bool start = false;
  {
    std::lock_guard g(lock_);
    for (Task& task : tasks) waiting_.push_back(std::move(task));
    start = !started_;
    started_ = true;
  }
  if (start) {
    // Each worker kept as soon as it starts: one that can't be started leaves the others in place
    // (and none at all leaves the reads to `close`'s caller).
    std::lock_guard g(lock_);
    try {
      // The new workers need the lock held here before they can take a task, so none begins until
      // the loop is over.
      for (unsigned i = 0; i < par::workers(); ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  wake_.notify_all();
}

// The loop of each worker, also run by close on its caller's thread when there are no workers. The
// lock is held to take a task and to hand in its result, but not during the read, so that reads
// can overlap.
void GitStatusReads::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock g(lock_);
      wake_.wait(g, [&] { return !waiting_.empty() || closed_ || stopping_; });
      // Stopping leaves waiting tasks behind, while closing lets the queue run empty first.
      if (stopping_ || waiting_.empty()) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
      // Raised under the same lock as the removal from the queue. Otherwise next could see nothing
      // waiting and nothing running while this read was in hand, and end too early.
      ++running_;
    }
    std::optional<GitRead> done;
    std::exception_ptr failed;
    try {
      done = read(task.worktree);
    } catch (...) {
      // An exception that left a worker thread would end the program, so it is kept for next to
      // throw to its caller. Only the first one is kept.
      failed = std::current_exception();
    }
    {
      std::lock_guard g(lock_);
      --running_;
      if (done) ended_reads_.emplace_back(task.id, std::move(*done));
      if (failed && !failure_) failure_ = failed;
    }
    ended_.notify_all();
  }
}

// Takes effect for reads that start afterwards; one already under way works with the copy it took.
void GitStatusReads::use_settings(const std::optional<core::git::config_files::Outside>& outside) {
  std::lock_guard g(lock_);
  outside_ = outside;
}

// Answers from the kept states when it can, and otherwise asks git and records what it learned.
// Only the copy of the settings needs the lock, so slow reads do not hold up the others.
GitRead GitStatusReads::read(const core::DiscoveredWorktree& worktree) {
  GitRead read;
  // The outer optional says whether a print is wanted at all; the inner one is passed to the print
  // as it is, even when empty.
  std::optional<std::optional<core::git::config_files::Outside>> outside;
  {
    std::lock_guard g(lock_);
    outside = outside_;
  }
  // The print first, then the time: what changes after either is told apart later.
  if (outside) {
    read.print_before = core::git::worktree_git_print(worktree, *outside);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    read.asked_at_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }
  std::optional<core::git::StateCache::Answer> kept;
  if (kept_) kept = kept_->answer(worktree);
  // A kept answer fills both the state and the status, so git is not asked and nothing is recorded
  // again.
  if (kept) {
    read.state = std::move(kept->state);
    read.notes.status = std::move(kept->status);
    return read;
  }
  // Taken before git runs, so a change made during the read does not count as older than the
  // recorded answer.
  const std::int64_t asked_at = kept_ ? kept_->now_ms() : 0;
  auto state = core::git::inspect::inspect_worktree(worktree, token_, &shared_, &read.notes);
  // The result can succeed and still hold no state. Only a read that has both state and status is
  // recorded, since a later answer must supply the two together.
  if (state && *state && read.notes.status && kept_) {
    kept_->record(worktree, core::git::StateCache::Answer{**state, *read.notes.status}, asked_at);
  }
  if (state) {
    read.state = std::move(*state);
  } else if (state.error().kind() != core::Error::Kind::cancelled) {
    // A git that could not start (too many processes, say) costs this worktree alone.
    read.notes.failure = "git could not be run: " + state.error().message();
  }
  return read;
}

// Hands over reads as they end, not in the order of the list, each with its position in the list
// given to close. Call it after close: before that no id has a position, and a finished read would
// be thrown away.
std::optional<std::pair<std::size_t, GitRead>> GitStatusReads::next() {
  std::unique_lock g(lock_);
  for (;;) {
    // With nothing waiting and nothing running, no further read can come, so an empty result list
    // then means the end.
    ended_.wait(g, [&] { return !ended_reads_.empty() || (waiting_.empty() && running_ == 0); });
    if (ended_reads_.empty()) {
      // Thrown only once the finished reads have been handed over. The exchange clears it, so a
      // further call reports the end instead of throwing again.
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      return std::nullopt;
    }
    auto [id, read] = std::move(ended_reads_.back());
    ended_reads_.pop_back();
    // A worktree handed on that discovery's list does not hold is read for nothing.
    if (id < index_of_.size() && index_of_[id] != std::string::npos) return std::pair{index_of_[id], std::move(read)};
  }
}

// Without a state, the worktree's git is emptied and failure is overwritten, with nothing if the
// read noted no reason. With a state, failure is left alone.
void take_git_read(core::DiscoveredWorktree& worktree, GitRead read, safety::artifact::GitAnswers* answers,
                   std::optional<std::string>& failure) {
  if (answers && read.notes.status) answers->learn(worktree.worktree.path, std::move(*read.notes.status));
  if (!read.state) failure = std::move(read.notes.failure);
  worktree.worktree.git = std::move(read.state);
}

std::vector<std::string> git_failure_issues(const std::vector<core::DiscoveredWorktree>& worktrees,
                                            const std::vector<std::optional<std::string>>& failures,
                                            const core::CancellationToken& token) {
  std::vector<std::string> issues;
  // Checked on each round, so a cancelled scan gets no lines, or no more of them. Failures are
  // matched to worktrees by position.
  for (std::size_t i = 0; !token.is_cancelled() && i < worktrees.size() && i < failures.size(); ++i) {
    if (failures[i]) issues.push_back(core::text::display(worktrees[i].worktree.path) + ": " + *failures[i]);
  }
  return issues;
}

// Reads all the states and returns the same list, in the same order, with git filled in. Both
// answers and issues may be null.
std::vector<core::DiscoveredWorktree> read_git_states(std::vector<core::DiscoveredWorktree> worktrees,
                                                      const core::CancellationToken& token,
                                                      const std::vector<core::DiscoveredRepository>& repositories,
                                                      safety::artifact::GitAnswers* answers,
                                                      std::vector<std::string>* issues) {
  std::vector<std::optional<std::string>> failures(worktrees.size());
  {
    // The reads get a copy of the list, so filling in the rows below does not touch what the
    // workers are reading. The block joins the workers before the failures are turned into issues.
    GitStatusReads reads(worktrees, repositories, token);
    while (auto ended = reads.next()) take_git_read(worktrees[ended->first], std::move(ended->second), answers, failures[ended->first]);
  }
  if (issues) {
    for (std::string& issue : git_failure_issues(worktrees, failures, token)) issues->push_back(std::move(issue));
  }
  return worktrees;
}

// One entry for each agent, in the same order, even if it has no stores; agent_summaries pairs the
// two lists by position.
std::vector<AgentStores> list_stores(const std::vector<DetectedAgent>& agents, const adapters::Context& context) {
  std::vector<AgentStores> lists;
  lists.reserve(agents.size());
  for (const DetectedAgent& detected : agents) {
    lists.push_back(AgentStores{detected.adapter->agent(), detected.adapter->stores(context)});
  }
  return lists;
}

// Returns one size for each store, agent after agent in the given order, which is how summarise
// finds them again.
std::vector<std::uint64_t> measure_stores(const std::vector<AgentStores>& stores, core::SizeCache& cache,
                                          const core::CancellationToken& token) {
  std::vector<const adapters::StoreLocation*> flat;
  for (const AgentStores& agent : stores) {
    for (const adapters::StoreLocation& store : agent.stores) flat.push_back(&store);
  }
  return par::par_map(std::move(flat), par::workers(), [&](const adapters::StoreLocation* store) -> std::uint64_t {
    // The 0 holds the store's place in the list; its real size is added up later from the scratch
    // items.
    if (store->category == adapters::StoreCategory::scratch) return 0;
    // Clone-aware as the items are: a store that is an item too is measured both ways otherwise,
    // and each way finds the other's records of no use, so both walk it whole on every scan.
    auto measured = cache.measure(store->path, token, core::size::CloneAware::yes);
    // A store that can't be measured counts as 0 and raises no issue here.
    return measured ? measured->report.allocated_bytes : 0;
  });
}

std::vector<WorktreeEntry> worktree_entries(const std::vector<core::DiscoveredWorktree>& worktrees,
                                            const safety::SafetyContext& safety, core::SizeCache& cache,
                                            const core::CancellationToken& token) {
  // A worktree inside another (an agent's, in the main worktree's `.claude` folder) is measured
  // first, so the other always takes its totals rather than walking it as well some scans and
  // not others: what the size cache keeps of each is then the same from scan to scan.
  std::vector<std::vector<std::string>> components;
  components.reserve(worktrees.size());
  for (const core::DiscoveredWorktree& w : worktrees) components.push_back(core::path::components(w.worktree.path));
  std::vector<std::size_t> inner;
  std::vector<std::size_t> outer;
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    bool inside = false;
    for (std::size_t j = 0; j < worktrees.size() && !inside; ++j) {
      // Only a strictly shorter path can be the outer one, so a worktree is not inside itself, and
      // two rows with the same path do not count as inside each other.
      inside = components[j].size() < components[i].size() && within(components[i], components[j]);
    }
    (inside ? inner : outer).push_back(i);
  }
  std::vector<WorktreeEntry> entries(worktrees.size());
  for (const std::vector<std::size_t>* group : {&inner, &outer}) {
    // Returns only when the whole group is done, which is what puts the inner worktrees before the
    // outer ones.
    std::vector<WorktreeEntry> done = par::par_map(*group, par::workers(), [&](std::size_t i) {
      return worktree_entry(worktrees[i], worktrees, safety, cache, token);
    });
    // Result k belongs to the k-th position of the group; writing it back there restores the order
    // of the given list.
    for (std::size_t k = 0; k < group->size(); ++k) entries[(*group)[k]] = std::move(done[k]);
  }
  return entries;
}

// The store sizes must come from measure_stores over these same stores. One position runs through
// all the agents, so leaving an agent out or reordering them would give later stores the wrong
// sizes.
std::vector<AgentSummary> agent_summaries(const std::vector<DetectedAgent>& agents,
                                          const std::vector<AgentStores>& stores,
                                          const std::vector<std::uint64_t>& store_sizes,
                                          const std::vector<core::Session>& sessions,
                                          const std::vector<ItemEntry>& scratch) {
  std::vector<AgentSummary> summaries;
  summaries.reserve(agents.size());
  std::size_t next_size = 0;
  static const AgentStores kNone;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    // An agent beyond the end of the list gets an empty set of stores, but its sessions are still
    // counted.
    const AgentStores& own = i < stores.size() ? stores[i] : kNone;
    summaries.push_back(summarise(agents[i], own, store_sizes, next_size, sessions, scratch));
  }
  return summaries;
}

}  // namespace quorvel::scan

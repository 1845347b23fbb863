// The usage report: transcripts found, stamped, looked up in the cache, the rest read in
// parallel and summed per agent and folder as they come in, then cached.

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/desktop/usage.h"
#include "transcripts.h"

namespace quorvel::desktop::usage {

namespace {

namespace fs = std::filesystem;
namespace au = adapters::usage;
using detail::Agent;
using detail::Transcript;

constexpr std::int64_t kRecentMs = 2'592'000'000;  // 30 days

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// What is known of each transcript besides what was found, by its position in the found list:
// its path as the cache keeps it, and its usage once looked up or read.
struct Known {
  std::vector<std::string> keys;
  std::vector<std::optional<au::FileUsage>> usages;
};

// The cached rows as the one read of the cache gave them, and the row each transcript may take
// its usage from: the row of its path whose size and time are its own.
struct Cached {
  std::vector<core::state::UsageFileRow> rows;
  std::vector<std::pair<std::size_t, std::size_t>> matched;  // (position, row)
  bool stale = true;  // a row names no transcript found (or the rows could not be read)
};

// Each transcript's key in the cache.
void know_all(const std::vector<Transcript>& found, Known& known) {
  known.keys.reserve(found.size());
  for (const Transcript& t : found) known.keys.push_back(core::text::display(t.path));
  known.usages.resize(found.size());
}

void read_cache(Cached& cached, core::Store& store) {
  auto rows = store.usage_files();
  if (rows) cached.rows = std::move(rows).value();  // a store error reads every transcript again
  cached.stale = !rows;
}

void match_rows(const std::vector<Transcript>& found, const Known& known, Cached& cached) {
  // Two transcripts whose paths show as one text (bytes that are not UTF-8) share one row: the
  // first takes it, the other is read again.
  std::unordered_map<std::string_view, std::size_t> position_of;
  position_of.reserve(known.keys.size());
  for (std::size_t i = 0; i < known.keys.size(); ++i) position_of.emplace(known.keys[i], i);
  for (std::size_t r = 0; r < cached.rows.size(); ++r) {
    const core::state::UsageFileRow& row = cached.rows[r];
    const auto at = position_of.find(row.path.native());
    if (at == position_of.end()) {
      cached.stale = true;
      continue;
    }
    const auto& s = found[at->second].stamp;
    if (s && static_cast<std::int64_t>(s->size) == row.size && s->mtime_ms == row.mtime_ms) {
      cached.matched.emplace_back(at->second, r);
    }
  }
}

// The threads of one report. Started once, they take the jobs of each step in turn, and between
// steps they wait awake for a moment before they sleep: on a busy or virtual machine a new
// thread, or one woken from sleep, can take a millisecond or more to be scheduled.
class Crew {
 public:
  // Up to `size` threads, as many as can be had, started with the first step: each takes its
  // jobs as soon as it runs, while the next is still being started.
  explicit Crew(unsigned size) : size_(size) {}
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    retire();
    for (auto& t : threads_) t.join();
  }

  // Hands `job(i)`, for every i below `count`, to the crew and returns; with no thread in the
  // crew they run here first. `wait` or `help_and_wait` waits for them.
  void start(std::size_t count, std::function<void(std::size_t)> job) {
    auto batch = std::make_shared<Batch>(count, std::move(job));
    {
      std::lock_guard held(lock_);
      batch_ = batch;
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    if (!started_) {
      started_ = true;
      threads_.reserve(size_);
      for (unsigned t = 0; t < size_; ++t) {
        try {
          threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // the threads there are take the jobs
        }
      }
    }
    if (threads_.empty()) batch->take();
  }

  // Takes jobs of the step here too, then waits until every one has run: what is left then is
  // at most a job a thread, waited for awake.
  void help_and_wait() {
    if (const auto batch = current()) batch->take();
    wait();
  }

  void wait() {
    const auto batch = current();
    while (batch && batch->done.load(std::memory_order_acquire) < batch->count) std::this_thread::yield();
  }

  // No step follows: each thread leaves once it has run what it took.
  void retire() {
    {
      std::lock_guard held(lock_);
      retired_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
  }

 private:
  struct Batch {
    Batch(std::size_t count, std::function<void(std::size_t)> job) : count(count), job(std::move(job)) {}
    void take() {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        job(i);
        done.fetch_add(1, std::memory_order_release);
      }
    }
    const std::size_t count;
    const std::function<void(std::size_t)> job;
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> done = 0;
  };

  static constexpr std::chrono::microseconds kAwake{2000};

  std::shared_ptr<Batch> current() {
    std::lock_guard held(lock_);
    return batch_;
  }

  void work() {
    std::uint64_t seen = 0;
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + kAwake;
      while (generation_.load(std::memory_order_acquire) == seen && !retired_.load(std::memory_order_acquire) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock held(lock_);
        wake_.wait(held, [&] { return generation_.load() != seen || retired_.load(); });
        if (generation_.load() == seen) return;  // retired, and nothing new to take
        seen = generation_.load();
        batch = batch_;
      }
      batch->take();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::shared_ptr<Batch> batch_;
  std::atomic<std::uint64_t> generation_ = 0;
  std::atomic<bool> retired_ = false;
  const unsigned size_;
  bool started_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is made
};

// Every transcript, Claude Code's in row order and then Codex's, listed and stamped by the crew
// and this thread (a system call or more a transcript): `first` (the cache's read) is the first
// job, then Codex's folders, then one job per project row.
template <class First>
std::vector<Transcript> find_all(const adapters::Context& context, const std::vector<scan::ProjectSessions>& projects,
                                 Crew& crew, const First& first) {
  std::vector<std::vector<Transcript>> parts(projects.size() + 1);  // Codex's, then each row's
  crew.start(parts.size() + 1, [&](std::size_t job) {
    if (job == 0) first();
    else if (job == 1) parts[0] = detail::codex_transcripts(context);
    else parts[job - 1] = detail::claude_transcripts(projects[job - 2], job - 2);
  });
  crew.help_and_wait();
  std::vector<Transcript> found;
  for (std::size_t part = 1; part <= parts.size(); ++part) {
    auto& listed = parts[part % parts.size()];
    std::move(listed.begin(), listed.end(), std::back_inserter(found));
  }
  return found;
}

// Cached text decoded per thread: below this a thread costs more than it saves.
constexpr std::size_t kDecodeBytesPerThread = 256 << 10;
// Cached rows decoded per job.
constexpr std::size_t kRowsPerJob = 16;

// The usages of the matched rows, decoded outside the store's lock (on a few threads when there
// is much to decode); a row that does not decode leaves its transcript to be read again.
void decode_cached(const Cached& cached, Known& known, unsigned threads, Crew& crew) {
  std::size_t bytes = 0;
  for (const auto& [position, row] : cached.matched) bytes += cached.rows[row].data.size();
  const std::size_t rows = cached.matched.size();
  auto job = [&](std::size_t j) {
    for (std::size_t n = j * kRowsPerJob; n < std::min(rows, (j + 1) * kRowsPerJob); ++n) {
      const auto [position, row] = cached.matched[n];
      auto usage = au::file_usage_from_json(cached.rows[row].data);
      if (usage) known.usages[position] = std::move(*usage);
    }
  };
  const std::size_t jobs = (rows + kRowsPerJob - 1) / kRowsPerJob;
  if (std::min<std::size_t>(threads, bytes / kDecodeBytesPerThread) < 2) {
    for (std::size_t j = 0; j < jobs; ++j) job(j);
    return;
  }
  crew.start(jobs, job);
  crew.help_and_wait();
}

// One transcript read: its position in the found list, its usage and that usage's JSON text
// (none when it can't be written, never from text the readers produced).
struct Read {
  std::size_t position = 0;
  au::FileUsage usage;
  std::optional<std::string> json;
};
using ReadResults = std::vector<Read>;

ReadResults read_block(const std::vector<Transcript>& found, const std::vector<std::size_t>& positions,
                       std::size_t from, std::size_t to) {
  ReadResults out;
  for (std::size_t n = from; n < to; ++n) {
    const Transcript& t = found[positions[n]];
    auto usage = t.agent == Agent::claude ? au::read_claude(t.path) : au::read_codex(t.path);
    if (!usage) continue;
    // Written here, in parallel, so that only the store's own work waits for the lock.
    auto json = au::to_json(*usage);
    out.push_back(Read{positions[n], std::move(*usage), json ? std::optional(std::move(*json)) : std::nullopt});
  }
  return out;
}

// What the second store step writes: the rows of the transcripts read and, when some kept row
// names no transcript found, the paths of all those found, whose rows stay.
struct CacheUpdate {
  std::vector<core::state::UsageFileRow> rows;
  std::optional<std::set<std::string>> keep;

  bool empty() const { return rows.empty() && !keep; }
};

// Made before the store is locked, so that the lock covers only the store's own work. Takes only
// the JSON texts of the blocks' results (their usages are the sums' meanwhile).
CacheUpdate cache_update(const std::vector<Transcript>& found, const Known& known, const Cached& cached,
                         std::vector<ReadResults>& blocks) {
  CacheUpdate update;
  for (auto& block : blocks) {
    for (Read& r : block) {
      const Stamp& s = *found[r.position].stamp;
      // A usage that can't be written stays uncached.
      if (r.json)
        update.rows.push_back(
            {found[r.position].path, static_cast<std::int64_t>(s.size), s.mtime_ms, std::move(*r.json)});
    }
  }
  if (cached.stale) update.keep = std::set<std::string>(known.keys.begin(), known.keys.end());
  return update;
}

// Reads the transcripts at `positions` in contiguous blocks, a block a job of the crew: each
// thread takes the next block as it is done with one, so one slowed down holds up little, and
// blocks are read about in their order. The caller takes each block's results as soon as it is
// read, in order, and sums them while later ones are read. The thread that reads the last block
// then runs `last` over all the blocks' results, in position order; `last` touches only the
// results' JSON texts (their usages are the sums').
class Reading {
 public:
  using Last = std::function<void(std::vector<ReadResults>&)>;

  Reading(const std::vector<Transcript>& found, const std::vector<std::size_t>& positions, unsigned threads, Crew& crew,
          Last last)
      : found_(found), positions_(positions), per_block_(block_size(positions.size(), threads)), crew_(crew),
        last_(std::move(last)) {
    const std::size_t blocks = (positions.size() + per_block_ - 1) / per_block_;
    results_.resize(blocks);
    read_.assign(blocks, false);
    left_ = blocks;
    if (blocks == 0) {
      last_(results_);
      return;
    }
    crew_.start(blocks, [this](std::size_t b) { block(b); });
    started_ = true;
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // Waits for `last` too.
  ~Reading() {
    if (started_) crew_.wait();
  }

  std::size_t blocks() const { return results_.size(); }
  // The position in the found list of block `b`'s first transcript.
  std::size_t first_of(std::size_t b) const { return positions_[b * per_block_]; }

  // Block `b`'s results, once it is read; `last` may still be running over their texts.
  ReadResults& results(std::size_t b) {
    std::unique_lock held(lock_);
    ready_.wait(held, [&] { return bool(read_[b]); });
    return results_[b];
  }

 private:
  // A few blocks a thread: enough for a thread that finishes early to take more, few enough
  // that waking the summing thread stays rare.
  static constexpr std::size_t kBlocksPerThread = 4;

  static std::size_t block_size(std::size_t count, unsigned threads) {
    const std::size_t blocks = std::max(threads, 1u) * kBlocksPerThread;
    return std::max<std::size_t>(1, (count + blocks - 1) / blocks);
  }

  void block(std::size_t b) {
    results_[b] = read_block(found_, positions_, b * per_block_, std::min(positions_.size(), (b + 1) * per_block_));
    bool last = false;
    {
      std::lock_guard held(lock_);
      read_[b] = true;
      last = --left_ == 0;
    }
    ready_.notify_all();
    if (last) last_(results_);
  }

  const std::vector<Transcript>& found_;
  const std::vector<std::size_t>& positions_;
  const std::size_t per_block_;
  Crew& crew_;
  Last last_;
  std::vector<ReadResults> results_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<char> read_;  // per block, under `lock_`
  std::size_t left_ = 0;
  bool started_ = false;
};

void write_cache(const CacheUpdate& update, core::Store& store) {
  (void)store.put_usage_files(update.rows);
  if (update.keep) (void)store.keep_usage_files(*update.keep);
}

void merge(au::Usage& into, const au::Usage& more) {
  into.tokens.add(more.tokens);
  into.cost_usd += more.cost_usd;
  into.recent_cost_usd += more.recent_cost_usd;
  into.recent_tokens = add(into.recent_tokens, more.recent_tokens);
  into.subagent_cost_usd += more.subagent_cost_usd;
  into.unpriced_tokens = add(into.unpriced_tokens, more.unpriced_tokens);
  into.last_at_ms = std::max(into.last_at_ms, more.last_at_ms);
  for (const auto& [model, part] : more.by_model) {
    au::ModelUsage& sum = into.by_model[model];
    sum.tokens.add(part.tokens);
    if (part.cost_usd) sum.cost_usd = sum.cost_usd.value_or(0) + *part.cost_usd;
  }
}

// Folders keyed by agent (Claude Code first) and path components, as they are ordered.
using Folders = std::map<std::pair<int, std::vector<std::string>>, FolderUsage>;

// The usage of the folder `folder` of one agent, made on first use; `slots` keeps each folder
// text met, so the components of a folder are taken once, not once a transcript.
FolderUsage& slot_of(bool claude, const fs::path& folder, Folders& folders,
                     std::unordered_map<std::string, FolderUsage*>& slots) {
  FolderUsage*& slot = slots[(claude ? "c" : "x") + folder.native()];
  if (slot) return *slot;
  auto [at, fresh] = folders.try_emplace({claude ? 0 : 1, core::path::components(folder)});
  if (fresh) at->second = FolderUsage{claude ? core::AgentKind::claude_code() : core::AgentKind::codex(), folder, {}};
  slot = &at->second;
  return *slot;
}

// The sums by folder, made transcript by transcript in list order: an entry key counted once is
// not counted again in a later transcript.
class Sums {
 public:
  Sums(const std::vector<Transcript>& found, Known& known, const std::vector<scan::ProjectSessions>& projects,
       std::int64_t since_ms)
      : found_(found), known_(known), projects_(projects), since_ms_(since_ms), one_(1) {
    // Room for the keys of what is known already (all of it, when nothing is read).
    std::size_t entries = 0;
    for (const auto& usage : known.usages) entries += usage ? usage->entries.size() : 0;
    counted_.reserve(entries);
  }

  // Adds every transcript before position `end` not yet added; their usages must be known.
  void add_until(std::size_t end) {
    for (; next_ < end; ++next_) add(next_);
  }

  Folders take() && { return std::move(folders_); }

 private:
  void add(std::size_t i) {
    if (!known_.usages[i]) return;
    const bool claude = found_[i].agent == Agent::claude;
    const std::optional<fs::path>& cwd = known_.usages[i]->cwd;
    const fs::path* folder = claude ? &projects_[found_[i].row].folder : cwd ? &*cwd : nullptr;
    if (!folder) return;
    one_[0].entries = std::move(known_.usages[i]->entries);
    const au::Usage usage = au::total(claude ? au::Provider::claude : au::Provider::openai, one_, counted_, since_ms_);
    merge(slot_of(claude, *folder, folders_, slots_).usage, usage);
  }

  const std::vector<Transcript>& found_;
  Known& known_;
  const std::vector<scan::ProjectSessions>& projects_;
  const std::int64_t since_ms_;
  std::size_t next_ = 0;
  au::CountedKeys counted_;
  std::unordered_map<std::string, FolderUsage*> slots_;
  std::vector<au::FileUsage> one_;
  Folders folders_;
};

UsageReport report_of(Folders folders, std::int64_t now_ms, std::int64_t since_ms, std::size_t files) {
  UsageReport report;
  report.at_ms = now_ms;
  report.since_ms = since_ms;
  report.prices_verified_on = au::prices().verified_on;
  report.files = files;
  for (auto& [key, folder] : folders) {
    const au::Usage& u = folder.usage;
    if (u.tokens.total() == 0) continue;  // web searches alone
    report.cost_usd += u.cost_usd;
    report.recent_cost_usd += u.recent_cost_usd;
    report.subagent_cost_usd += u.subagent_cost_usd;
    report.tokens = add(report.tokens, u.tokens.total());
    report.recent_tokens = add(report.recent_tokens, u.recent_tokens);
    report.unpriced_tokens = add(report.unpriced_tokens, u.unpriced_tokens);
    report.folders.push_back(std::move(folder));
  }
  return report;
}

std::int64_t minus_recent(std::int64_t now_ms) {
  std::int64_t since = 0;
  return __builtin_sub_overflow(now_ms, kRecentMs, &since) ? std::numeric_limits<std::int64_t>::min() : since;
}

}  // namespace

std::optional<Stamp> detail::stamp_of(const struct stat& st) {
  auto mtime = core::time::to_ms(st.st_mtim);
  if (!mtime) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size), *mtime};
}

std::optional<Stamp> stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return detail::stamp_of(st);
}

unsigned workers() {
  // The processors this process may run on, which a container or `taskset` can narrow.
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned reported = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) reported = static_cast<unsigned>(CPU_COUNT(&set));
  if (reported == 0) reported = std::thread::hardware_concurrency();
  if (reported == 0) return 4;
  return std::min(reported, 8u);
}

UsageReport compute(const adapters::Context& context, const WithStore& with_store,
                    const std::vector<scan::ProjectSessions>& projects, std::int64_t now_ms, unsigned threads,
                    const Later& later, const WithStore& write_with) {
  Crew crew(std::max(threads, 1u));  // the readers; this thread helps find and decode, then sums
  // One read of the whole cache under the lock, while the transcripts are found; the rows are
  // matched and decoded after it.
  Cached cached;
  std::vector<Transcript> found = find_all(context, projects, crew, [&] {
    with_store([&](core::Store& store) { read_cache(cached, store); });
  });
  Known known;
  know_all(found, known);
  match_rows(found, known, cached);
  decode_cached(cached, known, threads, crew);

  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].stamp && !known.usages[i]) to_read.push_back(i);
  }
  // The cache is written once everything is read, while the last sums are made, or later when
  // the caller says where: the write shares nothing with the sums but the read-only list (it
  // takes the results' texts, the sums their usages). With nothing read and nothing to drop, the
  // store is left alone.
  auto update = std::make_shared<CacheUpdate>();
  Reading reading(found, to_read, threads, crew, [&](std::vector<ReadResults>& blocks) {
    *update = cache_update(found, known, cached, blocks);
    if (update->empty()) return;
    auto write = [update, writer = write_with ? write_with : with_store] {
      writer([&](core::Store& store) { write_cache(*update, store); });
    };
    if (later) later(std::move(write));
    else write();
  });
  crew.retire();  // no step follows the reading
  const std::int64_t since_ms = minus_recent(now_ms);
  Sums sums(found, known, projects, since_ms);
  for (std::size_t b = 0; b < reading.blocks(); ++b) {
    sums.add_until(reading.first_of(b));  // all before the block is known
    for (Read& r : reading.results(b)) known.usages[r.position] = std::move(r.usage);
  }
  sums.add_until(found.size());
  return report_of(std::move(sums).take(), now_ms, since_ms, found.size());
}

}  // namespace quorvel::desktop::usage

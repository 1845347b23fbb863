// The usage report: transcripts found, stamped, looked up in the cache, the rest read in
// parallel, then cached while all are summed per agent and folder.

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

// What is known of each transcript, by its position in the found list: its stamp, its path as
// the cache keeps it, and its usage once looked up or read.
struct Known {
  std::vector<std::optional<Stamp>> stamps;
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

void stamp_all(const std::vector<Transcript>& found, Known& known) {
  known.stamps.reserve(found.size());
  known.keys.reserve(found.size());
  for (const Transcript& t : found) {
    known.stamps.push_back(stamp(t.path));
    known.keys.push_back(core::text::display(t.path));
  }
  known.usages.resize(found.size());
}

void read_cache(Cached& cached, core::Store& store) {
  auto rows = store.usage_files();
  if (rows) cached.rows = std::move(rows).value();  // a store error reads every transcript again
  cached.stale = !rows;
}

void match_rows(const Known& known, Cached& cached) {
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
    const auto& s = known.stamps[at->second];
    if (s && static_cast<std::int64_t>(s->size) == row.size && s->mtime_ms == row.mtime_ms) {
      cached.matched.emplace_back(at->second, r);
    }
  }
}

// The number of items each of at most `threads` contiguous chunks of `count` items holds.
std::size_t chunk_size(std::size_t count, unsigned threads) {
  const std::size_t n = std::max(threads, 1u);
  return std::max<std::size_t>(1, (count + n - 1) / n);
}

// Runs `job(chunk, from, to)` over `count` items in contiguous chunks of `chunk_size`, one thread
// per chunk (a chunk no thread can be had for runs here), and waits for them all.
template <class Job>
void in_chunks(std::size_t count, unsigned threads, const Job& job) {
  const std::size_t per_chunk = chunk_size(count, threads);
  std::vector<std::thread> pool;
  for (std::size_t c = 0, from = 0; from < count; ++c, from += per_chunk) {
    const std::size_t to = std::min(count, from + per_chunk);
    try {
      pool.emplace_back([&job, c, from, to] { job(c, from, to); });
    } catch (const std::system_error&) {
      job(c, from, to);
    }
  }
  for (auto& t : pool) t.join();
}

// Cached text decoded per thread: below this a thread costs more than it saves.
constexpr std::size_t kDecodeBytesPerThread = 1 << 20;

// The usages of the matched rows, decoded outside the store's lock (on a few threads when there
// is much to decode); a row that does not decode leaves its transcript to be read again.
void decode_cached(const Cached& cached, Known& known, unsigned threads) {
  std::size_t bytes = 0;
  for (const auto& [position, row] : cached.matched) bytes += cached.rows[row].data.size();
  auto job = [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t n = from; n < to; ++n) {
      const auto [position, row] = cached.matched[n];
      auto usage = au::file_usage_from_json(cached.rows[row].data);
      if (usage) known.usages[position] = std::move(*usage);
    }
  };
  const std::size_t wanted = std::min<std::size_t>(threads, bytes / kDecodeBytesPerThread);
  if (wanted < 2) job(0, 0, cached.matched.size());
  else in_chunks(cached.matched.size(), static_cast<unsigned>(wanted), job);
}

// One transcript read: its position in the found list, its usage and that usage's JSON text
// (none when it can't be written, never from text the readers produced).
struct Read {
  std::size_t position = 0;
  au::FileUsage usage;
  std::optional<std::string> json;
};
using ReadResults = std::vector<Read>;

ReadResults read_chunk(const std::vector<Transcript>& found, const std::vector<std::size_t>& positions,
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

// Reads the transcripts at `positions` in contiguous chunks, one thread per chunk; the results
// come back in position order.
ReadResults read_all(const std::vector<Transcript>& found, const std::vector<std::size_t>& positions,
                     unsigned threads) {
  const std::size_t per_chunk = chunk_size(positions.size(), threads);
  std::vector<ReadResults> results((positions.size() + per_chunk - 1) / per_chunk);
  in_chunks(positions.size(), threads, [&](std::size_t c, std::size_t from, std::size_t to) {
    results[c] = read_chunk(found, positions, from, to);
  });
  ReadResults all;
  for (auto& r : results) std::move(r.begin(), r.end(), std::back_inserter(all));
  return all;
}

// What the second store step writes: the rows of the transcripts read and, when some kept row
// names no transcript found, the paths of all those found, whose rows stay.
struct CacheUpdate {
  std::vector<core::state::UsageFileRow> rows;
  std::optional<std::set<std::string>> keep;

  bool empty() const { return rows.empty() && !keep; }
};

// Made before the store is locked, so that the lock covers only the store's own work.
CacheUpdate cache_update(const std::vector<Transcript>& found, const Known& known, const Cached& cached,
                         ReadResults& read) {
  CacheUpdate update;
  for (auto& r : read) {
    const Stamp& s = *known.stamps[r.position];
    // A usage that can't be written stays uncached.
    if (r.json)
      update.rows.push_back({found[r.position].path, static_cast<std::int64_t>(s.size), s.mtime_ms, std::move(*r.json)});
  }
  if (cached.stale) update.keep = std::set<std::string>(known.keys.begin(), known.keys.end());
  return update;
}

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

void sum_by_folder(const std::vector<Transcript>& found, Known& known, const std::vector<scan::ProjectSessions>& projects,
                   std::int64_t since_ms, Folders& folders) {
  std::unordered_set<std::uint64_t> counted;
  std::size_t entries = 0;
  for (const auto& usage : known.usages) entries += usage ? usage->entries.size() : 0;
  counted.reserve(entries);
  std::unordered_map<std::string, FolderUsage*> slots;
  std::vector<au::FileUsage> one(1);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!known.usages[i]) continue;
    const bool claude = found[i].agent == Agent::claude;
    const std::optional<fs::path>& cwd = known.usages[i]->cwd;
    const fs::path* folder = claude ? &projects[found[i].row].folder : cwd ? &*cwd : nullptr;
    if (!folder) continue;
    one[0].entries = std::move(known.usages[i]->entries);
    const au::Usage usage = au::total(claude ? au::Provider::claude : au::Provider::openai, one, counted, since_ms);
    merge(slot_of(claude, *folder, folders, slots).usage, usage);
  }
}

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

std::optional<Stamp> stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto mtime = core::time::to_ms(st.st_mtim);
  if (!mtime) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size), *mtime};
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
                    const std::vector<scan::ProjectSessions>& projects, std::int64_t now_ms, unsigned threads) {
  std::vector<Transcript> found = detail::claude_transcripts(projects);
  for (auto& t : detail::codex_transcripts(context)) found.push_back(std::move(t));

  Known known;
  stamp_all(found, known);
  // One read of the whole cache under the lock; the rows are matched and decoded after it.
  Cached cached;
  with_store([&](core::Store& store) { read_cache(cached, store); });
  match_rows(known, cached);
  decode_cached(cached, known, threads);

  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (known.stamps[i] && !known.usages[i]) to_read.push_back(i);
  }
  ReadResults read = read_all(found, to_read, threads);
  const CacheUpdate update = cache_update(found, known, cached, read);
  for (auto& r : read) known.usages[r.position] = std::move(r.usage);

  // The cache is written while the sums are made: the two share nothing but the read-only list.
  // With nothing read and nothing to drop, the store is left alone.
  auto write = [&] { with_store([&](core::Store& store) { write_cache(update, store); }); };
  std::jthread writer;
  try {
    if (!update.empty()) writer = std::jthread(write);
  } catch (const std::system_error&) {
    write();  // no thread to be had: write it here first
  }
  const std::int64_t since_ms = minus_recent(now_ms);
  Folders folders;
  sum_by_folder(found, known, projects, since_ms, folders);
  return report_of(std::move(folders), now_ms, since_ms, found.size());
}

}  // namespace quorvel::desktop::usage

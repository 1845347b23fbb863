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

// What is known of each transcript, by its position in the found list.
struct Known {
  std::vector<std::optional<Stamp>> stamps;
  std::vector<std::optional<au::FileUsage>> usages;
};

void look_up_cache(const std::vector<Transcript>& found, Known& known, core::Store& store) {
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& s = known.stamps[i];
    if (!s) continue;
    auto data = store.usage_file(found[i].path, static_cast<std::int64_t>(s->size), s->mtime_ms);
    if (!data || !*data) continue;  // a store error reads the transcript again
    auto usage = au::file_usage_from_json(**data);
    if (usage) known.usages[i] = std::move(*usage);
  }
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
  const std::size_t count = positions.size();
  const std::size_t per_chunk = std::max<std::size_t>(1, (count + std::max(threads, 1u) - 1) / std::max(threads, 1u));
  const std::size_t chunks = (count + per_chunk - 1) / per_chunk;
  std::vector<ReadResults> results(chunks);
  std::vector<std::thread> pool;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t from = c * per_chunk, to = std::min(count, from + per_chunk);
    auto job = [&found, &positions, &results, c, from, to] { results[c] = read_chunk(found, positions, from, to); };
    try {
      pool.emplace_back(job);
    } catch (const std::system_error&) {
      job();  // no thread to be had: read this chunk here
    }
  }
  for (auto& t : pool) t.join();
  ReadResults all;
  for (auto& r : results) std::move(r.begin(), r.end(), std::back_inserter(all));
  return all;
}

// What the second store step writes: the rows of the transcripts read, and the paths of all
// transcripts found, whose rows stay.
struct CacheUpdate {
  std::vector<core::state::UsageFileRow> rows;
  std::set<std::string> keep;
};

// Made before the store is locked, so that the lock covers only the store's own work.
CacheUpdate cache_update(const std::vector<Transcript>& found, const Known& known, ReadResults& read) {
  CacheUpdate update;
  for (auto& r : read) {
    const Stamp& s = *known.stamps[r.position];
    // A usage that can't be written stays uncached.
    if (r.json)
      update.rows.push_back({found[r.position].path, static_cast<std::int64_t>(s.size), s.mtime_ms, std::move(*r.json)});
  }
  for (const auto& t : found) update.keep.insert(core::text::display(t.path));
  return update;
}

void write_cache(const CacheUpdate& update, core::Store& store) {
  (void)store.put_usage_files(update.rows);
  (void)store.keep_usage_files(update.keep);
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

void sum_by_folder(const std::vector<Transcript>& found, Known& known, const std::vector<scan::ProjectSessions>& projects,
                   std::int64_t since_ms, Folders& folders) {
  std::unordered_set<std::uint64_t> counted;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!known.usages[i]) continue;
    const bool claude = found[i].agent == Agent::claude;
    std::optional<fs::path> folder = claude ? std::optional(projects[found[i].row].folder) : known.usages[i]->cwd;
    if (!folder) continue;
    std::vector<au::FileUsage> one;
    one.push_back(std::move(*known.usages[i]));
    const au::Usage usage = au::total(claude ? au::Provider::claude : au::Provider::openai, one, counted, since_ms);
    auto [slot, fresh] = folders.try_emplace({claude ? 0 : 1, core::path::components(*folder)});
    if (fresh) slot->second = FolderUsage{claude ? core::AgentKind::claude_code() : core::AgentKind::codex(), *folder, {}};
    merge(slot->second.usage, usage);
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

  Known known{std::vector<std::optional<Stamp>>(found.size()), std::vector<std::optional<au::FileUsage>>(found.size())};
  for (std::size_t i = 0; i < found.size(); ++i) known.stamps[i] = stamp(found[i].path);
  with_store([&](core::Store& store) { look_up_cache(found, known, store); });

  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (known.stamps[i] && !known.usages[i]) to_read.push_back(i);
  }
  ReadResults read = read_all(found, to_read, threads);
  const CacheUpdate update = cache_update(found, known, read);
  for (auto& r : read) known.usages[r.position] = std::move(r.usage);

  // The cache is written while the sums are made: the two share nothing but the read-only list.
  auto write = [&] { with_store([&](core::Store& store) { write_cache(update, store); }); };
  std::jthread writer;
  try {
    writer = std::jthread(write);
  } catch (const std::system_error&) {
    write();  // no thread to be had: write it here first
  }
  const std::int64_t since_ms = minus_recent(now_ms);
  Folders folders;
  sum_by_folder(found, known, projects, since_ms, folders);
  return report_of(std::move(folders), now_ms, since_ms, found.size());
}

}  // namespace quorvel::desktop::usage

// Times the usage report over generated transcripts: cold (a fresh journal, every transcript
// read; timed until the report is returned, as the program answers before its cache's write
// ends, which is timed on its own), warm (nothing changed, everything from the cache), beside a
// bare parallel read of the same files with the transcript readers in the same blocks and no
// journal.
//
// A seeded generator writes, in a fresh temporary home, about 500 transcripts of about 2 MB:
// Claude Code projects (assistant messages of 1 to 4 lines, tool results of 100 bytes to 512 KB
// with escapes and non-ASCII text, messages repeated in sub-agents' files) and Codex rollouts
// (large tool outputs, growing token totals, two models). Before any timing the report's totals
// must equal those of the readers and `total` over the same files.
//
// Nine rounds with a warm file cache, each of: the cold report and the bare read in turns, the
// warm report, then cold on one and on eight workers. The times printed are each side's median;
// the ratios are the medians of the rounds' own ratios (with their spread and goals: cold within
// 1.15x the bare read, warm within 0.15x cold), so a change of load between rounds does not move
// them. The last line gives the ratios.
//
//   bench_usage_cache [scale]   (default 1: about 500 files of about 2 MB)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_kit.h"
#include "generated_text.h"
#include "quorvel/adapters/usage.h"
#include "quorvel/core/state/store.h"
#include "quorvel/desktop/usage.h"

namespace {

namespace fs = std::filesystem;
namespace au = quorvel::adapters::usage;
namespace du = quorvel::desktop::usage;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// ---------------------------------------------------------------------------------------------
// Generator

using bench::Random;
using bench::seconds_of;
using bench::TextPool;
using bench::uuid;

// The words the generated messages are made of.
constexpr const char* kWords[] = {"the",    "build", "failed",    "src/main.rs", "error:", "\\n",    "\\t",
                                  "\\\"quoted\\\"", "\\\\path", "é", "日本語", "🙂", "\\u00e9", "fn",
                                  "return", "{",     "}",         "=>",          "usage",  "assistant", "let x = 42;",
                                  "Привет"};

std::string timestamp(std::uint64_t second) {
  // Spread over December 2025, so that part of the entries are recent.
  char text[40];
  std::snprintf(text, sizeof text, "2025-12-%02uT%02u:%02u:%02u.%03uZ", unsigned(1 + second / 86'400 % 31),
                unsigned(second / 3600 % 24), unsigned(second / 60 % 60), unsigned(second % 60),
                unsigned(second * 7 % 1000));
  return text;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct Home {
  fs::path home;
  std::vector<quorvel::scan::ProjectSessions> projects;
  std::vector<fs::path> claude_files, codex_files;
  std::uint64_t bytes = 0;
};

class Generator {
 public:
  Generator(Random& random, TextPool& pool) : random_(random), pool_(pool) {}

  void claude(Home& home, std::size_t files) {
    const std::size_t projects = 12;
    for (std::size_t p = 0; p < projects; ++p) {
      quorvel::scan::ProjectSessions row;
      row.agent = quorvel::core::AgentKind::claude_code();
      row.folder = "/Users/dev/project-" + std::to_string(p);
      row.history = home.home / ".claude/projects" / ("-Users-dev-project-" + std::to_string(p));
      home.projects.push_back(row);
    }
    std::vector<fs::path> sessions;
    for (std::size_t n = 0; n < files; ++n) {
      const auto& row = home.projects[n % projects];
      const bool sub = n >= files - files / 10;
      const fs::path path = sub ? row.history->parent_path() / sessions[n % sessions.size()].parent_path().filename() /
                                      sessions[n % sessions.size()].stem() / "subagents" / ("agent-" + uuid(random_) + ".jsonl")
                                : *row.history / (uuid(random_) + ".jsonl");
      if (!sub) sessions.push_back(path);
      std::string text = claude_file(row.folder.string(), sub);
      home.bytes += text.size();
      write_text(path, text);
      home.claude_files.push_back(path);
    }
  }

  void codex(Home& home, std::size_t files) {
    for (std::size_t n = 0; n < files; ++n) {
      const fs::path path = home.home / (n % 5 ? ".codex/sessions/2025/12/" : ".codex/archived_sessions/") /
                            std::to_string(10 + n % 18) / ("rollout-2025-12-01T00-00-00-" + uuid(random_) + ".jsonl");
      std::string text = codex_file();
      home.bytes += text.size();
      write_text(path, text);
      home.codex_files.push_back(path);
    }
  }

 private:
  std::uint64_t target() { return random_.between(1'000'000, 3'000'000); }

  std::string head(const std::string& cwd, bool sub) const {
    return R"({"parentUuid":"p","isSidechain":)" + std::string(sub ? "true" : "false") +
           R"(,"userType":"external","cwd":")" + cwd + R"(","sessionId":"s","version":"2.1.3",)";
  }

  std::string tail(const char* type) {
    return R"("type":")" + std::string(type) + R"(","uuid":")" + uuid(random_) + R"(","timestamp":")" +
           timestamp(second_ += 37) + "\"}\n";
  }

  std::string claude_file(const std::string& cwd, bool sub) {
    static const char* const kModels[] = {"claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5-20251001",
                                          "claude-sonnet-4-6", "claude-retired-unpriced"};
    std::string out;
    // A sub-agent's file repeats messages of an earlier session: they count once.
    if (sub) {
      for (const auto& line : recent_) out += line;
    }
    const std::uint64_t size = target();
    while (out.size() < size) {
      out += head(cwd, false) + R"("message":{"role":"user","content":")" +
             std::string(pool_.take(random_, random_.spread(20, 2000))) + "\"}," + tail("user");
      const std::string id = "msg_" + uuid(random_), request = "req_" + uuid(random_);
      const char* model = kModels[random_.below(std::size(kModels))];
      const std::uint64_t lines = random_.between(1, 4);
      std::string last;
      for (std::uint64_t n = 1; n <= lines; ++n) {
        last = head(cwd, sub) + R"("message":{"id":")" + id + R"(","type":"message","role":"assistant","model":")" +
               model + R"(","content":[{"type":"text","text":")" +
               std::string(pool_.take(random_, random_.spread(50, 4000))) +
               R"("}],"usage":{"input_tokens":)" + std::to_string(random_.between(1, 5000)) +
               R"(,"cache_creation_input_tokens":)" + std::to_string(random_.between(0, 30'000)) +
               R"(,"cache_read_input_tokens":)" + std::to_string(random_.between(0, 200'000)) +
               R"(,"output_tokens":)" + std::to_string(n * random_.between(1, 3000)) + R"(}},"requestId":")" +
               request + "\"," + tail("assistant");
        out += last;
      }
      if (recent_.size() < 3) recent_.push_back(last);
      else recent_[random_.below(3)] = last;
      out += head(cwd, false) + R"("message":{"role":"user","content":[{"type":"tool_result","content":")" +
             std::string(pool_.take(random_, random_.spread(100, 512 * 1024))) + "\"}]}," + tail("user");
    }
    return out;
  }

  std::string codex_line(const char* type, const std::string& payload) {
    return R"({"timestamp":")" + timestamp(second_ += 41) + R"(","type":")" + type + R"(","payload":)" + payload + "}\n";
  }

  std::string codex_file() {
    static const char* const kModels[] = {"gpt-5.5", "gpt-5.3-codex"};
    std::string out = codex_line("session_meta", R"({"id":")" + uuid(random_) +
                                                     R"(","cwd":"/Users/dev/codex-)" + std::to_string(random_.below(4)) +
                                                     R"(","originator":"codex_cli_rs","cli_version":"0.50.0"})");
    std::uint64_t input = 0, cached = 0, output = 0;
    const std::uint64_t size = target();
    while (out.size() < size) {
      if (random_.chance(0.2) || out.size() < 400)
        out += codex_line("turn_context", std::string(R"({"cwd":"/w","model":")") + kModels[random_.below(2)] + "\"}");
      out += codex_line("response_item", R"({"type":"function_call_output","call_id":"c","output":")" +
                                             std::string(pool_.take(random_, random_.spread(100, 256 * 1024))) + "\"}");
      input += random_.between(1000, 50'000);
      cached += random_.between(0, 1000);
      output += random_.between(10, 3000);
      out += codex_line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
                                         std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached) +
                                         R"(,"output_tokens":)" + std::to_string(output) + "}}}");
    }
    return out;
  }

  Random& random_;
  TextPool& pool_;
  std::uint64_t second_ = 0;
  std::vector<std::string> recent_;
};

// ---------------------------------------------------------------------------------------------
// Runs

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

quorvel::core::Store open_store(const fs::path& path) {
  auto store = quorvel::core::Store::open(path);
  if (!store) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), store.error().message().c_str());
    std::exit(1);
  }
  return std::move(*store);
}

// The report, its cache written before it returns; or, given `write`, the cache's write left
// there for the caller to run.
du::UsageReport compute(const Home& home, quorvel::core::Store& store, unsigned threads,
                        std::function<void()>* write = nullptr) {
  static std::mutex lock;
  du::WithStore with_store = [&store](const du::StoreStep& step) {
    std::lock_guard held(lock);
    step(store);
  };
  du::Later later;
  if (write) later = [write](std::function<void()> job) { *write = std::move(job); };
  return du::compute(quorvel::adapters::Context::for_home(home.home), with_store, home.projects, kNow, threads, later);
}

// The peer: the same files read with the same readers in contiguous blocks, four a thread, each
// thread taking the next block as it is done with one, as the report reads them; nothing looked
// up or kept.
std::size_t bare_read(const Home& home, unsigned threads) {
  std::vector<std::pair<bool, const fs::path*>> files;
  for (const auto& f : home.claude_files) files.emplace_back(true, &f);
  for (const auto& f : home.codex_files) files.emplace_back(false, &f);
  const std::size_t blocks = std::size_t(threads) * 4;
  const std::size_t per = std::max<std::size_t>(1, (files.size() + blocks - 1) / blocks);
  std::atomic<std::size_t> next = 0;
  std::vector<std::size_t> entries(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::size_t b; (b = next.fetch_add(1)) * per < files.size();) {
        for (std::size_t i = b * per; i < std::min(files.size(), (b + 1) * per); ++i) {
          auto usage = files[i].first ? au::read_claude(*files[i].second) : au::read_codex(*files[i].second);
          if (usage) entries[t] += usage->entries.size();
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  std::size_t all = 0;
  for (auto n : entries) all += n;
  return all;
}

// The Claude Code files in the order the report lists them: by project row, then by path below
// the row's history folder (a session's sub-agents at the session folder's place).
std::vector<fs::path> listed_order(const Home& home) {
  std::vector<std::pair<std::pair<std::size_t, std::vector<std::string>>, fs::path>> keyed;
  for (const auto& f : home.claude_files) {
    for (std::size_t row = 0; row < home.projects.size(); ++row) {
      const fs::path rel = f.lexically_relative(*home.projects[row].history);
      if (rel.empty() || *rel.begin() == "..") continue;
      std::vector<std::string> parts;
      for (const auto& part : rel) parts.push_back(part.string());
      keyed.push_back({{row, parts}, f});
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<fs::path> out;
  for (auto& [key, f] : keyed) out.push_back(f);
  return out;
}

// The readers and `total` over every file, in the report's order.
bool check(const Home& home, const du::UsageReport& report) {
  std::vector<au::FileUsage> claude, codex;
  for (const auto& f : listed_order(home)) claude.push_back(*au::read_claude(f));
  for (const auto& f : home.codex_files) codex.push_back(*au::read_codex(f));
  au::CountedKeys counted;
  const std::int64_t since = kNow - 2'592'000'000;
  const au::Usage a = au::total(au::Provider::claude, claude, counted, since);
  const au::Usage b = au::total(au::Provider::openai, codex, counted, since);
  auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(y)); };
  const bool same = report.tokens == a.tokens.total() + b.tokens.total() &&
                    report.recent_tokens == a.recent_tokens + b.recent_tokens &&
                    report.unpriced_tokens == a.unpriced_tokens + b.unpriced_tokens &&
                    near(report.cost_usd, a.cost_usd + b.cost_usd) &&
                    near(report.recent_cost_usd, a.recent_cost_usd + b.recent_cost_usd) &&
                    near(report.subagent_cost_usd, a.subagent_cost_usd + b.subagent_cost_usd) &&
                    report.files == home.claude_files.size() + home.codex_files.size();
  if (!same) {
    std::fprintf(stderr, "report: tokens %llu recent %llu unpriced %llu cost %.6f %.6f %.6f files %llu\n",
                 (unsigned long long)report.tokens, (unsigned long long)report.recent_tokens,
                 (unsigned long long)report.unpriced_tokens, report.cost_usd, report.recent_cost_usd,
                 report.subagent_cost_usd, (unsigned long long)report.files);
    std::fprintf(stderr, "readers: tokens %llu recent %llu unpriced %llu cost %.6f %.6f %.6f files %zu\n",
                 (unsigned long long)(a.tokens.total() + b.tokens.total()),
                 (unsigned long long)(a.recent_tokens + b.recent_tokens),
                 (unsigned long long)(a.unpriced_tokens + b.unpriced_tokens), a.cost_usd + b.cost_usd,
                 a.recent_cost_usd + b.recent_cost_usd, a.subagent_cost_usd + b.subagent_cost_usd,
                 home.claude_files.size() + home.codex_files.size());
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!(scale > 0)) {
    std::fprintf(stderr, "usage: bench_usage_cache [scale]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-bench-usage-cache-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  // The generated home goes with the program, also when a check fails.
  struct Remove {
    std::string folder;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove{folder};
  Home home{fs::path(folder) / "home", {}, {}, {}, 0};
  const fs::path journals = fs::path(folder) / "journals";

  Random random(20260101);
  const auto generated = Clock::now();
  TextPool pool(random, 8 << 20, kWords);
  Generator generator(random, pool);
  generator.claude(home, static_cast<std::size_t>(400 * scale));
  generator.codex(home, static_cast<std::size_t>(100 * scale));
  const std::size_t files = home.claude_files.size() + home.codex_files.size();
  std::printf("generated %zu transcripts, %.1f MB, in %.1f s under %s\n", files, static_cast<double>(home.bytes) / 1e6,
              std::chrono::duration<double>(Clock::now() - generated).count(), folder.c_str());

  // A cold report is timed until it is returned; its cache's write, which it leaves for later,
  // is timed on its own right after.
  int fresh = 0;
  std::vector<double> writes;
  auto cold_run = [&](unsigned threads) {
    auto store = open_store(journals / std::to_string(fresh++) / "state.sqlite");
    std::function<void()> write;
    const double took = seconds_of([&] { compute(home, store, threads, &write); });
    if (!write) {
      std::fprintf(stderr, "the cold report left no cache to write\n");
      std::exit(1);
    }
    writes.push_back(seconds_of(write));
    return took;
  };

  const unsigned threads = du::workers();
  {
    auto store = open_store(journals / "check" / "state.sqlite");
    const auto report = compute(home, store, threads);
    if (!check(home, report) || !check(home, compute(home, store, threads))) {
      std::fprintf(stderr, "the report's totals differ from the readers'\n");
      return 1;
    }
  }
  bare_read(home, threads);  // the file cache is warm from here on

  // Round by round: the cold report and the bare read in turns, the warm report right after, so
  // a change of load falls on the three alike; each round gives its own ratios.
  auto warm_store = open_store(journals / "warm" / "state.sqlite");
  compute(home, warm_store, threads);
  const int rounds = bench::sized(9, 1);
  std::vector<double> cold, bare, warm, cold_one, cold_eight, cold_ratios, warm_ratios;
  for (int run = 0; run < rounds; ++run) {
    auto time_cold = [&] { cold.push_back(cold_run(threads)); };
    auto time_bare = [&] { bare.push_back(seconds_of([&] { bare_read(home, threads); })); };
    if (run % 2) time_cold(), time_bare();
    else time_bare(), time_cold();
    warm.push_back(seconds_of([&] { compute(home, warm_store, threads); }));
    cold_ratios.push_back(cold.back() / bare.back());
    warm_ratios.push_back(warm.back() / cold.back());
    cold_one.push_back(cold_run(1));
    cold_eight.push_back(cold_run(8));
  }

  const double mb = static_cast<double>(home.bytes) / 1e6;
  std::printf("medians of %d rounds, %zu files, %.1f MB, %u workers\n", rounds, files, mb, threads);
  std::printf("  bare parallel read:   %8.3f s  (%7.1f MB/s)\n", median(bare), mb / median(bare));
  std::printf("  compute, cold:        %8.3f s  (%7.1f MB/s)\n", median(cold), mb / median(cold));
  std::printf("  its cache's write:    %8.3f s  (after the report)\n", median(writes));
  std::printf("  compute, warm:        %8.3f s\n", median(warm));
  std::printf("  compute, cold, 1 worker:  %8.3f s\n", median(cold_one));
  std::printf("  compute, cold, 8 workers: %8.3f s\n", median(cold_eight));
  auto spread = [](const char* name, const std::vector<double>& ratios, double goal) {
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const double m = median(ratios);
    std::printf("  %s=%.2f (%.2f..%.2f over the rounds, goal %.2f %s)\n", name, m, *low, *high, goal,
                m <= goal ? "met" : "missed");
  };
  spread("cold/read", cold_ratios, 1.15);
  spread("warm/cold", warm_ratios, 0.15);
  std::printf("ratio cold/read=%.2f warm/cold=%.2f\n", median(cold_ratios), median(warm_ratios));
  return 0;
}

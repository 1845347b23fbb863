// Searches generated Claude Code and Codex transcripts with the session search and with
// `LC_ALL=C grep -F -i -c`, and prints the bytes each gets through per second.
//
// A seeded generator writes, in a fresh temporary home, about 1 GB of transcripts: 400 Claude
// Code files (prompts, assistant text and tool calls, tool results of 100 bytes to 1 MB) and 200
// Codex rollouts (messages, tool outputs of up to 1 MB, token counts), their text full of JSON
// escapes and non-ASCII words. An ASCII word is planted in 150 messages in mixed letter case and
// a non-ASCII word in 150 others, each message in another file where possible, so that no search
// reaches the hit limit and every file is read. Before any timing each query must give exactly
// its planted hits, and grep must count as many lines.
//
// Each side then runs five times on a warm cache, alternating; the medians are printed as MB/s
// and as how many GB a search gets through in its 10 s. The ASCII word passes the byte
// pre-check only on its own lines; the non-ASCII word sends every line through the JSON parser.
// The last line gives the time ratios: the search over grep.
//
//   bench_search [scale]   (default 1: about 1 GB)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "generated_text.h"
#include "quorvel/adapters/context.h"
#include "quorvel/desktop/search.h"

namespace {

namespace fs = std::filesystem;
namespace search = quorvel::desktop::search;
using Clock = std::chrono::steady_clock;

// Fewer files in the smallest run, still more than the planted messages.
const std::size_t kClaudeFiles = bench::sized<std::size_t>(400, 120);
const std::size_t kCodexFiles = bench::sized<std::size_t>(200, 40);
constexpr std::size_t kPlanted = 150;
constexpr const char* kAsciiWord = "zephyrquill";
constexpr const char* kAsciiForms[] = {"zephyrquill", "ZephyrQuill", "ZEPHYRQUILL", "zephyrQUILL"};
constexpr const char* kNonAsciiWord = "ölçümkuşu";       // as planted, and grep's pattern
constexpr const char* kNonAsciiQuery = "ÖLÇÜMKUŞU";      // what the search is asked for

using bench::FileOut;
using bench::Random;
using bench::TextPool;
using bench::timestamp;
using bench::uuid;

// The words the generated messages are made of.
constexpr const char* kWords[] = {
    "the",    "build", "failed", "src/main.rs", "error:", "\\n",   "\\t",     "\\\"quoted\\\"", "\\\\path", "é",
    "日本語", "🙂",    "\\u00e9", "fn",         "return", "{",     "}",       "=>",             "usage",    "Ölçü",
    "let x = 42;", "warning", "ok", "Привет", "λ",      "0x7fff", "npm",    "install",        "--save",   "cwd",
    "passed", "🚀",    "Ünïcödé", "\\r\\n",     "ZEPHYR", "quill", "kuşu",    "test",           "Error",    "HTTP"};

// What to plant in one file: the ASCII word, the non-ASCII word, or both.
struct Plant {
  bool ascii = false;
  bool non_ascii = false;
};

class Generator {
 public:
  Generator(Random& random, TextPool& pool) : random_(random), pool_(pool) {}

  // Writes every file; gives their paths and total size.
  std::uint64_t write(const fs::path& home, double scale) {
    const std::size_t files = kClaudeFiles + kCodexFiles;
    std::vector<Plant> plants(files);
    for (std::size_t i : pick(files)) plants[i].ascii = true;
    for (std::size_t i : pick(files)) plants[i].non_ascii = true;
    const auto per_file = static_cast<std::uint64_t>(1e9 * scale / files);
    std::uint64_t bytes = 0;
    for (std::size_t n = 0; n < files; ++n) {
      const std::uint64_t target = per_file / 2 + random_.below(per_file);
      bytes += n < kClaudeFiles ? claude(home, n, target, plants[n]) : codex(home, n, target, plants[n]);
    }
    return bytes;
  }

 private:
  // kPlanted distinct file numbers out of `files`.
  std::vector<std::size_t> pick(std::size_t files) {
    std::vector<std::size_t> all(files);
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), random_.engine());
    all.resize(std::min(kPlanted, files));
    return all;
  }

  // Message text of about `length` bytes holding the planted word at a random place.
  std::string text(std::size_t length, const char* planted) {
    std::string out(pool_.take(random_, length));
    if (planted) out.insert(std::min(out.size(), out.find(' ', random_.below(out.size() + 1))), std::string(" ") + planted);
    return out;
  }

  const char* ascii_form() { return kAsciiForms[random_.below(std::size(kAsciiForms))]; }

  std::uint64_t claude(const fs::path& home, std::size_t n, std::uint64_t target, Plant plant) {
    const fs::path folder = home / ".claude/projects" / ("-Users-dev-project-" + std::to_string(n % 25));
    fs::create_directories(folder);
    const std::string session = uuid(random_);
    FileOut out(folder / (session + ".jsonl"));
    const std::string head = R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":"/Users/dev/project-)" +
                             std::to_string(n % 25) + R"(","sessionId":")" + session +
                             R"(","version":"2.1.3","gitBranch":"main",)";
    const auto tail = [&](const char* type) {
      return R"("type":")" + std::string(type) + R"(","uuid":")" + uuid(random_) + R"(","timestamp":")" +
             timestamp(++second_) + "\"}";
    };
    const std::uint64_t plant_at = random_.below(target);
    // Past its size, a file still takes what it has to plant.
    while (out.size() < target || plant.ascii || plant.non_ascii) {
      const bool due = out.size() >= plant_at;
      const char* planted = due && plant.ascii ? ascii_form() : due && plant.non_ascii ? kNonAsciiWord : nullptr;
      if (planted == kNonAsciiWord) plant.non_ascii = false;
      else if (planted) plant.ascii = false;
      if (random_.chance(0.3) || planted) {
        out.line(head + R"("message":{"role":"user","content":")" + text(random_.spread(20, 2000), planted) + "\"}," +
                 tail("user"));
        continue;
      }
      const bool prose = random_.chance(0.5);
      const std::string block =
          prose ? R"({"type":"text","text":")" + text(random_.spread(50, 4000), nullptr) + "\"}"
                : R"({"type":"tool_use","id":"toolu_)" + uuid(random_) + R"(","name":"Bash","input":{"command":")" +
                      text(random_.spread(20, 400), nullptr) + "\"}}";
      out.line(head + R"("message":{"id":"msg_)" + uuid(random_) +
               R"(","type":"message","role":"assistant","model":"claude-opus-4-8","content":[)" + block +
               R"(],"usage":{"input_tokens":12,"output_tokens":300}},)" + tail("assistant"));
      if (!prose) {
        out.line(head + R"("message":{"role":"user","content":[{"tool_use_id":"toolu_)" + uuid(random_) +
                 R"(","type":"tool_result","content":")" + text(random_.spread(100, 1 << 20), nullptr) +
                 R"(","is_error":false}]},)" + tail("user"));
      }
    }
    return out.size();
  }

  std::uint64_t codex(const fs::path& home, std::size_t n, std::uint64_t target, Plant plant) {
    const fs::path folder = home / ".codex/sessions/2026/01" / std::to_string(10 + n % 18);
    fs::create_directories(folder);
    FileOut out(folder / ("rollout-2026-01-01T00-00-00-" + uuid(random_) + ".jsonl"));
    const auto line = [&](const char* type, const std::string& payload) {
      return R"({"timestamp":")" + timestamp(++second_) + R"(","type":")" + type + R"(","payload":)" + payload + "}";
    };
    out.line(line("session_meta", R"({"id":")" + uuid(random_) + R"(","cwd":"/Users/dev/codex","cli_version":"0.50.0"})"));
    const std::uint64_t plant_at = random_.below(target);
    // Past its size, a file still takes what it has to plant.
    while (out.size() < target || plant.ascii || plant.non_ascii) {
      const bool due = out.size() >= plant_at;
      const char* planted = due && plant.ascii ? ascii_form() : due && plant.non_ascii ? kNonAsciiWord : nullptr;
      if (planted == kNonAsciiWord) plant.non_ascii = false;
      else if (planted) plant.ascii = false;
      if (random_.chance(0.3) || planted) {
        const bool user = random_.chance(0.5);
        out.line(line("response_item", std::string(R"({"type":"message","role":")") + (user ? "user" : "assistant") +
                                           R"(","content":[{"type":")" + (user ? "input_text" : "output_text") +
                                           R"(","text":")" + text(random_.spread(50, 8000), planted) + "\"}]}"));
        continue;
      }
      out.line(line("response_item", R"({"type":"function_call_output","call_id":"call_)" + uuid(random_) +
                                          R"(","output":")" + text(random_.spread(100, 1 << 20), nullptr) + "\"}"));
      out.line(line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
                                     std::to_string(random_.below(1 << 20)) + R"(,"output_tokens":7}}})"));
    }
    return out.size();
  }

  Random& random_;
  TextPool& pool_;
  std::uint64_t second_ = 0;
};

std::vector<std::string> grep_command(const char* word, const std::vector<search::SearchFile>& files) {
  std::vector<std::string> command = {"grep", "-F", "-i", "-c", word};
  for (const search::SearchFile& file : files) command.push_back(file.path.string());
  return command;
}

// The lines grep counts over all files.
std::uint64_t grep_count(const char* word, const std::vector<search::SearchFile>& files, const fs::path& scratch) {
  std::uint64_t total = 0;
  for (const std::string& line : bench::lines_of(grep_command(word, files), scratch.c_str())) {
    total += std::stoull(line.substr(line.rfind(':') + 1));
  }
  return total;
}

struct Searched {
  search::Done done;
  bool matched_right = true;  // every hit's match is the planted word
};

Searched search_all(const quorvel::adapters::Context& context, const char* query, const std::vector<std::string>& forms) {
  Searched out;
  const auto files = search::files(context, {});
  out.done = search::run(files, query, {}, [&](search::Hit hit) {
    out.matched_right = out.matched_right && std::find(forms.begin(), forms.end(), hit.matched) != forms.end();
  }, std::chrono::hours(1));
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double grep = 0;
  double ours = 0;
};

// Checks both sides' counts, then times five alternating runs of each; false when a count is off.
bool measure(const char* label, const quorvel::adapters::Context& context, const char* grep_word, const char* query,
             const std::vector<std::string>& forms, std::uint64_t bytes, const fs::path& scratch, Figures& figures) {
  const auto files = search::files(context, {});
  const std::uint64_t lines = grep_count(grep_word, files, scratch);
  const Searched searched = search_all(context, query, forms);
  std::printf("%-9s grep counts %llu lines of \"%s\"; the search finds %llu hits of \"%s\" in %llu files%s\n", label,
              (unsigned long long)lines, grep_word, (unsigned long long)searched.done.hits, query,
              (unsigned long long)searched.done.files, searched.done.truncated ? " (truncated)" : "");
  if (lines != kPlanted || searched.done.hits != kPlanted || !searched.matched_right || searched.done.truncated ||
      searched.done.files != files.size()) {
    std::fprintf(stderr, "%s: the counts are not the %zu planted\n", label, kPlanted);
    return false;
  }
  std::vector<double> grep_times, our_times;
  const std::vector<std::string> command = grep_command(grep_word, files);
  for (int round = 0; round < bench::sized(5, 1); ++round) {
    auto start = Clock::now();
    if (bench::run(command) != 0) bench::die("grep");
    grep_times.push_back(seconds_since(start));
    start = Clock::now();
    search_all(context, query, forms);
    our_times.push_back(seconds_since(start));
  }
  figures = {median(grep_times), median(our_times)};
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-9s grep %.3f s %7.0f MB/s   search %.3f s %7.0f MB/s, %.1f GB in 10 s\n", label, figures.grep,
              mb / figures.grep, figures.ours, mb / figures.ours, mb / figures.ours * 10 / 1000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!(scale > 0)) {
    std::fprintf(stderr, "usage: bench_search [scale]\n");
    return 2;
  }
  ::setenv("LC_ALL", "C", 1);
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-bench-search-XXXXXX";
  if (!::mkdtemp(folder.data())) bench::die("mkdtemp");
  const fs::path root = folder;
  const fs::path home = root / "home";

  Random random(20261214);
  const auto generate_start = Clock::now();
  TextPool pool(random, bench::sized(16 << 20, 1 << 20), kWords);
  const std::uint64_t bytes = Generator(random, pool).write(home, scale);
  std::printf("generated %.2f GB in %zu Claude Code and %zu Codex files in %.1f s under %s\n", bytes / 1e9, kClaudeFiles,
              kCodexFiles, seconds_since(generate_start), home.c_str());

  const auto context = quorvel::adapters::Context::for_home(home);
  Figures ascii, non_ascii;
  const std::vector<std::string> ascii_forms(std::begin(kAsciiForms), std::end(kAsciiForms));
  const bool ok = measure("ascii", context, kAsciiWord, kAsciiWord, ascii_forms, bytes, root / "grep.out", ascii) &&
                  measure("nonascii", context, kNonAsciiWord, kNonAsciiQuery, {kNonAsciiWord}, bytes, root / "grep.out",
                          non_ascii);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (!ok) return 1;
  std::printf("ratio ascii/grep=%.2f nonascii/grep=%.2f\n", ascii.ours / ascii.grep, non_ascii.ours / non_ascii.grep);
  return 0;
}

// Reads generated Claude Code transcripts and Codex rollouts with the usage readers and with a
// bare simdjson On-Demand loop, and prints the bytes each parses per second per core.
//
// A seeded generator writes, in a fresh temporary home, about 1 GB of Claude Code transcripts
// (about 300 files, some in `subagents` folders: assistant messages of 2 to 4 lines each, tool
// results of 100 bytes to 2 MB with escapes and non-ASCII text, a few 8 MB lines, messages
// copied into a sub-agent's file) and about 200 MB of Codex rollouts (large `response_item`
// lines, growing token totals, a restart, two models), and records the expected per-model
// totals. Before any timing both readers must give those totals.
//
// The baseline reads each file whole into one reused padded buffer, parses every line in place
// with simdjson On-Demand and sums the same tokens with the same key rule. Each side then runs
// five times on one thread with a warm cache (alternating, so a change of load falls on both);
// the medians are printed as bytes per second per core, and ours also on par::workers() threads.
// The last line gives the time ratios: ours over the baseline.
//
//   bench_usage [scale]   (default 1: 1 GB of Claude Code and 200 MB of Codex files)

#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_kit.h"
#include "generated_text.h"
#include "quorvel/adapters/usage.h"
#include "quorvel/core/par.h"

namespace {

using bench::seconds_of;

namespace fs = std::filesystem;
namespace usage = quorvel::adapters::usage;
namespace od = simdjson::ondemand;
using Clock = std::chrono::steady_clock;
using Totals = std::map<std::string, usage::Tokens>;

// ---------------------------------------------------------------------------------------------
// Generator

using bench::FileOut;
using bench::Random;
using bench::TextPool;
using bench::timestamp;
using bench::uuid;

// The words the generated messages are made of.
constexpr const char* kWords[] = {
    "the",     "build",  "failed", "src/main.rs", "error:",  "\\n",       "\\t",   "\\\"quoted\\\"", "\\\\path",
    "é",       "日本語", "🙂",     "\\u00e9",     "fn",      "return",    "{",     "}",              "=>",
    "usage",   "\\\"usage\\\": 1", "assistant", "let x = 42;", "warning", "ok",   "Привет", "λ",
    "0x7fff",  "npm",    "install", "--save",     "cwd",     "passed",    "🚀",    "Ünïcödé",        "\\r\\n"};

void add_tokens(usage::Tokens& into, const usage::Tokens& t) { into.add(t); }

// What a generator hands to `measure`: the files in the order they were written, their real size,
// and the token sums a correct reader must reach for each model. A model gets an entry in
// `expected` only when something is counted for it, which matters because `same` compares whole
// maps.
struct Corpus {
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  Totals expected;
};

// Claude Code transcripts. Every message's final line gives its tokens; the first file that
// holds a message counts it.
class ClaudeGenerator {
 public:
  ClaudeGenerator(Random& random, TextPool& pool) : random_(random), pool_(pool) {}

  // Sizes everything from `bytes`. At 1e9 that gives 300 files, of which 30 are sub-agent files
  // and 4 ask for a huge line. At 1e7 the formula yields 3, so the floor of 10 applies, with 1
  // sub-agent file and 1 huge line.
  Corpus write(const fs::path& home, std::uint64_t bytes) {
    Corpus corpus;
    const std::size_t files = std::max<std::size_t>(10, static_cast<std::size_t>(300.0 * bytes / 1e9));
    const std::size_t subagents = files / 10;
    const std::size_t huge = std::max<std::size_t>(1, files / 75);  // files with an 8 MB line
    const std::uint64_t per_file = bytes / files;
    for (std::size_t n = 0; n < files; ++n) {
      // Sub-agent files come last because their path and their repeated messages are taken from
      // sessions already written. With at least 10 files, 9 or more main sessions exist by then,
      // so the modulo by `sessions_.size()` below has a nonzero divisor.
      const bool sub = n >= files - subagents;
      const fs::path project = home / ".claude/projects" / ("-Users-dev-project-" + std::to_string(n % 12));
      fs::path path = sub ? project / sessions_.at(n % sessions_.size()) / "subagents" / ("agent-" + uuid(random_) + ".jsonl")
                          : project / (uuid(random_) + ".jsonl");
      if (!sub) sessions_.push_back(path.stem().string());
      fs::create_directories(path.parent_path());
      // Targets run from half to one and a half times the mean, so the corpus comes out near
      // `bytes` overall while file sizes differ. `write_file` may overshoot its target by the last
      // lines it writes, which is why the returned size is summed and not the target.
      const std::uint64_t target = per_file / 2 + random_.below(per_file);
      corpus.bytes += write_file(path, target, sub, n < huge, corpus.expected);
      corpus.files.push_back(path);
    }
    return corpus;
  }

 private:
  // A written message, kept whole so that a sub-agent's file can repeat it byte for byte. Since
  // the copy is the final line, it carries the same tokens, and the total is the same whichever
  // file's copy is counted.
  struct Message {
    std::string line;  // the final line, as written
    std::string key;   // id, 0, request id, 0
    std::string model;
    usage::Tokens tokens;
  };

  // Writes one transcript and adds its newly seen messages to `expected`. It sets `cwd_` and
  // `session_` before the first line because `head` reads them. The size is tested only at the top
  // of the loop, so a message is followed by its tool result even when the message already passed
  // the target.
  std::uint64_t write_file(const fs::path& path, std::uint64_t target, bool sub, bool huge, Totals& expected) {
    FileOut out(path);
    cwd_ = "/Users/dev/project-" + std::to_string(random_.below(12));
    session_ = path.stem().string();
    out.line(user_line(pool_.take(random_, random_.spread(20, 2000)), ""));
    // A sub-agent's file repeats some messages of an earlier session: they count once.
    if (sub) {
      // These lines bypass `counted_` and `expected`: their keys were entered when the messages
      // were first written, or their model starts with '<' and doesn't count at all.
      for (const Message& m : recent_) out.line(m.line);
    }
    // The huge result waits until the file is past half its target. At 8 MiB it is larger than the
    // whole target, which stays near 5 MB at most, so it ends the loop.
    bool huge_pending = huge;
    while (out.size() < target) {
      if (random_.chance(0.1)) out.line(user_line(pool_.take(random_, random_.spread(20, 4000)), ""));
      Message m = message(out, sub);
      // The model test comes first, so a `<synthetic>` message neither enters `counted_` nor
      // creates an entry in `expected`. Both readers have to leave such messages out as well.
      if (!m.model.starts_with('<') && counted_.insert(m.key).second) add_tokens(expected[m.model], m.tokens);
      if (recent_.size() < 3) recent_.push_back(m);
      else recent_[random_.below(3)] = m;
      // This size may be replaced just below by the huge one. It is drawn in either case, so the
      // sequence of random numbers moves on in the same way.
      std::size_t result = random_.spread(100, 2 << 20);
      if (huge_pending && out.size() > target / 2) {
        result = 8 << 20;
        huge_pending = false;
      }
      out.line(user_line("", pool_.take(random_, result)));
    }
    return out.size();
  }

  // Opens the JSON object and leaves it open after a comma; the caller adds `message` and then
  // `tail`, which closes it. The line's `type` therefore comes after the message, so a reader
  // going front to back meets the usage before it knows the line is an assistant's.
  std::string head(bool sub) const {
    return R"({"parentUuid":"p","isSidechain":)" + std::string(sub ? "true" : "false") +
           R"(,"userType":"external","cwd":")" + cwd_ + R"(","sessionId":")" + session_ +
           R"(","version":"2.1.3","gitBranch":"main",)";
  }

  // Writes the last fields and the closing brace. `second_` is advanced for every line and not
  // reset between files, so it keeps rising through the whole corpus.
  std::string tail(const char* type) {
    return R"("type":")" + std::string(type) + R"(","uuid":")" + uuid(random_) + R"(","timestamp":")" +
           timestamp(++second_) + "\"}";
  }

  // An empty `result` selects the plain prompt form, anything else the tool result form. Text is
  // pasted between the quotes as it is, without escaping, so the pool's words must already be
  // valid inside a JSON string; that is why they spell out `\\n` and `\\\"`.
  std::string user_line(std::string_view prompt, std::string_view result) {
    std::string line = head(false) + R"("message":{"role":"user","content":)";
    if (result.empty()) {
      line += "\"" + std::string(prompt) + "\"},";
    } else {
      line += R"([{"tool_use_id":"toolu_)" + uuid(random_) + R"(","type":"tool_result","content":")" +
              std::string(result) + R"(","is_error":false}]},)";
    }
    line += tail("user");
    // Inserted just before the closing brace that `tail` wrote, so this has to come after the
    // `tail` call.
    if (!result.empty()) line.insert(line.size() - 1, R"(,"toolUseResult":{"stdout":"done","interrupted":false})");
    return line;
  }

  // One assistant message over 2 to 4 lines (one per content block), its output growing.
  Message message(FileOut& out, bool sub) {
    // Two models are listed twice, so each of them is drawn for 2 messages in 8 on average, and
    // each of the others for 1 in 8.
    static const char* const kModels[] = {"claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5-20251001",
                                          "claude-fable-5", "claude-opus-4-8", "claude-sonnet-4-6",
                                          "claude-retired-unpriced", "<synthetic>"};
    Message m;
    m.model = kModels[random_.below(std::size(kModels))];
    const std::string id = "msg_" + uuid(random_);
    const std::string request = "req_" + uuid(random_);
    // The same byte sequence that `baseline_claude` hashes: id, a zero byte, request id, a zero
    // byte.
    m.key = id + '\0' + request + '\0';
    const bool split = random_.chance(0.7);
    const bool fast = m.model == "claude-opus-4-8" && random_.chance(0.1);
    const bool search = random_.chance(0.05);
    usage::Tokens t{.i = random_.between(1, 5000), .r = random_.between(0, 200'000)};
    // The cache writes as one sum. With a split, 10000 may become 4000 in `w5` and 6000 in `w1`;
    // without one, the whole 10000 is expected in `w5`, because the line then says nothing about
    // how long the entries live.
    std::uint64_t creation = random_.between(0, 30'000);
    if (split) {
      t.w5 = random_.between(0, creation);
      t.w1 = creation - t.w5;
    } else {
      t.w5 = creation;
    }
    t.s = search ? random_.between(1, 5) : 0;
    const std::uint64_t lines = random_.between(2, 4);
    for (std::uint64_t n = 1; n <= lines; ++n) {
      // The expected output is that of the last line, not the largest one. The factor is drawn
      // anew for each line, so the figure can also drop: 1 * 2500 and then 2 * 100 gives 2500
      // followed by 200, and 200 counts. A reader that added the lines up or kept the maximum
      // would fail the check.
      t.o = n * random_.between(1, 3000);
      std::string block =
          random_.chance(0.5)
              ? R"({"type":"text","text":")" + std::string(pool_.take(random_, random_.spread(50, 4000))) + "\"}"
              : R"({"type":"tool_use","id":"toolu_)" + uuid(random_) + R"(","name":"Bash","input":{"command":")" +
                    std::string(pool_.take(random_, random_.spread(50, 10'000))) + "\"}}";
      std::string u = R"("input_tokens":)" + std::to_string(t.i) + R"(,"cache_creation_input_tokens":)" +
                      std::to_string(creation) + R"(,"cache_read_input_tokens":)" + std::to_string(t.r);
      // Without this object a reader sees only `cache_creation_input_tokens` and must put all of
      // it in `w5`.
      if (split)
        u += R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(t.w5) +
             R"(,"ephemeral_1h_input_tokens":)" + std::to_string(t.w1) + "}";
      u += R"(,"output_tokens":)" + std::to_string(t.o);
      if (search) u += R"(,"server_tool_use":{"web_search_requests":)" + std::to_string(t.s) + "}";
      u += R"(,"service_tier":"standard")";
      // Only the line shows the fast mode; the expected tokens stay under the plain model name.
      if (fast) u += R"(,"speed":"fast")";
      m.line = head(sub) + R"("message":{"id":")" + id + R"(","type":"message","role":"assistant","model":")" +
               m.model + R"(","content":[)" + block + R"(],"stop_reason":null,"stop_sequence":null,"usage":{)" + u +
               R"(}},"requestId":")" + request + "\"," + tail("assistant");
      out.line(m.line);
    }
    // After the loop `t` holds the output of the last line, matching `m.line`, which was
    // overwritten on every pass.
    m.tokens = t;
    return m;
  }

  // References, so the caller's random source and pool must outlive this object, and every draw
  // made here moves the caller's sequence on.
  Random& random_;
  TextPool& pool_;
  std::string cwd_, session_;
  std::uint64_t second_ = 0;
  // File stems of the main sessions, used as folder names for the sub-agent files.
  std::vector<std::string> sessions_;
  // At most three messages, carried over from file to file. Once three are held, a new one
  // replaces one of them at random, so older messages can stay on for a while.
  std::vector<Message> recent_;
  // Keys counted so far in the whole corpus, not per file, since a repeated message lives in a
  // different file from the first one.
  std::unordered_set<std::string> counted_;
};

// Codex rollouts: totals that grow through a session, restart once in some files, and models
// that change between turns.
class CodexGenerator {
 public:
  CodexGenerator(Random& random, TextPool& pool) : random_(random), pool_(pool) {}

  // Gives 40 files of about 5 MB for 200e6 bytes, and no fewer than 4 at small scales. The day
  // folders run from 10 to 27, so they need no zero padding.
  Corpus write(const fs::path& home, std::uint64_t bytes) {
    Corpus corpus;
    const std::size_t files = std::max<std::size_t>(4, static_cast<std::size_t>(40.0 * bytes / 200e6));
    const std::uint64_t per_file = bytes / files;
    for (std::size_t n = 0; n < files; ++n) {
      const fs::path path = home / ".codex/sessions/2026/01" / (std::to_string(10 + n % 18)) /
                            ("rollout-2026-01-01T00-00-00-" + uuid(random_) + ".jsonl");
      fs::create_directories(path.parent_path());
      corpus.bytes += write_file(path, per_file / 2 + random_.below(per_file), corpus.expected);
      corpus.files.push_back(path);
    }
    return corpus;
  }

 private:
  // Running token totals of a session. `input` includes `cached` and `writes`; `count` draws them
  // so that their sum stays below `input`, which keeps the unsigned subtractions from wrapping.
  struct Four {
    std::uint64_t input = 0, cached = 0, writes = 0, output = 0;
  };

  // `payload` must be finished JSON text, as it is pasted in without quotes.
  std::string line(const char* type, const std::string& payload) {
    return R"({"timestamp":")" + timestamp(++second_) + R"(","type":")" + type + R"(","payload":)" + payload + "}";
  }

  std::uint64_t write_file(const fs::path& path, std::uint64_t target, Totals& expected) {
    static const char* const kModels[] = {"gpt-5.5", "gpt-5.4", "gpt-5.3-codex", "gpt-retired-unpriced"};
    FileOut out(path);
    out.line(line("session_meta", R"({"id":")" + uuid(random_) +
                                      R"(","cwd":"/Users/dev/codex-project","originator":"codex_cli_rs",)" +
                                      (random_.chance(0.2) ? R"("parent_thread_id":"t1",)" : "") +
                                      R"("cli_version":"0.50.0","instructions":")" +
                                      std::string(pool_.take(random_, 3000)) + R"(","git":{"branch":"main"}})"));
    // Starts at zero for every file, as do the readers' running totals.
    Four totals;
    std::string model;
    // Totals before the first turn's model are the starting point, not counted.
    if (random_.chance(0.3)) totals = count(out, totals, totals, model, expected);
    int events = 0;
    bool restarted = false;
    while (out.size() < target) {
      // `model` is empty on the first pass, so a `turn_context` line is written before any count
      // in the loop. Every count written here therefore belongs to a model.
      if (model.empty() || random_.chance(0.15)) {
        model = kModels[random_.below(std::size(kModels))];
        out.line(line("turn_context", R"({"cwd":"/Users/dev/codex-project","approval_policy":"on-request",)"
                                      R"("sandbox_policy":{"mode":"workspace-write"},"model":")" +
                                          model + R"(","effort":"medium","summary":"auto"})"));
      }
      out.line(line("response_item", R"({"type":"function_call_output","call_id":"call_)" + uuid(random_) +
                                          R"(","output":")" +
                                          std::string(pool_.take(random_, random_.spread(1000, 400'000))) + "\"}"));
      if (random_.chance(0.3))
        out.line(line("response_item", R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                                            std::string(pool_.take(random_, random_.spread(100, 20'000))) + "\"}]}"));
      Four next = totals;
      // Decided once per file: `events` equals 20 only at the twentieth count in the loop, and
      // half of the files that get that far restart there. Later passes raise it beyond 20, or
      // stop raising it once `restarted` is set.
      if (!restarted && ++events == 20 && random_.chance(0.5)) {
        next = Four{};  // the session's counting starts again
        restarted = true;
      }
      // `totals` is what the previous line said and `next` what the new one grows from. They
      // differ only at a restart, where growth begins at zero.
      totals = count(out, totals, next, model, expected);
      if (random_.chance(0.2)) out.line(line("event_msg", R"({"type":"agent_message","message":"done"})"));
    }
    return out.size();
  }

  // Writes a token count line with totals grown from `base`; returns the new totals.
  Four count(FileOut& out, const Four& previous, Four base, const std::string& model, Totals& expected) {
    // The limits keep the parts inside the input: with 10000 of input, `cached` is at most 5000;
    // if it is 4000, `writes` is at most 1500, leaving 4500 or more uncached.
    const std::uint64_t input = random_.between(1000, 60'000);
    const std::uint64_t cached = random_.between(0, input / 2);
    const std::uint64_t writes = random_.between(0, (input - cached) / 4);
    const std::uint64_t output = random_.between(10, 4000);
    Four next{base.input + input, base.cached + cached, base.writes + writes, base.output + output};
    const auto sum = [](const Four& f) { return (f.input - f.cached - f.writes) + f.cached + f.writes + f.output; };
    // Judged from the written totals alone, as a reader has to, and not from `base`. After 500000,
    // new totals of 30000 mean a restart and all 30000 count. The parts cancel out, so the sum is
    // simply input plus output.
    const bool restart = sum(next) < sum(previous);
    // With no model yet nothing is counted, but the totals are still written and returned, so the
    // next change is measured from them.
    if (!model.empty()) {
      // Each kind's change stops at 0; after a restart the new totals are the change.
      const auto less = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
      const Four from = restart ? Four{} : previous;
      usage::Tokens& t = expected[model];
      t.i += less(next.input - next.cached - next.writes, from.input - from.cached - from.writes);
      t.r += less(next.cached, from.cached);
      t.w5 += less(next.writes, from.writes);
      t.o += less(next.output, from.output);
    }
    // `total_tokens` adds only input and output because the cached and written tokens are already
    // part of the input.
    auto usage_text = [](const Four& f) {
      return R"({"input_tokens":)" + std::to_string(f.input) + R"(,"cached_input_tokens":)" + std::to_string(f.cached) +
             R"(,"cache_write_input_tokens":)" + std::to_string(f.writes) + R"(,"output_tokens":)" +
             std::to_string(f.output) + R"(,"reasoning_output_tokens":0,"total_tokens":)" +
             std::to_string(f.input + f.output) + "}";
    };
    out.line(line("event_msg", R"({"type":"token_count","info":{"total_token_usage":)" + usage_text(next) +
                                   R"(,"last_token_usage":)" + usage_text(Four{input, cached, writes, output}) +
                                   R"(,"model_context_window":272000},"rate_limits":null})"));
    return next;
  }

  Random& random_;
  TextPool& pool_;
  std::uint64_t second_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Baseline: the whole file in one padded buffer, every line parsed in place.

class Baseline {
 public:
  // Reads the file into the shared buffer, which only grows, so after the largest file no run
  // allocates here again. Bytes beyond `size_` may be left over from an earlier file; they serve
  // only as the padding simdjson may read past the end. A short read returns false and the caller
  // skips the file.
  bool load(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (buffer_.size() < static_cast<std::size_t>(size) + simdjson::SIMDJSON_PADDING)
      buffer_.resize(static_cast<std::size_t>(size) + simdjson::SIMDJSON_PADDING);
    size_ = std::fread(buffer_.data(), 1, static_cast<std::size_t>(size), f);
    std::fclose(f);
    return size_ == static_cast<std::size_t>(size);
  }

  // Hands each nonempty line that simdjson accepts to `on_document`; a line it rejects is passed
  // over silently. The parser is reused, so the document and all string views taken from it are
  // valid only until the callback returns, and whatever must last longer has to be copied.
  template <class OnDocument>
  void each_line(OnDocument&& on_document) {
    const char* data = buffer_.data();
    const char* end = data + size_;
    for (const char* at = data; at < end;) {
      // Splitting at raw newline bytes is enough: JSON strings must escape a newline, so none
      // occurs inside a value. A last line without a newline ends at `end`.
      const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = feed ? feed : end;
      od::document doc;
      // The third argument is the room left in the whole buffer, not in the line. The lines that
      // follow, or the padding after the last one, thus serve as this line's padding and nothing
      // has to be copied.
      if (stop > at && parser_.iterate(at, static_cast<std::size_t>(stop - at),
                                       static_cast<std::size_t>(data + buffer_.size() - at))
                               .get(doc) == simdjson::SUCCESS)
        on_document(doc);
      // After an unterminated last line this is one past `end`, still inside the buffer thanks to
      // the padding, and the loop stops.
      at = stop + 1;
    }
  }

 private:
  od::parser parser_;
  std::vector<char> buffer_;
  std::size_t size_ = 0;
};

// Anything that isn't an unsigned integer, such as null, a string or a negative number, counts as
// 0 instead of failing the line.
std::uint64_t count_of(od::value v) {
  std::uint64_t n = 0;
  return v.get_uint64().get(n) == simdjson::SUCCESS ? n : 0;
}

// FNV-1a over the bytes followed by one zero byte, which is what the last step mixes in. Calls are
// chained by passing the previous hash as `h`; the zero keeps the pairs "ab", "c" and "a", "bc"
// from feeding the same bytes.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return (h ^ 0u) * 1099511628211ull;
}

// Works in two stages. Within a file the last line of a message replaces the earlier ones in
// `entries`; only when the file is done are its messages checked against `counted`, which spans
// all files. Counting line by line would keep a message's first, incomplete output.
Totals baseline_claude(Baseline& base, const std::vector<fs::path>& files) {
  Totals totals;
  usage::CountedKeys counted;
  std::unordered_map<std::uint64_t, std::size_t> at;
  // Runs parallel to `keys`: the message at index i has its hash at index i, and `at` maps the
  // hash back to i.
  std::vector<std::pair<std::string, usage::Tokens>> entries;
  std::vector<std::uint64_t> keys;
  for (const fs::path& path : files) {
    if (!base.load(path)) continue;
    at.clear();
    entries.clear();
    keys.clear();
    base.each_line([&](od::document& doc) {
      od::object line;
      // simdjson's error codes are nonzero on failure, so each of these tests drops the line on an
      // error. Nothing outside the callback has been changed by then, so a line counts in full or
      // not at all.
      if (doc.get_object().get(line)) return;
      std::string_view type, id, request, model;
      usage::Tokens t;
      bool has_usage = false, has_split = false;
      std::uint64_t creation = 0;
      for (auto field : line) {
        // The raw key is compared without unescaping. Values not asked for, such as the long
        // `content`, are skipped without being decoded.
        od::raw_json_string key;
        if (field.key().get(key)) return;
        if (key == "type") {
          if (field.value().get_string().get(type)) return;
        } else if (key == "requestId") {
          if (field.value().get_string().get(request)) return;
        } else if (key == "message") {
          od::object message;
          if (field.value().get_object().get(message)) return;
          for (auto m : message) {
            od::raw_json_string mkey;
            if (m.key().get(mkey)) return;
            if (mkey == "id") {
              if (m.value().get_string().get(id)) return;
            } else if (mkey == "model") {
              if (m.value().get_string().get(model)) return;
            } else if (mkey == "usage") {
              od::object u;
              if (m.value().get_object().get(u)) return;
              has_usage = true;
              for (auto f : u) {
                od::raw_json_string ukey;
                if (f.key().get(ukey)) return;
                if (ukey == "input_tokens") t.i = count_of(f.value());
                else if (ukey == "cache_creation_input_tokens") creation = count_of(f.value());
                else if (ukey == "cache_read_input_tokens") t.r = count_of(f.value());
                else if (ukey == "output_tokens") t.o = count_of(f.value());
                else if (ukey == "cache_creation") {
                  has_split = true;
                  od::object c;
                  if (f.value().get_object().get(c)) return;
                  for (auto cf : c) {
                    od::raw_json_string ckey;
                    if (cf.key().get(ckey)) return;
                    if (ckey == "ephemeral_5m_input_tokens") t.w5 = count_of(cf.value());
                    else if (ckey == "ephemeral_1h_input_tokens") t.w1 = count_of(cf.value());
                  }
                } else if (ukey == "server_tool_use") {
                  od::object s;
                  if (f.value().get_object().get(s)) return;
                  for (auto sf : s) {
                    od::raw_json_string skey;
                    if (sf.key().get(skey)) return;
                    if (skey == "web_search_requests") t.s = count_of(sf.value());
                  }
                }
              }
            }
          }
        }
      }
      // Tested only after the loop because `type` may follow `message`. The views taken earlier
      // still hold here, as the parser hasn't moved to another line.
      if (type != "assistant" || !has_usage || model.empty() || model.starts_with('<')) return;
      // With a split object present its two parts are used and the sum is ignored; otherwise the
      // whole sum goes to `w5`.
      if (!has_split) t.w5 = creation;
      const std::uint64_t k = fnv(fnv(14695981039346656037ull, id), request);
      // `entries.size()` is taken before anything is appended, so it is the index a new message is
      // about to get.
      auto [slot, fresh] = at.try_emplace(k, entries.size());
      if (fresh) {
        entries.emplace_back(std::string(model), t);
        keys.push_back(k);
      } else {
        // Replaces the tokens instead of adding them, since each line repeats the usage of the
        // whole message. `keys` needs no change.
        entries[slot->second] = {std::string(model), t};
      }
    });
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (counted.insert(keys[i]).second) add_tokens(totals[entries[i].first], entries[i].second);
  }
  return totals;
}

// Turns running totals into changes. `model` and `previous` live for one file, so sessions don't
// affect each other, and lines must be handled in file order.
Totals baseline_codex(Baseline& base, const std::vector<fs::path>& files) {
  Totals totals;
  for (const fs::path& path : files) {
    if (!base.load(path)) continue;
    std::string model;
    usage::Tokens previous;  // i uncached, r cached, w5 writes, o output
    base.each_line([&](od::document& doc) {
      od::object line;
      if (doc.get_object().get(line)) return;
      std::string_view type, payload_type, line_model;
      bool has_totals = false;
      std::uint64_t input = 0, cached = 0, writes = 0, output = 0;
      for (auto field : line) {
        od::raw_json_string key;
        if (field.key().get(key)) return;
        if (key == "type") {
          if (field.value().get_string().get(type)) return;
        } else if (key == "payload") {
          od::object payload;
          if (field.value().get_object().get(payload)) return;
          for (auto p : payload) {
            od::raw_json_string pkey;
            if (p.key().get(pkey)) return;
            if (pkey == "type") {
              if (p.value().get_string().get(payload_type)) return;
            } else if (pkey == "model") {
              if (p.value().get_string().get(line_model)) return;
            } else if (pkey == "info") {
              od::object info;
              // An `info` that isn't an object, such as null, leaves `has_totals` false, so the
              // line later adds nothing, while its other fields are still read.
              if (p.value().get_object().get(info)) continue;
              for (auto i : info) {
                od::raw_json_string ikey;
                if (i.key().get(ikey)) return;
                // Only the running totals are used; the per-step `last_token_usage` is skipped.
                if (ikey != "total_token_usage") continue;
                od::object u;
                if (i.value().get_object().get(u)) return;
                has_totals = true;
                for (auto f : u) {
                  od::raw_json_string ukey;
                  if (f.key().get(ukey)) return;
                  if (ukey == "input_tokens") input = count_of(f.value());
                  else if (ukey == "cached_input_tokens") cached = count_of(f.value());
                  else if (ukey == "cache_write_input_tokens") writes = count_of(f.value());
                  else if (ukey == "output_tokens") output = count_of(f.value());
                }
              }
            }
          }
        }
      }
      // The model holds for the following counts until another `turn_context` names a new one. It
      // is copied because the view ends with this line.
      if (type == "turn_context" && !line_model.empty()) model = std::string(line_model);
      if (type != "event_msg" || payload_type != "token_count" || !has_totals) return;
      // Input 10000 with 4000 cached and 1000 written leaves 5000 uncached. The test keeps
      // inconsistent figures from wrapping around to a huge number.
      const std::uint64_t uncached = input > cached + writes ? input - cached - writes : 0;
      const usage::Tokens now{.i = uncached, .w5 = writes, .r = cached, .o = output};
      usage::Tokens change = now;
      // Smaller totals than before mean a restart, and `change` stays the full new totals.
      // Otherwise each kind counts its own growth, with 0 for a kind that shrank.
      if (now.total() >= previous.total()) {
        change = {.i = now.i - std::min(now.i, previous.i), .w5 = now.w5 - std::min(now.w5, previous.w5),
                  .r = now.r - std::min(now.r, previous.r), .o = now.o - std::min(now.o, previous.o)};
      }
      // Updated even while `model` is empty, so use before the first model becomes the starting
      // point and isn't charged to a later one.
      previous = now;
      // Skipping empty changes also avoids a zero entry for a model, which would make the maps
      // differ.
      if (change.total() > 0 && !model.empty()) add_tokens(totals[model], change);
    });
  }
  return totals;
}

// ---------------------------------------------------------------------------------------------
// Ours

Totals totals_of(const usage::Usage& sum) {
  Totals totals;
  for (const auto& [model, part] : sum.by_model) totals[model] = part.tokens;
  return totals;
}

using Reader = quorvel::core::Result<usage::FileUsage> (*)(const fs::path&);

// Reads every file and sums the results. A file that can't be read is left out here without a
// message, and shows up as wrong totals in the check. `counted` is new on every call, so a
// repeated run does the full work again.
usage::Usage ours(Reader read, usage::Provider provider, const std::vector<fs::path>& files, std::size_t threads) {
  std::vector<usage::FileUsage> read_files;
  if (threads <= 1) {
    for (const fs::path& path : files) {
      auto file = read(path);
      if (file) read_files.push_back(std::move(*file));
    }
  } else {
    auto results = quorvel::core::par::par_map(files, threads, [&](const fs::path& path) { return read(path); });
    for (auto& file : results)
      if (file) read_files.push_back(std::move(*file));
  }
  usage::CountedKeys counted;
  return usage::total(provider, read_files, counted, 0);
}

// Sorts its own copy, so the caller's order stays. `v` must not be empty. Five runs give the
// element at index 2; an even number gives the mean of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Map equality also covers the set of models, so one present on a single side fails even with zero
// tokens. The listing therefore shows missing models as zeros and then names the unexpected ones.
bool same(const char* what, const Totals& got, const Totals& want) {
  if (got == want) return true;
  std::fprintf(stderr, "%s: totals differ from the generator's\n", what);
  for (const auto& [model, t] : want) {
    auto it = got.find(model);
    usage::Tokens g = it == got.end() ? usage::Tokens{} : it->second;
    std::fprintf(stderr, "  %-28s want i=%llu w5=%llu w1=%llu r=%llu o=%llu s=%llu  got i=%llu w5=%llu w1=%llu r=%llu o=%llu s=%llu\n",
                 model.c_str(), (unsigned long long)t.i, (unsigned long long)t.w5, (unsigned long long)t.w1,
                 (unsigned long long)t.r, (unsigned long long)t.o, (unsigned long long)t.s, (unsigned long long)g.i,
                 (unsigned long long)g.w5, (unsigned long long)g.w1, (unsigned long long)g.r, (unsigned long long)g.o,
                 (unsigned long long)g.s);
  }
  for (const auto& [model, t] : got)
    if (!want.count(model)) std::fprintf(stderr, "  %-28s not expected\n", model.c_str());
  return false;
}

// Median times in seconds, not rates, so smaller is better.
struct Figures {
  double ours = 0, base = 0, parallel = 0;
};

// Checks both sides against the expected totals, then times them.
bool measure(const char* name, const Corpus& corpus, Reader read, usage::Provider provider,
             Totals (*baseline)(Baseline&, const std::vector<fs::path>&), Figures& figures) {
  // Shared by the check and the timed runs, so its buffer has already grown to the largest file
  // before timing starts. The checks also read every file once, which warms the cache for both
  // sides.
  Baseline base;
  if (!same(name, totals_of(ours(read, provider, corpus.files, 1)), corpus.expected)) return false;
  if (!same("simdjson baseline", baseline(base, corpus.files), corpus.expected)) return false;
  const std::size_t workers = quorvel::core::par::workers();
  std::vector<double> mine, bare, parallel;
  for (int run = 0; run < 5; ++run) {
    auto time_ours = [&] { mine.push_back(seconds_of([&] { ours(read, provider, corpus.files, 1); })); };
    auto time_bare = [&] { bare.push_back(seconds_of([&] { baseline(base, corpus.files); })); };
    // Runs 0, 2 and 4 start with the baseline, runs 1 and 3 with ours.
    if (run % 2) time_ours(), time_bare();
    else time_bare(), time_ours();
    parallel.push_back(seconds_of([&] { ours(read, provider, corpus.files, workers); }));
  }
  figures = {median(mine), median(bare), median(parallel)};
  // Decimal gigabytes, from the bytes actually written. The parallel rate per core divides the
  // overall rate by `workers`.
  const double gb = static_cast<double>(corpus.bytes) / 1e9;
  std::printf("%s: %.1f MB in %zu files\n", name, static_cast<double>(corpus.bytes) / 1e6, corpus.files.size());
  std::printf("  ours, 1 thread:       %6.2f GB/s per core (median %.3f s)\n", gb / figures.ours, figures.ours);
  std::printf("  simdjson On-Demand:   %6.2f GB/s per core (median %.3f s)\n", gb / figures.base, figures.base);
  std::printf("  ours, %zu threads:     %6.2f GB/s per core (median %.3f s, %.2f GB/s in all)\n", workers,
              gb / figures.parallel / static_cast<double>(workers), figures.parallel, gb / figures.parallel);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  // `atof` gives 0 for text that isn't a number, so that is refused here too. Written as a
  // negation, the test also catches NaN.
  if (!(scale > 0)) {
    std::fprintf(stderr, "usage: bench_usage [scale]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-bench-usage-XXXXXX";
  // `mkdtemp` replaces the six X characters in place, so `folder` holds the real name only after
  // this call.
  if (!::mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path home = folder;

  // One fixed seed feeds the pool and then both generators in turn, so adding a draw or reordering
  // these steps changes all data generated after it.
  Random random(20261214);
  const auto generate_start = Clock::now();
  // Must be larger than the longest text asked for, the 8 MiB tool result.
  TextPool pool(random, 10 << 20, kWords);
  Corpus claude = ClaudeGenerator(random, pool).write(home, static_cast<std::uint64_t>(1e9 * scale));
  Corpus codex = CodexGenerator(random, pool).write(home, static_cast<std::uint64_t>(200e6 * scale));
  std::printf("generated in %.1f s under %s\n",
              std::chrono::duration<double>(Clock::now() - generate_start).count(), home.c_str());

  Figures c, x;
  // If the first check fails, the Codex files are not measured at all.
  const bool ok = measure("claude", claude, usage::read_claude, usage::Provider::claude, baseline_claude, c) &&
                  measure("codex", codex, usage::read_codex, usage::Provider::openai, baseline_codex, x);
  // The folder is removed before `ok` is tested, so a failed check doesn't leave the corpus
  // behind. The error code keeps a failed removal from throwing.
  std::error_code ignored;
  fs::remove_all(home, ignored);
  if (!ok) return 1;
  // Below 1 means ours took less time than the baseline.
  std::printf("ratio claude/simdjson=%.2f codex/simdjson=%.2f\n", c.ours / c.base, x.ours / x.base);
  return 0;
}

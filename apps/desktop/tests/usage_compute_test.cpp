// The usage report over a temporary home with small transcripts and a real journal file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "quorvel/core/state/store.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/usage.h"
#include "testkit.h"

namespace quorvel::desktop::usage {
namespace usage_compute_test {

namespace fs = std::filesystem;
namespace au = adapters::usage;

constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

// One Claude Code assistant line of `input` and `output` tokens at `when`.
std::string claude(std::string_view id, std::string_view model, std::uint64_t input, std::uint64_t output,
                   std::string_view when = "2025-12-31T00:00:00Z", std::string_view more_usage = "") {
  // `id` fills both the message id and the request id, so two calls with the same arguments give
  // the same message, which is how the tests make duplicates. `more_usage` is pasted in right
  // behind the output count, inside the usage object, so it has to begin with a comma.
  return R"({"type":"assistant","timestamp":")" + std::string(when) + R"(","requestId":"req-)" + std::string(id) +
         R"(","message":{"role":"assistant","id":")" + std::string(id) + R"(","model":")" + std::string(model) +
         R"(","usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) +
         std::string(more_usage) + "}}}\n";
}

// `payload` is pasted in unescaped and must be a complete JSON object. The fixed time is one day
// before kNow, so these lines count as recent.
std::string codex_line(std::string_view type, std::string_view payload) {
  return R"({"timestamp":"2025-12-31T00:00:00Z","type":")" + std::string(type) + R"(","payload":)" +
         std::string(payload) + "}\n";
}

// A Codex rollout in `cwd` (none: no session line) where `model` used `input` and `output`.
std::string rollout(std::optional<std::string> cwd, std::string_view model, std::uint64_t input, std::uint64_t output) {
  // The model is named in a line before the token count, which doesn't carry one itself, and the
  // folder appears in the session line alone. Without `cwd` the tokens therefore belong to no
  // folder.
  std::string text;
  if (cwd) text += codex_line("session_meta", R"({"cwd":")" + *cwd + "\"}");
  text += codex_line("turn_context", R"({"model":")" + std::string(model) + "\"}");
  text += codex_line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
                                      std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + "}}}");
  return text;
}

// Runs the report over files in a temporary home with a real journal. The journal lives as long as
// the test, so the first run() in a test reads the transcripts and a later one can answer from the
// rows the first left behind.
class UsageComputeTest : public ::testing::Test {
 protected:
  // One test calls this again by hand after deleting the journal's folder. emplace() then drops
  // the old store and puts one on a new, empty file in its place, while the project rows stay.
  void SetUp() override {
    auto opened = core::Store::open(home_ / ".local/share/quorvel/state.sqlite");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  // A Claude Code project row for `folder` whose history is `.claude/projects/<name>`.
  fs::path project(const std::string& folder, const std::string& name) {
    // Rows keep the order of the calls, which matters when a message occurs in two projects: the
    // first row listed gets it.
    scan::ProjectSessions row;
    row.agent = core::AgentKind::claude_code();
    row.folder = folder;
    row.history = home_.dir(".claude/projects/" + name);
    projects_.push_back(row);
    return *row.history;
  }

  UsageReport run(unsigned threads = 4, const Later& later = {}) {
    // Starts from zero on each run, so store_uses_ tells how often the latest report went to the
    // journal, plus any handed-over job that runs after it.
    store_uses_ = 0;
    // It captures `this` and no local, so a copy kept by a handed-over job still works after run()
    // has returned.
    WithStore with_store = [this](const StoreStep& step) {
      ++store_uses_;
      step(*store_);
    };
    return compute(context_, with_store, projects_, kNow, threads, later);
  }

  // The folders of a report as (agent key, folder, token total).
  static std::vector<std::string> folders(const UsageReport& r) {
    // The report's own order is kept, so comparing these strings checks the sorting too. For
    // example, 1000 input and 500 output tokens in /work/app read "claude_code /work/app 1500".
    std::vector<std::string> out;
    for (const auto& f : r.folders)
      out.push_back(std::string(core::json_name(f.agent.kind())) + " " + f.folder.string() + " " +
                    std::to_string(f.usage.tokens.total()));
    return out;
  }

  std::optional<std::string> cached(const fs::path& path) {
    // The row is looked up under the size and time the file has now. The result is empty if the
    // path can't be stamped or the journal has no row for that stamp. A failed read fails the test
    // and also comes back empty.
    auto s = stamp(path);
    if (!s) return std::nullopt;
    auto data = store_->usage_file(path, static_cast<std::int64_t>(s->size), s->mtime_ms);
    EXPECT_TRUE(data);
    return data.value_or(std::nullopt);
  }

  // Order matters here: context_ is built from home_, and members go in reverse, so the store is
  // closed before the home that holds its file.
  testkit::TempHome home_;
  adapters::Context context_ = adapters::Context::for_home(home_.home());
  std::optional<core::Store> store_;
  std::vector<scan::ProjectSessions> projects_;
  int store_uses_ = 0;
};

TEST_F(UsageComputeTest, NothingFound) {
  const UsageReport r = run();
  UsageReport empty;
  empty.at_ms = kNow;
  // 1767225600000 - 30 * 86400000 = 1764633600000, the value in the JSON below.
  empty.since_ms = kNow - 30 * kDay;
  empty.prices_verified_on = au::prices().verified_on;
  EXPECT_EQ(r, empty);
  // The costs are written as 0.0 and the counts as 0, so a reader of the JSON sees the difference
  // between amounts and whole numbers.
  EXPECT_EQ(*to_json_text(r), R"({"at_ms":1767225600000,"since_ms":1764633600000,"prices_verified_on":")" +
                                  au::prices().verified_on +
                                  R"(","folders":[],"cost_usd":0.0,"recent_cost_usd":0.0,"subagent_cost_usd":0.0,)"
                                  R"("tokens":0,"recent_tokens":0,"unpriced_tokens":0,"files":0})");
  EXPECT_EQ(store_uses_, 1) << "one read, and nothing to write";
}

TEST_F(UsageComputeTest, FoldersComeClaudeCodeFirstThenCodexEachByPath) {
  // Listed as b, a, a-x, so the order expected below has to come from sorting and not from the
  // rows.
  const fs::path b = project("/work/b", "-work-b");
  const fs::path a = project("/work/a", "-work-a");
  const fs::path a_dash = project("/work/a-x", "-work-a-x");
  home_.file(".claude/projects/-work-b/s.jsonl", claude("m1", "m-unpriced", 10, 1));
  home_.file(".claude/projects/-work-a/s.jsonl", claude("m2", "m-unpriced", 20, 2));
  home_.file(".claude/projects/-work-a-x/s.jsonl", claude("m3", "m-unpriced", 30, 3));
  home_.file(".codex/sessions/2025/12/31/rollout-1.jsonl", rollout("/work/a", "gpt-unpriced", 5, 5));
  home_.file(".codex/archived_sessions/rollout-2.jsonl", rollout("/work/a", "gpt-unpriced", 7, 0));
  // Another project row for the same folder adds to it.
  project("/work/a/", "-work-a-again");
  home_.file(".claude/projects/-work-a-again/s.jsonl", claude("m4", "m-unpriced", 1, 0));

  const UsageReport r = run();
  // /work/a has 22 from its own row and 1 from "/work/a/", whose trailing slash makes no second
  // folder. Codex has 10 and 7 from its two places for sessions, and stays apart from Claude Code
  // although the path is the same.
  EXPECT_EQ(folders(r), (std::vector<std::string>{"claude_code /work/a 23", "claude_code /work/a-x 33",
                                                  "claude_code /work/b 11", "codex /work/a 17"}));
  EXPECT_EQ(r.files, 6u);
  // 23 + 33 + 11 + 17. None of the models has a price, so the unpriced count is the same, and all
  // lines are a day old, so the recent count is too.
  EXPECT_EQ(r.tokens, 84u);
  EXPECT_EQ(r.unpriced_tokens, 84u);
  EXPECT_EQ(r.recent_tokens, 84u);
  (void)a, (void)b, (void)a_dash;
}

// Fixed: a warm answer asked the journal for each transcript's row on its own and always went
// back to it to prune, so it cost little less than reading everything. Unchanged transcripts
// now cost one read of the cached rows, and nothing is written.
TEST_F(UsageComputeTest, AnUnchangedTranscriptIsNotReadAgain) {
  const fs::path history = project("/work/app", "-work-app");
  const fs::path t1 = home_.file(".claude/projects/-work-app/one.jsonl", claude("a", "claude-sonnet-4-6", 1000, 500));
  const fs::path t2 = home_.file(".codex/sessions/rollout-x.jsonl", rollout("/work/app", "gpt-unpriced", 40, 2));
  // Reads both transcripts and fills the cache. One has a priced model, so the cost has to survive
  // the way through the cache as well.
  const UsageReport first = run(1);
  ASSERT_EQ(folders(first), (std::vector<std::string>{"claude_code /work/app 1500", "codex /work/app 42"}));
  EXPECT_GT(first.cost_usd, 0);

  // Garbage of the same length with the old times: only the cache can give the same report.
  for (const fs::path& t : {t1, t2}) {
    // The times must be noted before the write, which changes them, and put back after it with
    // their nanoseconds.
    struct stat st {};
    ASSERT_EQ(::stat(t.c_str(), &st), 0);
    testkit::write_file(t, std::string(static_cast<std::size_t>(st.st_size), '#'));
    testkit::set_mtime(t, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  // Had the '#' bytes been read, both folders would be missing. The number of threads makes no
  // difference to a cached answer.
  EXPECT_EQ(run(8), first);
  EXPECT_EQ(store_uses_, 1);
  EXPECT_EQ(run(1), first);
  EXPECT_EQ(store_uses_, 1);

  // A new time alone is a change: the garbage is read, and yields nothing.
  testkit::set_mtime(t1, 1'700'000'000);
  // The other transcript keeps its stamp, so its 42 tokens still come from the cache although its
  // content is garbage as well.
  EXPECT_EQ(folders(run()), (std::vector<std::string>{"codex /work/app 42"}));
  // So is a new size.
  testkit::write_file(t2, rollout("/work/app", "gpt-unpriced", 40, 2) + "\n");
  testkit::set_mtime(t2, 1'700'000'000);
  testkit::write_file(t1, claude("a", "claude-sonnet-4-6", 1000, 500) + claude("b", "claude-sonnet-4-6", 1, 1));
  // Both files hold real lines again and have new stamps. The first now gives 1500 and 2 more from
  // the second message.
  EXPECT_EQ(folders(run()), (std::vector<std::string>{"claude_code /work/app 1502", "codex /work/app 42"}));
  (void)history;
}

// Given somewhere to run it later, the report leaves the cache's write there: nothing is
// written before it runs, and what it writes is what the next report reads.
TEST_F(UsageComputeTest, TheCacheWriteHandedOverRunsAfterTheReport) {
  project("/work/app", "-work-app");
  const fs::path t = home_.file(".claude/projects/-work-app/one.jsonl", claude("a", "m-unpriced", 3, 4));
  // A row for a file that doesn't exist, so that the cleaning up has something to remove.
  ASSERT_TRUE(store_->put_usage_file(home_ / "never-found.jsonl", 1, 1, R"({"entries":[]})"));
  std::vector<std::function<void()>> jobs;
  // Keeps the job without running it, so the test can look at the journal in between.
  const Later later = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };

  const UsageReport first = run(4, later);
  EXPECT_EQ(folders(first), (std::vector<std::string>{"claude_code /work/app 7"}));
  // New rows and pruning come as one job, and running it goes to the journal once more.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(store_uses_, 1);  // the cache's read alone
  // The transcript is in the report already, but its row is not in the journal until the job runs.
  EXPECT_FALSE(cached(t));
  EXPECT_TRUE(store_->usage_file(home_ / "never-found.jsonl", 1, 1).value());

  jobs.front()();
  EXPECT_EQ(store_uses_, 2);
  EXPECT_TRUE(cached(t));
  EXPECT_FALSE(store_->usage_file(home_ / "never-found.jsonl", 1, 1).value());  // pruned

  // Nothing changed: nothing is handed over, and the report is the cache's.
  jobs.clear();
  EXPECT_EQ(run(4, later), first);
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(store_uses_, 1);
}

TEST_F(UsageComputeTest, CacheRowsAreReplacedAndPruned) {
  project("/work/app", "-work-app");
  const fs::path t = home_.file(".claude/projects/-work-app/one.jsonl", claude("a", "m-unpriced", 3, 4));
  const fs::path gone = home_.file(".claude/projects/-work-app/two.jsonl", claude("b", "m-unpriced", 5, 6));
  auto s = stamp(t);
  ASSERT_TRUE(s);
  // The stamp matches the file, so just the decoding can tell that this row is useless. It must
  // then be read from the file again instead of failing the report or counting as nothing.
  ASSERT_TRUE(store_->put_usage_file(t, static_cast<std::int64_t>(s->size), s->mtime_ms, "{garbage"));
  ASSERT_TRUE(store_->put_usage_file(home_ / "never-found.jsonl", 1, 1, R"({"entries":[]})"));

  // 3 + 4 from the file with the broken row and 5 + 6 from the other.
  EXPECT_EQ(folders(run()), (std::vector<std::string>{"claude_code /work/app 18"}));
  auto row = cached(t);
  ASSERT_TRUE(row);
  // The row parses now, so the broken text has been overwritten and not merely passed over.
  EXPECT_EQ(au::file_usage_from_json(*row)->entries.at(0).n.o, 4u);
  EXPECT_TRUE(cached(gone));

  // Needed before the removal, since a file that is gone can't be stamped any more.
  const auto old_stamp = *stamp(gone);
  fs::remove(gone);
  EXPECT_EQ(folders(run()), (std::vector<std::string>{"claude_code /work/app 7"}));
  // Asks with the old stamp directly. cached() would be empty for a missing file even if its row
  // were still there.
  EXPECT_EQ(*store_->usage_file(gone, static_cast<std::int64_t>(old_stamp.size), old_stamp.mtime_ms), std::nullopt);
  // The return value is the number of rows dropped. Zero means that the rows of the removed file
  // and of the one never found were gone already.
  EXPECT_EQ(*store_->keep_usage_files({core::text::display(t)}), 0u);  // only `t` is left
}

TEST_F(UsageComputeTest, AMessageInTwoFilesCountsOnceInTheFirstListed) {
  // z is listed before a, so z gets the shared message although a comes first in the report: z has
  // 100 + 1, and a is left with its own 2.
  project("/work/z", "-work-z");
  project("/work/a", "-work-a");
  const std::string shared = claude("shared", "m-unpriced", 100, 0);
  home_.file(".claude/projects/-work-z/b.jsonl", shared);
  home_.file(".claude/projects/-work-z/a.jsonl", claude("own-z", "m-unpriced", 1, 0));
  home_.file(".claude/projects/-work-a/a.jsonl", shared + claude("own-a", "m-unpriced", 2, 0));
  EXPECT_EQ(folders(run()), (std::vector<std::string>{"claude_code /work/a 2", "claude_code /work/z 101"}));
}

TEST_F(UsageComputeTest, WhatCountsAsATranscript) {
  const fs::path h = project("/work/app", "-work-app");
  struct Case {
    std::string rel;  // below the home folder
    bool counted;
  };
  // Sub-agent files count directly in a session's `subagents` folder and no deeper, while Codex
  // rollouts count at any depth. A name that is nothing but the ending is no transcript.
  const Case cases[] = {
      {".claude/projects/-work-app/top.jsonl", true},
      {".claude/projects/-work-app/s1/subagents/agent-1.jsonl", true},
      {".claude/projects/-work-app/s1/subagents/deeper/agent-2.jsonl", false},
      {".claude/projects/-work-app/s1/other/agent-3.jsonl", false},
      {".claude/projects/-work-app/s1/agent-4.jsonl", false},
      {".claude/projects/-work-app/notes.json", false},
      {".claude/projects/-work-app/.jsonl", false},
      {".codex/sessions/2025/12/31/rollout-a.jsonl", true},
      {".codex/sessions/deep/er/and/deeper/rollout-b.jsonl", true},
      {".codex/sessions/rollout-c.json", false},
      {".codex/sessions/session-d.jsonl", false},
      {".codex/archived_sessions/rollout-e.jsonl", true},
      {".codex/other/rollout-f.jsonl", false},
  };
  // Each file gets its own power of two, so the sum tells exactly which were counted. The thirteen
  // cases use 1 to 4096 and give 1 + 2 + 128 + 256 + 2048 = 2435. The rollout added after the loop
  // brings 8192, which makes 10627.
  std::uint64_t input = 1;
  std::uint64_t want = 0;
  for (const Case& c : cases) {
    const bool codex = c.rel.starts_with(".codex");
    // The path serves as the message id, so no Claude line is dropped as a duplicate of another.
    home_.file(c.rel, codex ? rollout("/work/app", "gpt-unpriced", input, 0) : claude(c.rel, "m-unpriced", input, 0));
    if (c.counted) want += input;
    input *= 2;
  }
  // A folder named like a rollout is walked, not read.
  home_.file(".codex/sessions/rollout-g.jsonl/rollout-h.jsonl", rollout("/work/app", "gpt-unpriced", input, 0));
  want += input;
  // A link to a session folder is not followed for its subagents.
  home_.root().dir("elsewhere/subagents");
  // 2^40 is far above the sum of the rest, so following the link would be plain to see in the
  // total.
  home_.root().file("elsewhere/subagents/agent-5.jsonl", claude("linked", "m-unpriced", 1ull << 40, 0));
  // Through this link the file would be at s2/subagents/agent-5.jsonl, a place that counts in a
  // real session folder.
  fs::create_directory_symlink(home_.root() / "elsewhere", home_ / ".claude/projects/-work-app/s2");

  const UsageReport r = run();
  EXPECT_EQ(r.tokens, want);
  EXPECT_EQ(r.files, 6u);
  (void)h;
}

TEST_F(UsageComputeTest, ARelativeCodexHomeIsIgnored) {
  home_.file(".codex/sessions/rollout-1.jsonl", rollout("/home-codex", "gpt-unpriced", 1, 0));
  home_.root().file("other-codex/sessions/rollout-2.jsonl", rollout("/env-codex", "gpt-unpriced", 2, 0));
  // The relative value is passed over and the default folder in the home is read, giving the 1
  // token.
  context_.env["CODEX_HOME"] = "other-codex";
  EXPECT_EQ(folders(run()), (std::vector<std::string>{"codex /home-codex 1"}));
  // An absolute value takes the place of the default folder: the rollout there is no longer in the
  // report.
  context_.env["CODEX_HOME"] = (home_.root() / "other-codex").string();
  EXPECT_EQ(folders(run()), (std::vector<std::string>{"codex /env-codex 2"}));
}

TEST_F(UsageComputeTest, TranscriptsThatYieldNoFolder) {
  project("/work/searches", "-work-searches");
  // Nine web searches without tokens: they make neither a folder nor a cost in the report.
  home_.file(".claude/projects/-work-searches/s.jsonl",
             claude("w", "claude-sonnet-4-6", 0, 0, "2025-12-31T00:00:00Z", R"(,"server_tool_use":{"web_search_requests":9})"));
  home_.file(".codex/sessions/rollout-nocwd.jsonl", rollout(std::nullopt, "gpt-unpriced", 5, 5));
  // No stamp: a dangling link. A FIFO is stamped but can't be read as a transcript.
  fs::create_symlink(home_.root() / "missing", home_ / ".claude/projects/-work-searches/dangling.jsonl");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a report
  // that opened it that way would hang.
  ASSERT_EQ(::mkfifo((home_ / ".claude/projects/-work-searches/fifo.jsonl").c_str(), 0600), 0);
  const UsageReport r = run();
  EXPECT_TRUE(r.folders.empty());
  EXPECT_EQ(r.cost_usd, 0);
  // Files are counted as found, whether or not they could be read: the searches, the rollout
  // without a folder, the dangling link and the FIFO.
  EXPECT_EQ(r.files, 4u);
}

TEST_F(UsageComputeTest, RecentMeansAtOrAfterThirtyDaysAgo) {
  project("/work/app", "-work-app");
  // Thirty days before kNow is 2025-12-02T00:00:00Z. The first message is one second too old, and
  // the next two fall exactly on the limit, which still counts.
  home_.file(".claude/projects/-work-app/s.jsonl",
             claude("old", "claude-sonnet-4-6", 1000, 0, "2025-12-01T23:59:59Z") +
                 claude("edge", "claude-sonnet-4-6", 2000, 0, "2025-12-02T00:00:00Z") +
                 claude("sub", "claude-sonnet-4-6", 0, 10, "2025-12-02T00:00:00Z", "") );
  home_.file(".claude/projects/-work-app/s/subagents/a.jsonl", claude("in-sub", "claude-sonnet-4-6", 4000, 0));
  const UsageReport r = run();
  ASSERT_EQ(r.folders.size(), 1u);
  const au::Usage& u = r.folders[0].usage;
  // 2000 + 10 from the session and 4000 from its sub-agent. The total also has the 1000 that are
  // too old.
  EXPECT_EQ(u.recent_tokens, 6010u);
  EXPECT_EQ(u.tokens.total(), 7010u);
  // Each amount leaves out something the one before it has: recent drops the old message, and the
  // sub-agent's share also drops the two on the limit.
  EXPECT_GT(r.cost_usd, r.recent_cost_usd);
  EXPECT_GT(r.recent_cost_usd, r.subagent_cost_usd);
  EXPECT_GT(r.subagent_cost_usd, 0);
  // With a single folder, the report's cost has to be that folder's cost.
  EXPECT_DOUBLE_EQ(r.cost_usd, u.cost_usd);
  // The report's own JSON carries the folder's usage in the readers' form.
  const std::string text = *to_json_text(r);
  EXPECT_NE(text.find(R"("folders":[{"agent":"claude_code","folder":"/work/app","usage":)" + *au::to_json(u) + "}]"),
            std::string::npos)
      << text;
}

TEST_F(UsageComputeTest, OneOrEightWorkersGiveTheSameReport) {
  // The 35 Claude files share three message ids but differ in their token counts. If the first
  // worker to finish decided which copy counts, the folders and amounts would change from run to
  // run.
  for (int p = 0; p < 5; ++p) {
    project("/work/p" + std::to_string(p), "-work-p" + std::to_string(p));
    for (int f = 0; f < 7; ++f)
      home_.file(".claude/projects/-work-p" + std::to_string(p) + "/" + std::to_string(f) + ".jsonl",
                 claude("k" + std::to_string(f % 3), "claude-sonnet-4-6", 10 * p + f, f));
  }
  for (int f = 0; f < 11; ++f)
    home_.file(".codex/sessions/rollout-" + std::to_string(f) + ".jsonl", rollout("/work/c", "gpt-5.5", 100 + f, f));
  const UsageReport one = run(1);
  // Without its journal the next run has to read the files again, this time with eight workers,
  // instead of answering from the first run's rows.
  fs::remove_all(home_ / ".local/share/quorvel");
  SetUp();
  EXPECT_EQ(run(8), one);
  EXPECT_EQ(run(3), one);  // from the cache this time
}

// A cache of several megabytes is decoded on several threads: the warm report is the cold one,
// with every model, message shared between files and sub-agent entry where it was.
TEST_F(UsageComputeTest, ALargeCacheGivesTheReportTheFilesGive) {
  // Three priced models and one without a price, so that both kinds have to come back from the
  // cache.
  const char* const models[] = {"claude-sonnet-4-6", "claude-opus-4-8", "claude-haiku-4-5-20251001", "m-unpriced"};
  for (int p = 0; p < 4; ++p) {
    project("/work/p" + std::to_string(p), "-work-p" + std::to_string(p));
    for (int f = 0; f < 6; ++f) {
      std::string text;
      for (int m = 0; m < 1500; ++m) {
        // Multiples of three are the same message in every file. Others get a number of their own:
        // project 2, file 3, message 7 is 230007. The first file of the first project uses plain
        // numbers too, but those are no multiples of three, so they don't clash.
        const int id = m % 3 == 0 ? m : p * 100'000 + f * 10'000 + m;  // every third shared
        // The model changes every seven messages and shifts with the file, so a shared message can
        // have another price in each copy: message 0 is Sonnet in file 0 and Opus in file 1.
        // Taking the wrong copy would therefore change the cost. The dates alternate between
        // recent and older than thirty days.
        text += claude("msg-" + std::to_string(id), models[(m / 7 + f) % 4], 1 + m, 2 + f,
                       m % 2 ? "2025-12-31T00:00:00Z" : "2025-10-01T00:00:00Z");
      }
      const std::string dir = ".claude/projects/-work-p" + std::to_string(p) + "/";
      home_.file(dir + std::to_string(f) + ".jsonl", text);
      // Repeats messages of the session it belongs to, so the duplicates also cross from a session
      // to its sub-agent. The cut is by bytes and may fall inside a line.
      if (f == 0) home_.file(dir + "0/subagents/agent-a.jsonl", text.substr(0, text.size() / 2));
    }
  }
  const UsageReport cold = run(4);
  ASSERT_GT(cold.cost_usd, 0);
  std::uint64_t cached_bytes = 0;
  auto rows = store_->usage_files();
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) cached_bytes += row.data.size();
  // 3 << 20 is 3145728 bytes. Smaller rows would let the test pass without trying the threaded
  // decoding, so it stops here instead.
  ASSERT_GT(cached_bytes, 3u << 20) << "too small to be decoded on several threads";
  // The warm run goes to the journal once, so every row was usable and none had to be written
  // again.
  EXPECT_EQ(run(4), cold);
  EXPECT_EQ(store_uses_, 1);
  // One thread takes the same rows in order, which the threaded decoding has to match.
  EXPECT_EQ(run(1), cold);
}

TEST_F(UsageComputeTest, AFolderOfInvalidUtf8FailsTheReply) {
  // The byte 0xff never occurs in UTF-8. The report itself is computed, and the error comes when
  // it is turned into JSON, which must hold Unicode text.
  project("/work/caf\xff", "-work-caf");
  home_.file(".claude/projects/-work-caf/s.jsonl", claude("a", "m-unpriced", 1, 1));
  EXPECT_EQ(to_json_text(run()).error().message(), "serialization error: path contains invalid UTF-8 characters");
}

TEST_F(UsageComputeTest, FoldersNestedThousandsDeepAreWalkedWithoutFailing) {
  home_.file(".codex/sessions/rollout-top.jsonl", rollout("/work/app", "gpt-unpriced", 3, 0));
  // 3000 levels: past the longest path the system opens, so the deepest are out of reach.
  int fd = ::open((home_ / ".codex/sessions").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Built through descriptors, one level at a time, because a path of 3000 times "/d" is 6000
  // bytes, above the 4096 Linux takes in one call.
  for (int level = 0; level < 3000; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    // At this level `fd` is a hundred folders down, about 200 bytes of path, which is still well
    // within reach and has to be found.
    if (level == 100) {
      const int file = ::openat(fd, "rollout-mid.jsonl", O_WRONLY | O_CREAT, 0600);
      const std::string text = rollout("/work/app", "gpt-unpriced", 5, 0);
      ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(file);
    }
    // The next level is opened through the current one, which can be closed only afterwards. So no
    // more than two of these descriptors are open at a time.
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  const UsageReport r = run();
  // The rollout at the top and the one a hundred levels down, with 3 + 5 tokens. The part that
  // can't be reached must not cost the part that can.
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.tokens, 8u);

  // Taken down from the top, one level at a time, so no path ever grows long.
  const int top = ::open((home_ / ".codex/sessions").c_str(), O_RDONLY | O_DIRECTORY);
  for (;;) {
    const int d = ::openat(top, "d", O_RDONLY | O_DIRECTORY);
    if (d < 0) break;
    ::unlinkat(d, "rollout-mid.jsonl", 0);
    // Moves the rest of the chain up beside its parent, which is then empty and can be removed. At
    // the deepest level there is nothing to move, the rename fails, and that ends the loop once
    // this last folder is gone.
    const bool deeper = ::renameat(d, "d", top, "next") == 0;
    ::close(d);
    ::unlinkat(top, "d", AT_REMOVEDIR);
    // The rest takes the name "d" again, so the next pass finds it where it found this one.
    if (!deeper || ::renameat(top, "next", top, "d") != 0) break;
  }
  ::close(top);
}

TEST_F(UsageComputeTest, ALoopingBindMountIsWalkedOnce) {
  home_.file(".codex/sessions/rollout-1.jsonl", rollout("/work/app", "gpt-unpriced", 3, 0));
  home_.dir(".codex/sessions/loop");
  // Mounting needs a mount namespace of its own, so that the mount isn't seen by the rest of the
  // system. The outcome is handed back as text, either the counts or the reason the mount failed,
  // and the latter then shows in the failed compare.
  auto seen = testkit::run_in_private_mounts([&] {
    // The session folder now also appears under `loop`, with the same device and inode. A walk
    // that went in there would come upon the same rollout again.
    std::string failed = testkit::bind_mount(home_ / ".codex/sessions", home_ / ".codex/sessions/loop");
    if (!failed.empty()) return failed;
    const UsageReport r = run();
    return std::to_string(r.files) + " " + std::to_string(r.tokens);
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*seen, "1 3");
}

}  // namespace
}  // namespace quorvel::desktop::usage

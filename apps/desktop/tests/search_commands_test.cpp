// The search and usage commands over a temporary home with Claude Code projects and Codex
// rollouts: the hit batches timed on a clock the test drives, the events' exact payloads, a
// search ended by a newer one or by `stop_search`, and the usage report from a real journal.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "feature_desk.h"
#include "fixture_command.h"
#include "held_database.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/putback.h"
#include "quorvel/desktop/search_commands.h"
#include "secret_forms.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace search_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using feature_desk::Desk;
using Clock = std::chrono::steady_clock;

std::string claude_line(const std::string& role, const std::string& text) {
  return Json{{"type", role}, {"sessionId", "s-1"}, {"timestamp", "2026-01-02T03:04:05.006Z"},
              {"message", {{"role", role}, {"content", text}}}}
             .dump() +
         "\n";
}

std::string codex_line(const std::string& text) {
  return Json{{"timestamp", "2026-01-02T03:04:05.006Z"},
              {"type", "response_item"},
              {"payload",
               {{"type", "message"}, {"role", "user"}, {"content", Json::array({{{"type", "input_text"}, {"text", text}}})}}}}
             .dump() +
         "\n";
}

// The readings the search's clock gives, one per call, in milliseconds after a fixed start; the
// last one repeats. One reading can be held back until the test lets it go, so a search stays
// in the middle of a file.
class TestClock {
 public:
  explicit TestClock(std::vector<int> readings) : state_(std::make_shared<State>()) {
    state_->readings = std::move(readings);
  }

  // The seam: every search of the desk reads this clock.
  SearchSeams seams() const {
    return SearchSeams{[state = state_] { return state->read(); }};
  }

  // Holds the reading number `call` (from 0) until `release`.
  void hold_at(int call) { state_->hold_at = call; }
  // Waits until a reading is being held.
  void wait_held() {
    std::unique_lock lock(state_->mutex);
    ASSERT_TRUE(state_->changed.wait_for(lock, 30s, [&] { return state_->holding; }));
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> readings;
    int calls = 0;
    int hold_at = -1;
    bool holding = false;
    bool released = false;

    Clock::time_point read() {
      std::unique_lock lock(mutex);
      const int call = calls++;
      if (call == hold_at) {
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
      }
      const int ms = readings.empty() ? 0 : readings[std::min<std::size_t>(call, readings.size() - 1)];
      return Clock::time_point{} + std::chrono::hours(1) + std::chrono::milliseconds(ms);
    }
  };
  std::shared_ptr<State> state_;
};

// One Claude Code assistant line that used `input` and `output` tokens.
std::string usage_line(std::uint64_t input, std::uint64_t output) {
  return R"({"type":"assistant","timestamp":"2025-12-31T00:00:00Z","requestId":"req-1","message":{"role":"assistant","id":"m-1","model":"claude-sonnet-4-5","usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

class SearchCommandsTest : public ::testing::Test {
 protected:
  explicit SearchCommandsTest(std::vector<int> readings = {0}) : clock_(std::move(readings)) {}

  void TearDown() override { search::stop(); }

  // A Claude Code transcript in the project folder `project`, modified at `mtime` (seconds).
  fs::path claude(const std::string& project, const std::string& name, const std::vector<std::string>& texts,
                  std::int64_t mtime = 1'700'000'000) {
    std::string body;
    for (const auto& text : texts) body += claude_line("user", text);
    fs::path path = desk_.home.file(fs::path(".claude/projects") / project / name, body);
    testkit::set_mtime(path, mtime);
    return path;
  }

  // A Codex rollout below the Codex folder named by CODEX_HOME.
  fs::path codex(const fs::path& relative, const std::vector<std::string>& texts, std::int64_t mtime = 1'600'000'000) {
    std::string body;
    for (const auto& text : texts) body += codex_line(text);
    fs::path path = codex_home_.file(relative, body);
    testkit::set_mtime(path, mtime);
    return path;
  }

  dispatch::Reply search(const std::string& query, std::uint64_t req) {
    return desk_.call("search_sessions", Json{{"query", query}, {"req", req}}.dump());
  }

  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& payload : desk_.payloads(name)) out.push_back(Json::parse(payload));
    return out;
  }

  // The batch sizes of the "search-hits" events, in order.
  std::vector<std::size_t> batches() const {
    std::vector<std::size_t> out;
    for (const Json& e : events("search-hits")) out.push_back(e["hits"].size());
    return out;
  }

  // The names of the search events the main window got, in order.
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const auto& e : desk_.app.events()) {
      if (e.event.rfind("search-", 0) == 0) out.push_back(e.label + " " + e.event);
    }
    return out;
  }

  void keep_report(const std::vector<scan::ProjectSessions>& projects) {
    desk_.state->scan.with([&](std::optional<scan::ScanOutput>& scan) {
      scan.emplace();
      scan->report.projects = projects;
    });
  }

  // A report of one Claude Code project whose transcript used 1000 and 200 tokens; gives the transcript.
  fs::path keep_one_project() {
    const fs::path transcript = desk_.home.file(".claude/projects/-work-app/t.jsonl", usage_line(1000, 200));
    scan::ProjectSessions project;
    project.agent = core::AgentKind::claude_code();
    project.folder = "/Users/me/work/app";
    project.history = transcript.parent_path();
    keep_report({project});
    return transcript;
  }

  testkit::TempDir codex_home_;
  TestClock clock_;
  Desk desk_{[this](dispatch::Dispatcher& d) { bind_search_commands(d, clock_.seams()); },
             [this](adapters::Context& c) { c.env["CODEX_HOME"] = codex_home_.path().string(); }};
};

using Sizes = std::vector<std::size_t>;
using Names = std::vector<std::string>;

TEST_F(SearchCommandsTest, EventsCarryTheirReqWithEveryKeySorted) {
  const fs::path transcript = claude("-work-app", "a.jsonl", {"a kiwi here"});
  const fs::path rollout = codex("sessions/2026/01/02/rollout-2026-01-02T03-04-05-0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0.jsonl",
                                 {"kiwi from codex"});
  const dispatch::Reply reply = search("kiwi", 7);
  ASSERT_TRUE(reply.ok()) << reply.text();
  EXPECT_EQ(reply.text(), "null");
  EXPECT_EQ(order(), (Names{"main search-hits", "main search-done"}));
  // No scan yet: the Claude Code hit has no project folder, and the search still ran.
  EXPECT_EQ(desk_.payloads("search-hits").at(0),
            R"({"hits":[{"after":" here","agent":"claude_code","at_ms":1767323045006,"before":"a ","file":")" +
                transcript.string() +
                R"(","folder":null,"matched":"kiwi","role":"user","session_id":"s-1"},)"
                R"({"after":" from codex","agent":"codex","at_ms":1767323045006,"before":"","file":")" +
                rollout.string() +
                R"(","folder":null,"matched":"kiwi","role":"user","session_id":"0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0"}],"req":7})");
  EXPECT_EQ(desk_.payloads("search-done").at(0),
            R"({"done":{"cancelled":false,"files":2,"hits":2,"truncated":false},"req":7})");
}

TEST_F(SearchCommandsTest, TheLastReportNamesTheProjectFolder) {
  claude("-work-app", "a.jsonl", {"kiwi"});
  scan::ProjectSessions project;
  project.agent = core::AgentKind::claude_code();
  project.folder = "/Users/me/work/app";
  project.history = desk_.home / ".claude/projects/-work-app";
  keep_report({project});
  ASSERT_TRUE(search("kiwi", 1).ok());
  EXPECT_EQ(events("search-hits").at(0)["hits"][0]["folder"], "/Users/me/work/app");
}

// A transcript whose path is not UTF-8 still reaches the window, its name shown replaced.
TEST_F(SearchCommandsTest, APathThatIsNotUtf8StillSendsItsHit) {
  claude("-bad\xff", "a.jsonl", {"kiwi"});
  ASSERT_TRUE(search("kiwi", 2).ok());
  const std::vector<Json> hits = events("search-hits");
  ASSERT_EQ(hits.size(), 1u);
  const std::string file = hits[0]["hits"][0]["file"];
  EXPECT_NE(file.find("-bad\xEF\xBF\xBD/a.jsonl"), std::string::npos) << file;
}

TEST_F(SearchCommandsTest, HitsWithinTheWindowComeAsOneBatchJustBeforeDone) {
  claude("-p", "a.jsonl", {"kiwi 1", "kiwi 2", "kiwi 3"});
  ASSERT_TRUE(search("kiwi", 3).ok());
  EXPECT_EQ(batches(), (Sizes{3}));
  EXPECT_EQ(order(), (Names{"main search-hits", "main search-done"}));
}

TEST_F(SearchCommandsTest, NoHitsSendsOnlyDone) {
  claude("-p", "a.jsonl", {"apple"});
  ASSERT_TRUE(search("kiwi", 4).ok());
  EXPECT_EQ(order(), (Names{"main search-done"}));
  EXPECT_EQ(events("search-done").at(0)["done"]["hits"], 0);
  EXPECT_EQ(events("search-done").at(0)["done"]["files"], 1);
}

TEST_F(SearchCommandsTest, AnArgumentOfTheWrongTypeIsRefusedBeforeAnySearch) {
  claude("-p", "a.jsonl", {"kiwi"});
  for (const char* args : {R"({"query":"kiwi","req":-1})", R"({"query":5,"req":1})", R"({"query":"kiwi"})"}) {
    const dispatch::Reply reply = desk_.call("search_sessions", args);
    EXPECT_FALSE(reply.ok()) << args;
  }
  EXPECT_TRUE(order().empty());
}

// A second search while the first is in the middle of its first file: the first stops there and
// still sends its own hits and a cancelled "search-done" with its own req, after the second has
// finished.
TEST_F(SearchCommandsTest, ANewerSearchEndsTheOneBefore) {
  claude("-p", "new.jsonl", {"kiwi 1", "kiwi 2"}, 1'700'000'001);
  claude("-p", "old.jsonl", {"kiwi 3"}, 1'700'000'000);
  clock_.hold_at(1);  // the first search's first hit
  const feature_desk::Pending first = desk_.send("search_sessions", R"({"query":"kiwi","req":1})");
  clock_.wait_held();
  const dispatch::Reply second = search("kiwi", 2);
  ASSERT_TRUE(second.ok()) << second.text();
  EXPECT_FALSE(first.answered());
  clock_.release();
  const dispatch::Reply ended = desk_.wait(first);
  ASSERT_TRUE(ended.ok()) << ended.text();
  EXPECT_EQ(ended.text(), "null");

  const std::vector<Json> done = events("search-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], Json::parse(R"({"done":{"cancelled":false,"files":2,"hits":3,"truncated":false},"req":2})"));
  EXPECT_EQ(done[1], Json::parse(R"({"done":{"cancelled":true,"files":1,"hits":1,"truncated":false},"req":1})"));
  const std::vector<Json> hits = events("search-hits");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["req"], 2);
  EXPECT_EQ(hits[0]["hits"].size(), 3u);
  EXPECT_EQ(hits[1]["req"], 1);
  EXPECT_EQ(hits[1]["hits"].size(), 1u);
}

// What the window gets of a transcript holding secrets: the words beside them with the secrets
// hidden, and for a piece of one only the bullets that stand for the whole secret.
TEST_F(SearchCommandsTest, TheWindowGetsNoPieceOfASecret) {
  std::vector<search::secret_forms::Form> forms;
  for (const auto& form : search::secret_forms::forms()) {
    if (form.name == "password said with a colon" || form.name == "Chinese" ||
        form.name == "password linked a few words after it" || form.name == "Japanese sentence") {
      forms.push_back(form);
    }
  }
  ASSERT_EQ(forms.size(), 4u);
  std::vector<std::string> messages;
  for (const auto& form : forms) messages.push_back(form.message);
  claude("-p", "a.jsonl", messages);
  codex("sessions/rollout-2026-01-02T03-04-05-0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0.jsonl", messages);
  std::uint64_t req = 0;
  for (const auto& form : forms) {
    for (const std::string& word : form.beside) ASSERT_TRUE(search(word, ++req).ok());
    for (const std::string& piece : form.pieces) ASSERT_TRUE(search(piece, ++req).ok());
  }
  // One batch of two hits, one from each transcript, for each word beside and each piece.
  const std::vector<Json> batches = events("search-hits");
  ASSERT_EQ(batches.size(), req);
  for (const Json& batch : batches) EXPECT_EQ(batch["hits"].size(), 2u) << batch.dump();
  for (const std::string& payload : desk_.payloads("search-hits")) {
    for (const auto& form : forms) {
      for (const std::string& secret : form.secrets) {
        for (std::size_t at = 0; at + 6 <= secret.size(); ++at) {
          EXPECT_EQ(payload.find(secret.substr(at, 6)), std::string::npos) << payload;
        }
      }
    }
  }
}

TEST_F(SearchCommandsTest, StopSearchEndsTheRunningSearchAndOtherwiseDoesNothing) {
  const dispatch::Reply idle = desk_.call("stop_search");
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(idle.text(), "null");
  EXPECT_TRUE(order().empty());

  claude("-p", "new.jsonl", {"kiwi 1"}, 1'700'000'001);
  claude("-p", "old.jsonl", {"kiwi 2"}, 1'700'000'000);
  clock_.hold_at(1);
  const feature_desk::Pending running = desk_.send("search_sessions", R"({"query":"kiwi","req":9})");
  clock_.wait_held();
  EXPECT_EQ(desk_.call("stop_search").text(), "null");
  EXPECT_FALSE(search::RUNNING.with([](auto& token) { return token.has_value(); }));
  clock_.release();
  ASSERT_TRUE(desk_.wait(running).ok());
  EXPECT_EQ(events("search-done").at(0),
            Json::parse(R"({"done":{"cancelled":true,"files":1,"hits":1,"truncated":false},"req":9})"));
  EXPECT_EQ(batches(), (Sizes{1}));
}

// The clock reads 0 at the start, then 50, 100, 200, 250 and 320 ms at the five hits: the hit at
// 200 ms is the first more than 120 ms after the start and takes the two before it along; the
// hit at 320 ms is exactly 120 ms after that send, so it waits for the end.
class SearchBatchTest : public SearchCommandsTest {
 protected:
  SearchBatchTest() : SearchCommandsTest({0, 50, 100, 200, 250, 320}) {}
};

TEST_F(SearchBatchTest, ALaterHitCarriesTheHitsBufferedBeforeIt) {
  claude("-p", "a.jsonl", {"kiwi 1", "kiwi 2", "kiwi 3", "kiwi 4", "kiwi 5"});
  ASSERT_TRUE(search("kiwi", 5).ok());
  EXPECT_EQ(batches(), (Sizes{3, 2}));
  const std::vector<Json> hits = events("search-hits");
  EXPECT_EQ(hits[0]["hits"][2]["after"], " 3");
  EXPECT_EQ(hits[1]["hits"][0]["after"], " 4");
  EXPECT_EQ(order(), (Names{"main search-hits", "main search-hits", "main search-done"}));
}

TEST_F(SearchCommandsTest, UsageNeedsAScanAndReadsTheReportsProjects) {
  const dispatch::Reply before = desk_.call("session_usage");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.text(), "Scan first.");

  const fs::path transcript = keep_one_project();
  const dispatch::Reply reply = desk_.call("session_usage");
  ASSERT_TRUE(reply.ok()) << reply.text();
  const Json report = Json::parse(reply.text());
  // The record's own key order, not the generic value's.
  std::size_t at = 0;
  for (const char* key : {"\"at_ms\"", "\"since_ms\"", "\"prices_verified_on\"", "\"folders\"", "\"cost_usd\"",
                          "\"recent_cost_usd\"", "\"subagent_cost_usd\"", "\"tokens\"", "\"recent_tokens\"",
                          "\"unpriced_tokens\"", "\"files\""}) {
    at = reply.text().find(key, at);
    ASSERT_NE(at, std::string::npos) << key;
  }
  ASSERT_EQ(report["folders"].size(), 1u);
  EXPECT_EQ(report["folders"][0]["folder"], "/Users/me/work/app");
  EXPECT_EQ(report["tokens"], 1200);
  EXPECT_EQ(report["files"], 1);
  EXPECT_EQ(report["since_ms"], report["at_ms"].get<std::int64_t>() - 2'592'000'000);
  // The journal then caches what the transcript gave: the write goes on after the reply.
  EXPECT_TRUE(testkit::wait_until([&] {
    return desk_.state->store.with([&](core::Store& store) {
      const auto st = usage::stamp(transcript);
      if (!st) return false;
      auto data = store.usage_file(transcript, static_cast<std::int64_t>(st->size), st->mtime_ms);
      return data && data->has_value();
    });
  }));
}

// The usage cache's write waits for the journal's write lock on a connection of its own: while
// another program holds that lock, `history` right after `session_usage` answers at once instead
// of waiting behind the write for "store lock". The write then goes in once the lock is free.
TEST_F(SearchCommandsTest, AUsageCacheWriteWaitingForTheJournalHoldsUpNoOtherCommand) {
  bind_putback_commands(desk_.dispatcher);
  const fs::path transcript = keep_one_project();
  auto cached = [&] {
    const auto st = usage::stamp(transcript);
    return st && desk_.state->store.with([&](core::Store& store) {
      auto data = store.usage_file(transcript, static_cast<std::int64_t>(st->size), st->mtime_ms);
      return data && data->has_value();
    });
  };
  {
    testkit::HeldDatabase other(desk_.state->data_dir / "state.sqlite", "BEGIN IMMEDIATE;");
    ASSERT_TRUE(other.locked());
    ASSERT_TRUE(desk_.call("session_usage").ok());
    const auto asked = Clock::now();
    const dispatch::Reply history = desk_.call("history");
    const auto waited = Clock::now() - asked;
    ASSERT_TRUE(history.ok()) << history.text();
    EXPECT_LT(waited, 1s) << "history waited behind the cache's write";
    EXPECT_FALSE(cached());
  }
  // Another report writes it once the lock is free (the first may have given up meanwhile).
  EXPECT_TRUE(testkit::wait_until([&] {
    if (cached()) return true;
    (void)desk_.call("session_usage");
    return cached();
  }));
}

}  // namespace search_commands_test
}  // namespace quorvel::desktop::commands

/*
 * Runs searches over transcripts written to a temporary home and checks the hits, the counts in
 * Done and the JSON made from both. The fixture writes Claude Code and Codex lines and sets each
 * file's modification time, because files are searched newest first. The function files lists
 * them; run reads them in that order, passes each hit to a callback and returns the totals.
 * Searches that can be cancelled share one slot, RUNNING: start puts a new token there and cancels
 * the one before it, and stop cancels the token and empties the slot.
 */
#include "quorvel/desktop/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/fd.h"
#include "quorvel/desktop/search_excerpt.h"
#include "testkit.h"

namespace quorvel::desktop::search {
namespace search_test {

namespace fs = std::filesystem;
using core::Json;

const std::string B(kBullets);

// Joins the two ways a search reports: the hits come one by one through the callback, the counts
// as the return value at the end.
struct Outcome {
  std::vector<Hit> hits;
  Done done;
};

// A Claude Code line of `type` whose message has `content`, with the extra top-level keys given.
Json claude_line(const std::string& type, Json content, Json extra = Json::object()) {
  // Set after the extra keys are taken over, so `type` and `message` win over keys of the same
  // name in `extra`.
  extra["type"] = type;
  extra["message"] = {{"role", type}, {"content", std::move(content)}};
  return extra;
}

// The last two parameters exist for lines that are nearly messages: changing either the outer type
// or the payload's type must make the line drop out of the results.
Json codex_line(const std::string& role, Json content, const std::string& type = "response_item",
                const std::string& payload_type = "message") {
  // The fixed time is 1'767'323'045'006 milliseconds after the epoch, the value that the tests
  // expect in at_ms.
  return {{"timestamp", "2026-01-02T03:04:05.006Z"},
          {"type", type},
          {"payload", {{"type", payload_type}, {"role", role}, {"content", std::move(content)}}}};
}

Json text_item(const std::string& type, const std::string& text) { return {{"type", type}, {"text", text}}; }

// Every line ends with a line feed, the last one too; an empty list gives an empty file, which is
// enough for tests that only list files.
std::string jsonl(const std::vector<Json>& lines) {
  std::string out;
  for (const Json& line : lines) out += line.dump() + "\n";
  return out;
}

class SearchTest : public ::testing::Test {
 protected:
  // A Claude Code transcript `name` in the project folder `project`.
  fs::path claude(const std::string& project, const std::string& name, const std::vector<Json>& lines,
                  std::int64_t mtime = 1'700'000'000) {
    // Writing the same project and name again replaces the content, which the test of the hit
    // limit uses to make a file longer.
    fs::path path = home_.file(fs::path(".claude/projects") / project / name, jsonl(lines));
    // The time is in seconds and decides the file's place in the search. Files that keep the
    // default are tied, so a test that depends on the order has to pass its own times.
    testkit::set_mtime(path, mtime);
    return path;
  }

  // A Codex rollout at `relative` below the Codex folder.
  fs::path codex(const fs::path& relative, const std::vector<Json>& lines, std::int64_t mtime = 1'700'000'000) {
    fs::path path = home_.file(fs::path(".codex") / relative, jsonl(lines));
    testkit::set_mtime(path, mtime);
    return path;
  }

  // Without projects no folder is known from outside, and a hit can only take it from its own
  // line.
  std::vector<SearchFile> list(const std::vector<scan::ProjectSessions>& projects = {}) const {
    return files(context_, projects);
  }

  static Outcome search_in(const std::vector<SearchFile>& files, const std::string& query,
                           const core::CancellationToken& token = {}) {
    Outcome out;
    // The callback runs inside run, on the same thread, so `hits` is complete once the counts are
    // returned.
    out.done = run(files, query, token, [&](Hit hit) { out.hits.push_back(std::move(hit)); });
    return out;
  }

  // Lists the files anew on each call, so a transcript written between two searches is seen by the
  // second.
  Outcome search(const std::string& query) const { return search_in(list(), query); }

  // The matched texts of a search, in order.
  std::vector<std::string> matched(const std::string& query) const {
    std::vector<std::string> texts;
    // Puts the match in square brackets, so one string shows both the text and where the match
    // lies: "plain [kiwi] prompt".
    for (const Hit& hit : search(query).hits) texts.push_back(hit.before + "[" + hit.matched + "]" + hit.after);
    return texts;
  }

  // Must be declared before context_, whose initializer calls home_.home(); members are built in
  // the order of their declaration.
  testkit::TempHome home_;
  adapters::Context context_ = adapters::Context::for_home(home_.home());
};

using Texts = std::vector<std::string>;

// Every line holds the query or has content of an odd type, but only messages of the user and the
// assistant may give hits. Text items of one message are joined, with the tool call between them
// left out, so "first" and "then kiwi" read as one text. Empty content, a number as content and a
// message that is a bare string are passed over.
TEST_F(SearchTest, ClaudeCodeMessagesOnly) {
  claude("-p", "s.jsonl",
         {claude_line("user", "plain kiwi prompt"),
          claude_line("assistant", Json::array({text_item("text", "first"), Json::object({{"type", "tool_use"}, {"input", "kiwi"}}),
                                                text_item("text", "then kiwi")})),
          claude_line("user", Json::array({Json::object({{"type", "tool_result"}, {"content", "kiwi from a tool"}})})),
          claude_line("system", "kiwi system"),
          {{"type", "summary"}, {"summary", "kiwi summary"}},
          claude_line("assistant", Json::array({text_item("output_text", "kiwi other item type")})),
          claude_line("user", ""),
          claude_line("user", 42),
          {{"type", "user"}, {"message", "kiwi"}}});
  EXPECT_EQ(matched("kiwi"), (Texts{"plain [kiwi] prompt", "first then [kiwi]", "[kiwi] other item type"}));
}

// Three of the eight lines are hits: the user's item, the assistant's two items joined with a
// blank, and content given as a plain string. The developer role, other outer types and other
// payload types are left out although they hold the query.
TEST_F(SearchTest, CodexResponseMessagesOnly) {
  codex("sessions/2026/01/02/rollout-2026-01-02T03-04-05-0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0.jsonl",
        {codex_line("user", Json::array({text_item("input_text", "kiwi asked")})),
         codex_line("assistant", Json::array({text_item("output_text", "one"), text_item("output_text", "kiwi two")})),
         codex_line("developer", Json::array({text_item("input_text", "kiwi developer")})),
         codex_line("assistant", Json::array({text_item("output_text", "kiwi")}), "event_msg"),
         codex_line("assistant", Json::array({text_item("output_text", "kiwi")}), "response_item", "reasoning"),
         {{"type", "response_item"}, {"payload", {{"type", "function_call_output"}, {"output", "kiwi"}}}},
         {{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", "kiwi"}}}},
         codex_line("user", "kiwi as a string")});
  Outcome out = search("kiwi");
  ASSERT_EQ(out.hits.size(), 3u);
  EXPECT_EQ(out.hits[0].matched, "kiwi");
  EXPECT_EQ(out.hits[1].before, "one ");
  EXPECT_EQ(out.hits[2].after, " as a string");
  // Comes from the end of the file name, since no line names a session.
  EXPECT_EQ(out.hits[0].session_id, "0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0");
  EXPECT_EQ(out.hits[0].at_ms, 1'767'323'045'006);
  EXPECT_EQ(out.hits[0].agent, "codex");
  EXPECT_EQ(out.hits[0].folder, std::nullopt);
}

// The id in force is the latest string seen so far, and the file's stem until there is one. The
// summary line gives no hit itself, yet its id holds for the next message. Then "own" replaces it
// and stays, because a null or a number as sessionId doesn't count as an id.
TEST_F(SearchTest, SessionIdFromTheFirstLineThatNamesOne) {
  claude("-p", "file-name.jsonl",
         {claude_line("user", "kiwi before any id"),
          {{"type", "summary"}, {"sessionId", "from-summary"}, {"note", "kiwi"}},
          claude_line("assistant", "kiwi after the summary"),
          claude_line("user", "kiwi with its own", {{"sessionId", "own"}}),
          claude_line("user", "kiwi null id", {{"sessionId", nullptr}}),
          claude_line("user", "kiwi number id", {{"sessionId", 7}})});
  std::vector<std::string> ids;
  for (const Hit& hit : search("kiwi").hits) ids.push_back(hit.session_id);
  EXPECT_EQ(ids, (Texts{"file-name", "from-summary", "own", "own", "own"}));
}

// Covers where a hit's fields come from and what happens when a value can't be used: a bad time or
// folder leaves the field empty and doesn't drop the hit.
TEST_F(SearchTest, HitCarriesFolderTimeAndRole) {
  const fs::path labelled = home_ / ".claude/projects/-work-app";
  claude("-work-app", "a.jsonl",
         {claude_line("user", "kiwi", {{"cwd", "/line/cwd"}, {"timestamp", "2026-01-02T03:04:05.006Z"}})});
  // Older than the other transcript, so its two lines are the second and third hit.
  claude("-other", "b.jsonl",
         {claude_line("assistant", "kiwi", {{"cwd", "/line/cwd"}, {"timestamp", "yesterday"}}),
          claude_line("assistant", "kiwi", {{"cwd", 3}, {"timestamp", 5}})},
         1'600'000'000);
  scan::ProjectSessions project;
  project.folder = "/Users/me/work/app";
  // The trailing slash checks that the project's history folder is still recognised when it is
  // spelled differently from the listed path.
  project.history = fs::path(labelled.native() + "/");
  Outcome out = search_in(list({project}), "KIWI");
  ASSERT_EQ(out.hits.size(), 3u);
  // The project's folder wins over the line's own cwd. The matched text is "kiwi" as the message
  // has it, not "KIWI" as the query was typed.
  EXPECT_EQ(out.hits[0], (Hit{"claude_code", "/Users/me/work/app", (labelled / "a.jsonl").string(), "a",
                              1'767'323'045'006, "user", "", "kiwi", ""}));
  EXPECT_EQ(out.hits[1].folder, "/line/cwd");
  EXPECT_EQ(out.hits[1].at_ms, std::nullopt);
  EXPECT_EQ(out.hits[1].role, "assistant");
  // The line before it in the same file has a cwd, but that isn't carried over: unlike the session
  // id, the folder is taken from the hit's own line.
  EXPECT_EQ(out.hits[2].folder, std::nullopt);
}

// Shows what a query is compared with. Case is ignored beyond ASCII too, blanks around the query
// are dropped, and a message gives one hit at its first match. A query must also be found in the
// raw JSON line, so one with a quote, a backslash or a tab finds nothing, as the line holds these
// characters escaped.
TEST_F(SearchTest, QueryMatchingTable) {
  claude("-p", "s.jsonl",
         {claude_line("user", "say \"hi\" and \\path\\ now"), claude_line("user", "MIXED Case words"),
          claude_line("user", "lower case words"), claude_line("user", "un été chaud"),
          claude_line("user", "ISTANBUL istanbul"), claude_line("user", "repeat x repeat"),
          claude_line("user", "tab\there"), claude_line("user", "no\u00a0break")});
  // The expected texts use the bracket form of matched(). The query with the dotted capital İ has
  // to find a plain I, and the no-break space in the last row matches itself but shows as a blank.
  struct Case {
    std::string query;
    Texts expected;
  } cases[] = {
      {"\"hi\"", {}},  // the raw line holds \" instead
      {"path\\ now", {}},
      {"hi", {"say \"[hi]\" and \\path\\ now"}},
      {"mixed CASE", {"[MIXED Case] words"}},
      {"LOWER", {"[lower] case words"}},
      {"ÉTÉ", {"un [été] chaud"}},
      {"  été\n", {"un [été] chaud"}},
      {"İSTANBUL", {"[ISTANBUL] istanbul"}},
      {"repeat", {"[repeat] x repeat"}},
      {"tab\there", {}},  // the raw line holds the escape \t
      {"o\u00a0b", {"n[o b]reak"}},
  };
  for (const Case& c : cases) EXPECT_EQ(matched(c.query), c.expected) << c.query;
}

TEST_F(SearchTest, QueriesTooShortOpenNothing) {
  claude("-p", "s.jsonl", {claude_line("user", "a b")});
  // Each query has fewer than two characters once blanks are dropped, including the no-break space
  // and the ideographic one. The transcript holds both "a" and "b", so a search that did run would
  // find something.
  for (const std::string query : {"", " ", "a", "\u00a0a\u00a0", "\t\u3000b "}) {
    Outcome out = search(query);
    // An empty Done also says that no file was counted and that the search isn't reported as cut
    // short.
    EXPECT_EQ(out.done, Done{}) << query;
    EXPECT_TRUE(out.hits.empty());
  }
}

// The id is the last 36 characters of the stem if the name starts with "rollout-", and the whole
// stem if that is shorter. Characters are counted, not bytes: in the last row the id plus "é"
// makes 37 characters, so the leading 0 falls off. Another prefix or a name that isn't valid UTF-8
// gives an empty id, but the hit stays.
TEST_F(SearchTest, CodexSessionIdFromTheName) {
  const std::vector<Json> line = {codex_line("user", "kiwi")};
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"rollout-2026-01-02T03-04-05-0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0.jsonl", "0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0"},
      {"rollout-short.jsonl", "rollout-short"},
      {"session.jsonl", ""},
      {"rollout-\xff-x.jsonl", ""},
      {"rollout-é-0195b6c4-56a7-7b10-9f33-2c55a1d3e8f0é.jsonl", "195b6c4-56a7-7b10-9f33-2c55a1d3e8f0é"},
  };
  for (const Case& c : cases) {
    const fs::path path = codex(c.name, line);
    // The file is passed by hand, because these names lie directly in the Codex folder, outside
    // the folders that are listed, and one lacks the prefix.
    Outcome out = search_in({{path, kCodex, std::nullopt}}, "kiwi");
    ASSERT_EQ(out.hits.size(), 1u) << c.name;
    EXPECT_EQ(out.hits[0].session_id, c.expected) << c.name;
  }
}

// Each invalid byte of a path becomes U+FFFD in the hit, while the file is still opened under its
// real name.
TEST_F(SearchTest, InvalidUtf8PathIsShownLossy) {
  const fs::path path = claude("-p\xff", "s\xfe.jsonl", {claude_line("user", "kiwi")});
  Outcome out = search("kiwi");
  ASSERT_EQ(out.hits.size(), 1u);
  EXPECT_EQ(out.hits[0].file, (home_ / ".claude/projects/-p\uFFFD/s\uFFFD.jsonl").string());
  EXPECT_EQ(out.hits[0].session_id, "s\uFFFD");
  core::JsonWriter w;
  write_json(w, out.hits[0]);
  // Finishing has to succeed, so the path and the id must already be valid text when they reach
  // the writer.
  EXPECT_TRUE(std::move(w).finish().has_value());
}

// Ties the masking to real hits. In the first message the key and its value vanish together as one
// hidden word beside a readable match. In the second the query lies inside a hidden word, so the
// match itself becomes bullets and the rest of that word doesn't leak into `after`.
TEST_F(SearchTest, HitExcerptsAreMasked) {
  claude("-p", "s.jsonl",
         {claude_line("user", "export OPENAI_API_KEY=sk-proj-abcdef123456 then run kiwi"),
          claude_line("assistant", "use password=kiwi-hunter2 here")});
  Outcome out = search("kiwi");
  ASSERT_EQ(out.hits.size(), 2u);
  EXPECT_EQ(out.hits[0].before, "export " + B + " then run ");
  EXPECT_EQ(out.hits[1].before, "use ");
  EXPECT_EQ(out.hits[1].matched, B);
  EXPECT_EQ(out.hits[1].after, " here");
}

TEST_F(SearchTest, BrokenLinesArePassedOver) {
  // Creates the folder and an empty transcript; the content is then written as raw bytes, since
  // most of these lines could not come out of a JSON value.
  claude("-p", "s.jsonl", {});
  const fs::path path = home_ / ".claude/projects/-p/s.jsonl";
  // Five lines must give nothing: text after the object, a byte that isn't UTF-8, a lone surrogate
  // escape, an array at the top, and nesting 5000 levels deep. The two good lines after them prove
  // that reading goes on. One ends in a carriage return and line feed, the other has no line end
  // at all, and neither names a role, which isn't needed for a hit.
  testkit::write_file(path, "{\"type\":\"user\",\"message\":{\"content\":\"kiwi 1\"}} trailing\n"
                            "{\"type\":\"user\",\"message\":{\"content\":\"kiwi \xff\"}}\n"
                            "{\"type\":\"user\",\"message\":{\"content\":\"kiwi \\ud800\"}}\n"
                            "[\"kiwi\"]\n" +
                                std::string(5000, '[') + "\"kiwi\"" + std::string(5000, ']') +
                                "\n{\"type\":\"user\",\"message\":{\"content\":\"kiwi 2\"}}\r\n"
                                "{\"type\":\"user\",\"message\":{\"content\":\"kiwi 3\"}}");
  EXPECT_EQ(matched("kiwi"), (Texts{"[kiwi] 2", "[kiwi] 3"}));
}

// The times make a.jsonl the first file in every step, followed by b.jsonl and c.jsonl. Without
// that order the file counts would not be fixed.
TEST_F(SearchTest, HitLimitEndsTheSearchAtTheTwoHundredth) {
  std::vector<Json> lines(199, claude_line("user", "kiwi"));
  claude("-p", "a.jsonl", lines, 1'700'000'002);
  Outcome under = search("kiwi");
  // One hit below the limit: the search reaches its end and isn't marked as truncated.
  EXPECT_EQ(under.done, (Done{.hits = 199, .files = 1}));

  claude("-p", "b.jsonl", {claude_line("user", "kiwi")}, 1'700'000'001);
  claude("-p", "c.jsonl", {claude_line("user", "kiwi")}, 1'700'000'000);
  Outcome at = search("kiwi");
  // 199 hits from the first file and one from the second make 200, so c.jsonl is neither opened
  // nor counted.
  EXPECT_EQ(at.done, (Done{.hits = 200, .files = 2, .truncated = true}));
  EXPECT_EQ(at.hits.size(), 200u);

  // With 300 matching lines the limit falls inside the first file, which still counts as one file.
  lines.resize(300, claude_line("user", "kiwi"));
  claude("-p", "a.jsonl", lines, 1'700'000'002);
  EXPECT_EQ(search("kiwi").done, (Done{.hits = 200, .files = 1, .truncated = true}));
}

// A limit of -1 ms has run out before the search starts. No file is opened, and the result is
// marked truncated so that it can't be taken for a search without matches.
TEST_F(SearchTest, TimeLimitIsLookedAtBeforeEachFile) {
  claude("-p", "a.jsonl", {claude_line("user", "kiwi")});
  Outcome out;
  out.done = run(list(), "kiwi", {}, [&](Hit hit) { out.hits.push_back(hit); }, std::chrono::milliseconds(-1));
  EXPECT_EQ(out.done, (Done{.files = 0, .truncated = true}));
  EXPECT_TRUE(out.hits.empty());
}

// The bug: a search that passed its time limit inside a file read on to the file's end.
TEST_F(SearchTest, TimeLimitIsLookedAtInsideAFile) {
  // Both lines are in one file, so a check made only between files would let the second hit
  // through.
  claude("-p", "a.jsonl", {claude_line("user", "kiwi 1"), claude_line("user", "kiwi 2")});
  Outcome out;
  out.done = run(list(), "kiwi", {}, [&](Hit hit) {
    // The sleep counts against the search's own time: 1500 ms in the first callback pass the limit
    // of 1000 ms before the second line is reached. The full second before that leaves room for
    // finding the first hit on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    out.hits.push_back(std::move(hit));
  }, std::chrono::milliseconds(1000));
  EXPECT_EQ(out.done, (Done{.hits = 1, .files = 1, .truncated = true}));
}

// A transcript of 4 GiB whose bytes are a hole but for a line at each end.
fs::path sparse_transcript(const fs::path& path, const std::string& first, const std::string& last) {
  // Shifted as a 64-bit value, since 4 << 30 doesn't fit in an int.
  const std::uint64_t size = std::uint64_t{4} << 30;
  testkit::write_file(path, first);
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  // Growing the file this way writes no data, so it takes little disk space on a file system that
  // supports holes.
  EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  // The zeros of the hole end at this line feed; the last line stands alone after it.
  const std::string tail = "\n" + last;
  // Written at the old end, so the file becomes 4 GiB plus the tail. A short write would leave a
  // broken last line, hence the check of the count.
  EXPECT_EQ(::pwrite(fd.get(), tail.data(), tail.size(), static_cast<off_t>(size)), static_cast<ssize_t>(tail.size()));
  return path;
}

// The bug: a 4 GiB sparse transcript was read zero by zero for longer than the search's time
// limit, so the real hit in the next file was never looked for.
TEST_F(SearchTest, HolesOfASparseTranscriptAreNotRead) {
  const fs::path project = home_.dir(".claude/projects/-p");
  sparse_transcript(project / "sparse.jsonl", jsonl({claude_line("user", "kiwi before the hole")}),
                    jsonl({claude_line("user", "kiwi after the hole")}));
  // One second newer than the real transcript, so the sparse one is searched first and any time
  // lost in it delays the other.
  testkit::set_mtime(project / "sparse.jsonl", 1'700'000'001);
  claude("-p", "real.jsonl", {claude_line("user", "kiwi in the real file")}, 1'700'000'000);
  const auto began = std::chrono::steady_clock::now();
  const Outcome out = search("kiwi");
  // Reading the zeros one by one would take longer than this bound. The steady clock is used
  // because the system clock may be set while the test runs.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  std::vector<std::string> texts;
  // The match is at the start of each message, so matched and after together make the whole text.
  for (const Hit& hit : out.hits) texts.push_back(hit.matched + hit.after);
  EXPECT_EQ(texts, (Texts{"kiwi before the hole", "kiwi after the hole", "kiwi in the real file"}));
  EXPECT_EQ(out.done, (Done{.hits = 3, .files = 2}));
}

// Stopped at its first hit, a search in a 4 GiB transcript ends there at once.
TEST_F(SearchTest, StopInsideASparseTranscriptEndsTheSearchAtOnce) {
  const fs::path project = home_.dir(".claude/projects/-p");
  sparse_transcript(project / "sparse.jsonl", jsonl({claude_line("user", "kiwi before the hole")}),
                    jsonl({claude_line("user", "kiwi after the hole")}));
  // Only a token from start is tied to the slot; the default one used by search() would not be
  // cancelled by stop.
  const core::CancellationToken token = start();
  const auto began = std::chrono::steady_clock::now();
  // Stops from inside the callback, when the hole and the last line are still ahead. Neither that
  // line nor the hole may delay the return, and the hit already handed over still counts.
  const Done done = run(list(), "kiwi", token, [&](Hit) { stop(); });
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  EXPECT_EQ(done, (Done{.hits = 1, .files = 1, .cancelled = true}));
}

// The bug: a FIFO named like a transcript blocked the open for good, and a link to /dev/zero
// was read as one endless line. Both are counted and passed over now.
TEST_F(SearchTest, FilesThatAreNotRegularArePassedOver) {
  // The old time puts the real transcript behind the entries made just now, so its hit also proves
  // that the search goes on after them.
  claude("-p", "a.jsonl", {claude_line("user", "kiwi")}, 1'600'000'000);
  const fs::path project = home_ / ".claude/projects/-p";
  ASSERT_EQ(::mkfifo((project / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", project / "zero.jsonl");
  fs::create_directories(project / "folder.jsonl");
  const fs::path sessions = home_ / ".codex/sessions";
  fs::create_directories(sessions);
  ASSERT_EQ(::mkfifo((sessions / "rollout-fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", sessions / "rollout-zero.jsonl");
  // Asked with an ASCII query and with one that has a non-ASCII letter, so that neither kind of
  // query can block on these files. Six files count each time: four in the Claude Code project and
  // two in the Codex folder.
  for (const std::string query : {"kiwi", "ķiwi"}) {
    Outcome out = search(query);
    EXPECT_EQ(out.done.files, 6u) << query;
  }
  EXPECT_EQ(search("kiwi").hits.size(), 1u);
}

TEST_F(SearchTest, UnreadableFileIsCounted) {
  claude("-p", "a.jsonl", {claude_line("user", "kiwi")}, 1'700'000'001);
  const fs::path shut = claude("-p", "shut.jsonl", {claude_line("user", "kiwi")}, 1'700'000'000);
  fs::permissions(shut, fs::perms::none);
  // Root may read a file whatever its mode, so the search runs without that right; otherwise the
  // closed file would give a second hit. The outcome is passed back as text: one hit, two files
  // counted.
  const std::string seen = testkit::run_without_dac_override([&] {
    Outcome out = search("kiwi");
    return std::to_string(out.done.hits) + " " + std::to_string(out.done.files);
  });
  EXPECT_EQ(seen, "1 2");
}

// Four groups by time: 1.8 billion, three files at 1.7 billion, one at 1 billion, and the dangling
// link, which has no time of its own target and goes last. Within the tie Claude Code comes before
// Codex and archived_sessions before sessions. The dated rollout is written before the archived
// one, so the order can't come from creation.
TEST_F(SearchTest, FilesNewestFirstTiesInDiscoveryOrder) {
  const fs::path one = claude("-a", "one.jsonl", {}, 1'700'000'000);
  const fs::path newest = claude("-a", "new.jsonl", {}, 1'800'000'000);
  const fs::path dated = codex("sessions/2026/01/rollout-dated.jsonl", {}, 1'700'000'000);
  const fs::path archived = codex("archived_sessions/rollout-old.jsonl", {}, 1'700'000'000);
  const fs::path old = codex("sessions/rollout-oldest.jsonl", {}, 1'000'000'000);
  fs::create_symlink(home_ / "nowhere", home_ / ".codex/sessions/rollout-dangling.jsonl");
  const fs::path dangling = home_ / ".codex/sessions/rollout-dangling.jsonl";
  std::vector<fs::path> order;
  for (const SearchFile& file : list()) order.push_back(file.path);
  EXPECT_EQ(order, (std::vector<fs::path>{newest, one, archived, dated, old, dangling}));
}

// Claude Code transcripts are taken only directly inside a project folder, with a name before
// ".jsonl". Codex rollouts are taken at any depth shown here, but need the lower-case prefix, the
// right ending and one of the session folders. A link to a folder isn't followed, so rollout-e
// stays out.
TEST_F(SearchTest, FileListTakesOnlyTranscriptNames) {
  home_.file(".claude/projects/-p/keep.jsonl");
  home_.file(".claude/projects/-p/.jsonl");
  home_.file(".claude/projects/-p/notes.json");
  home_.file(".claude/projects/-p/keep.jsonl.bak");
  home_.file(".claude/projects/-p/deeper/sub.jsonl");
  home_.file(".claude/projects/stray.jsonl");
  home_.file(".codex/sessions/rollout-a.jsonl");
  home_.file(".codex/sessions/Rollout-b.jsonl");
  home_.file(".codex/sessions/rollout-c.json");
  home_.file(".codex/sessions/x/y/z/rollout-\xff.jsonl");
  home_.file(".codex/other/rollout-d.jsonl");
  home_.dir(".codex/linked/inner");
  home_.file(".codex/linked/inner/rollout-e.jsonl");
  fs::create_symlink(home_ / ".codex/linked", home_ / ".codex/sessions/link");
  std::vector<std::string> names;
  for (const SearchFile& file : list()) names.push_back(file.path.filename().string() + " " + std::string(file.agent));
  // Sorted because this test is about which names are taken; the order has a test of its own.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Texts{"keep.jsonl claude_code", "rollout-a.jsonl codex", "rollout-\xff.jsonl codex"}));
}

// An absolute CODEX_HOME replaces the folder in the home, so the rollout there disappears from the
// list. A relative one is ignored and the home's folder is used again. The size of one in both
// steps shows that the two are never merged.
TEST_F(SearchTest, CodexHomeFromTheEnvironmentWhenAbsolute) {
  testkit::TempDir elsewhere;
  elsewhere.file("archived_sessions/rollout-x.jsonl");
  home_.file(".codex/sessions/rollout-home.jsonl");
  context_.env["CODEX_HOME"] = elsewhere.path().string();
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0].path, elsewhere / "archived_sessions/rollout-x.jsonl");
  context_.env["CODEX_HOME"] = "relative/codex";
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0].path.filename(), "rollout-home.jsonl");
}

// The bug: a search went on to the end of the file it was in once cancelled.
TEST_F(SearchTest, SecondStartCancelsTheFirstInsideItsFile) {
  claude("-p", "a.jsonl", {claude_line("user", "kiwi 1"), claude_line("user", "kiwi 2")}, 1'700'000'001);
  claude("-p", "b.jsonl", {claude_line("user", "kiwi 3")}, 1'700'000'000);
  // Listed once, so both searches work on the same files in the same order.
  const std::vector<SearchFile> found = list();
  const core::CancellationToken first = start();
  std::optional<core::CancellationToken> second;
  std::vector<Hit> first_hits;
  const Done first_done = run(found, "kiwi", first, [&](Hit hit) {
    // The second search begins while the first reads its first file.
    if (!second) second = start();
    first_hits.push_back(std::move(hit));
  });
  // The hit during which the token was cancelled still counts, but "kiwi 2" in the same file is no
  // longer reported.
  EXPECT_EQ(first_done, (Done{.hits = 1, .files = 1, .cancelled = true}));
  ASSERT_TRUE(second);
  EXPECT_EQ(search_in(found, "kiwi", *second).done, (Done{.hits = 3, .files = 2}));
  // Reaching the end doesn't cancel a token, and the slot keeps it until stop or the next start.
  EXPECT_FALSE(second->is_cancelled());
  stop();
  EXPECT_TRUE(second->is_cancelled());
  EXPECT_FALSE(RUNNING.with([](auto& running) { return running.has_value(); }));
  // The slot is already empty here, and stopping again must do nothing.
  stop();
}

// Runs in the child process of EXPECT_DEATH, so the poisoned slot doesn't reach the other tests.
// An exception thrown while the slot is held marks it, and the next taker ends the program instead
// of using a state left half changed.
TEST(SearchSlot, TakerAfterAFailedHolderEndsTheProgram) {
  EXPECT_DEATH(
      {
        try {
          // The exception is caught outside, so the death has to come from start and not from an
          // uncaught exception; the expected message tells the two apart.
          RUNNING.with([](std::optional<core::CancellationToken>&) { throw std::runtime_error("half way"); });
        } catch (const std::runtime_error&) {
        }
        (void)start();
      },
      "^search lock poisoned");
}

// Compares the whole text, because the order of the keys is part of what is checked. An absent
// folder or time is written as null and not left out, an empty string stays a string, and a time
// before the epoch keeps its sign.
TEST(SearchJson, KeysInOrder) {
  core::JsonWriter w;
  w.begin_array();
  write_json(w, Hit{"codex", std::nullopt, "/f", "s", std::nullopt, "user", "a", "b", "c"});
  write_json(w, Hit{"claude_code", "/w", "/g", "", -5, "assistant", "", "", ""});
  write_json(w, Done{.hits = 1, .files = 2, .truncated = false, .cancelled = true});
  w.end_array();
  EXPECT_EQ(std::move(w).finish().value(),
            R"([{"agent":"codex","folder":null,"file":"/f","session_id":"s","at_ms":null,"role":"user","before":"a",)"
            R"("matched":"b","after":"c"},{"agent":"claude_code","folder":"/w","file":"/g","session_id":"","at_ms":-5,)"
            R"("role":"assistant","before":"","matched":"","after":""},{"hits":1,"files":2,"truncated":false,"cancelled":true}])");
}

}  // namespace
}  // namespace quorvel::desktop::search

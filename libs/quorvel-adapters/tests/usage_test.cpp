/*
 * Pins the way from transcript files to token counts, costs and JSON. The readers turn a file into
 * a FileUsage, whose entries carry a key, a model, a time and counts; `total` then skips the keys
 * already in the caller's set and prices the rest into a Usage. Claude Code lines hold the counts
 * of one message, so repeated keys are merged, while Codex lines hold running totals, so their
 * growth is counted and the entries have key 0, which is not deduplicated. The JSON tests check
 * that FileUsage and Usage can be written out and read back.
 */
#include "quorvel/adapters/usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "quorvel/core/json.h"
#include "testkit.h"

namespace quorvel::adapters::usage {
namespace usage_test {

namespace fs = std::filesystem;
using testkit::TempDir;

// In milliseconds, like the time of an entry. `assistant` writes this same moment into its lines,
// so an offset of 1000 from it means one second later.
constexpr std::int64_t kJan2026 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// One Claude Code assistant line. `usage` is the text of the usage object's members.
std::string assistant(std::string_view id, std::string_view request, std::string_view model, std::string_view usage,
                      std::string_view extra = "") {
  std::string line = R"({"type":"assistant","timestamp":"2026-01-01T00:00:00Z")";
  // An empty request or id leaves the key out altogether instead of writing an empty string. The
  // test of lines without ids depends on that.
  if (!request.empty()) line += R"(,"requestId":")" + std::string(request) + "\"";
  // Goes in as it is at the top level of the line, so a caller's text must begin with a comma.
  line += extra;
  line += R"(,"message":{"role":"assistant")";
  if (!id.empty()) line += R"(,"id":")" + std::string(id) + "\"";
  // `usage` comes without its braces; the three closing braces end the usage object, the message
  // and the line. Nothing is escaped, so the model must be plain text.
  line += R"(,"model":")" + std::string(model) + R"(","usage":{)" + std::string(usage) + "}}}\n";
  return line;
}

std::string tokens_text(std::uint64_t input, std::uint64_t output) {
  // Gives members without braces, so that a test can append more of them, such as a second
  // `input_tokens`.
  return R"("input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output);
}

// The other counters are zero, so comparing with this also checks that no cache or search tokens
// turned up.
Tokens io(std::uint64_t i, std::uint64_t o) { return Tokens{.i = i, .o = o}; }

// Works out the expected keys apart from the reader. The bytes are taken as unsigned char because
// a signed one above 127 would spread its sign over the upper bits in the xor. The product is
// meant to wrap at 64 bits.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Gives each test a temporary folder and two helpers that write a transcript and read it back. A
// failed read fails the test but still returns an empty FileUsage, so the test can go on to its
// own checks.
class UsageTranscriptTest : public ::testing::Test {
 protected:
  // `rel` may contain folders, which matters for Claude transcripts because the path decides the
  // subagent mark.
  fs::path write(const fs::path& rel, std::string_view content) { return dir_.file(rel, content); }
  FileUsage claude(const fs::path& rel, std::string_view content) {
    auto read = read_claude(write(rel, content));
    EXPECT_TRUE(read) << read.error().message();
    return read ? *read : FileUsage{};
  }
  // The file name is the same on each call. The result is a value that no longer needs the file,
  // so one test can call this several times.
  FileUsage codex(std::string_view content) {
    auto read = read_codex(write("rollout.jsonl", content));
    EXPECT_TRUE(read) << read.error().message();
    return read ? *read : FileUsage{};
  }

  TempDir dir_;
};

// --- Claude Code transcripts ---

TEST_F(UsageTranscriptTest, LastLineOfAKeyWinsInThePlaceOfTheFirst) {
  // The third line repeats the key of the first, so its counts replace 1 and 2 and the entry stays
  // at index 0. Adding them up would give 4 and 42.
  FileUsage file = claude("a.jsonl", assistant("m1", "r1", "claude-sonnet-4-6", tokens_text(1, 2)) +
                                         assistant("m2", "r2", "claude-sonnet-4-6", tokens_text(5, 5)) +
                                         assistant("m1", "r1", "claude-sonnet-4-6", tokens_text(3, 40)));
  ASSERT_EQ(file.entries.size(), 2u);
  EXPECT_EQ(file.entries[0].n, io(3, 40));
  EXPECT_EQ(file.entries[1].n, io(5, 5));
  // A zero byte follows both the id and the request. Without it the pair `m1`, `r1` would hash
  // like `m`, `1r1`.
  EXPECT_EQ(file.entries[0].k, fnv1a(std::string("m1") + '\0' + "r1" + '\0'));
}

TEST_F(UsageTranscriptTest, OneKeyInTwoFilesCountsOnceUnderOneKeySet) {
  const std::string line = assistant("m1", "r1", "claude-sonnet-4-6", tokens_text(1'000'000, 0));
  // Each read merges keys only within its own file, so the same message is still present twice
  // here. It is the key set handed to `total` that removes the second one.
  std::vector<FileUsage> files{claude("a.jsonl", line), claude("b.jsonl", line)};
  CountedKeys counted;
  Usage sum = total(Provider::claude, files, counted, 0);
  EXPECT_EQ(sum.tokens.i, 1'000'000u);
  // One million input tokens at 3 per million. Counting both copies would give 6.
  EXPECT_EQ(sum.cost_usd, 3.0);
  // The same set handed to the next call of one estimate keeps the message counted.
  EXPECT_EQ(total(Provider::claude, files, counted, 0).tokens.total(), 0u);
}

TEST_F(UsageTranscriptTest, LinesWithoutIdsShareOneKey) {
  FileUsage file = claude("a.jsonl", assistant("", "", "claude-sonnet-4-6", tokens_text(1, 1)) +
                                         assistant("", "", "claude-sonnet-4-6", tokens_text(2, 2)));
  ASSERT_EQ(file.entries.size(), 1u);
  // A missing id or request is hashed as empty text, which leaves just the two separators. Every
  // such line gets this one key, and the last of them counts.
  EXPECT_EQ(file.entries[0].k, fnv1a(std::string(2, '\0')));
  EXPECT_EQ(file.entries[0].n, io(2, 2));
}

TEST_F(UsageTranscriptTest, RepeatedListedKeySkipsTheLineRepeatedUnlistedKeyDoesNot) {
  // In the first line `input_tokens` appears twice, so it is unclear which value holds and the
  // line gives no entry. The second line repeats only `extra` and `note`, which the reader does
  // not use, and is kept.
  FileUsage file = claude(
      "a.jsonl",
      assistant("m1", "r1", "claude-sonnet-4-6", tokens_text(1, 1) + R"(,"input_tokens":9)") +
          assistant("m2", "r2", "claude-sonnet-4-6", tokens_text(2, 2) + R"(,"extra":1,"extra":2)",
                    R"(,"note":"x","note":"y")"));
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].n, io(2, 2));
}

// Each line is refused or read; a refused line gives no entry.
TEST(ClaudeLineTest, TypedKeysRefuseTheLine) {
  struct Case {
    const char* name;
    std::string line;
    bool reads;
  };
  // Ends where the value of `usage` begins, so each case supplies that value and then closes the
  // message and the line.
  const std::string head = R"({"type":"assistant","message":{"model":"m","usage":)";
  const Case cases[] = {
      {"plain", head + R"({"input_tokens":1}}})", true},
      {"negative count", head + R"({"input_tokens":-1}}})", false},
      {"fractional count", head + R"({"output_tokens":1.5}}})", false},
      {"whole count with a fraction part", head + R"({"output_tokens":1.0}}})", false},
      {"count with an exponent", head + R"({"output_tokens":1e3}}})", false},
      {"null count", head + R"({"cache_read_input_tokens":null}}})", false},
      {"count above 64 bits", head + R"({"input_tokens":18446744073709551616}}})", false},
      {"largest count", head + R"({"input_tokens":18446744073709551615}}})", true},
      {"count as text", head + R"({"input_tokens":"1"}}})", false},
      {"nested count", head + R"({"cache_creation":{"ephemeral_1h_input_tokens":-2}}}})", false},
      {"repeated nested key", head + R"({"server_tool_use":{"web_search_requests":1,"web_search_requests":1}}}})",
       false},
      {"usage null", head + R"(null}})", true},
      {"usage a list", head + R"([]}})", false},
      {"text as number", R"({"type":"assistant","requestId":7})", false},
      {"text null", R"({"type":null,"requestId":null,"timestamp":null,"cwd":null})", true},
      {"sidechain as text", R"({"isSidechain":"yes"})", false},
      {"sidechain null", R"({"isSidechain":null})", true},
      {"cwd as number", R"({"cwd":3})", false},
      {"repeated message", R"({"message":null,"message":null})", false},
      {"unlisted values of any kind", R"({"a":[1,{"b":null}],"a":"x","toolUseResult":{"x":-1.5}})", true},
      {"no object", R"([1,2])", false},
      {"trailing bytes", R"({"type":"assistant"} {})", false},
      {"cut short", R"({"type":"assistant","message":{"model":"m")", false},
      {"empty", "", false},
      {"escaped key still listed", R"({"typ\u0065":"a","type":"b"})", false},
      {"invalid UTF-8", "{\"type\":\"\xff\"}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_claude_line(c.line).has_value(), c.reads) << c.name;
  }
}

TEST(ClaudeLineTest, ReadsEveryListedKey) {
  // The counts run from 1 to 7 without repeating, so two keys mixed up would show in the
  // comparison below.
  auto line = parse_claude_line(
      R"({"type":"assistant","requestId":"r","isSidechain":true,"timestamp":"t","cwd":"/w","message":{"id":"i",)"
      R"("model":"m","usage":{"input_tokens":1,"cache_creation_input_tokens":2,"cache_read_input_tokens":3,)"
      R"("output_tokens":4,"cache_creation":{"ephemeral_5m_input_tokens":5,"ephemeral_1h_input_tokens":6},)"
      R"("server_tool_use":{"web_search_requests":7},"speed":"fast"}}})");
  ASSERT_TRUE(line);
  ClaudeLine want{.type = "assistant",
                  .request_id = "r",
                  .is_sidechain = true,
                  .timestamp = "t",
                  .cwd = fs::path("/w"),
                  .message = ClaudeMessage{.id = "i",
                                           .model = "m",
                                           .usage = ClaudeUsage{.input_tokens = 1,
                                                                .cache_creation_input_tokens = 2,
                                                                .cache_read_input_tokens = 3,
                                                                .output_tokens = 4,
                                                                .cache_creation = CacheCreation{5, 6},
                                                                .server_tool_use = ServerToolUse{7},
                                                                .speed = "fast"}}};
  EXPECT_EQ(*line, want);
}

TEST_F(UsageTranscriptTest, TokensFlagsAndTimesOfAnEntry) {
  // The combined cache count of 100 differs on purpose from the split 5 and 6, which shows which
  // of them is used.
  const std::string both = R"("input_tokens":1,"cache_creation_input_tokens":100,"cache_read_input_tokens":3,)"
                           R"("output_tokens":4,"cache_creation":{"ephemeral_5m_input_tokens":5,)"
                           R"("ephemeral_1h_input_tokens":6},"server_tool_use":{"web_search_requests":7})";
  FileUsage file = claude(
      "a.jsonl",
      assistant("with", "r", "claude-opus-4-8", both + R"(,"speed":"fast")") +
          assistant("without", "r", "claude-opus-4-8", R"("cache_creation_input_tokens":100,"speed":"Fast")",
                    R"(,"isSidechain":true)") +
          R"({"type":"assistant","timestamp":"yesterday","message":{"id":"late","model":"","usage":{}}})" "\n");
  ASSERT_EQ(file.entries.size(), 3u);
  const Entry& with = file.entries[0];
  // With the split present the combined count is ignored, as adding both would count the same
  // writes twice.
  EXPECT_EQ(with.n, (Tokens{.i = 1, .w5 = 5, .w1 = 6, .r = 3, .o = 4, .s = 7}));
  EXPECT_TRUE(with.f);
  EXPECT_FALSE(with.sub);
  EXPECT_EQ(with.t, kJan2026);
  EXPECT_EQ(with.m, "claude-opus-4-8");
  const Entry& without = file.entries[1];
  // Without a split the whole cache creation count is taken as five-minute writes.
  EXPECT_EQ(without.n, (Tokens{.w5 = 100}));
  // The speed is compared exactly, so `Fast` with a capital does not count as fast mode.
  EXPECT_FALSE(without.f);
  EXPECT_TRUE(without.sub);
  // An empty model is kept; a time that does not convert is 0.
  EXPECT_EQ(file.entries[2].m, "");
  EXPECT_EQ(file.entries[2].t, 0);
}

TEST_F(UsageTranscriptTest, LinesThatGiveNoEntry) {
  // The first five lines contain both quoted words and are dropped for what they hold: the model
  // `<synthetic>`, usage outside the message, type `user`, no model, and a null message. A search
  // of the bytes alone would let them through.
  FileUsage file = claude(
      "a.jsonl",
      assistant("a", "r", "<synthetic>", tokens_text(1, 1)) +
          R"({"type":"assistant","message":{"id":"b","model":"m"},"usage":1})" "\n" +
          R"({"type":"user","message":{"id":"c","model":"m","usage":{}},"x":"assistant"})" "\n" +
          R"({"type":"assistant","message":{"id":"d","usage":{}}})" "\n" +
          R"({"type":"assistant","message":null,"usage":0})" "\n" +
          // The needles only count with their quotes, so an escaped mention is no usage line.
          R"({"type":"user","text":"\"usage\" and \"assistant\""})" "\n");
  EXPECT_TRUE(file.entries.empty());
}

TEST_F(UsageTranscriptTest, SubagentsFolderMarksEveryEntry) {
  // The line has no `isSidechain`, so only the path can set the mark.
  const std::string line = assistant("m", "r", "claude-haiku-4-5", tokens_text(1, 1));
  EXPECT_TRUE(claude("p/session/subagents/agent-1.jsonl", line).entries.at(0).sub);
  // The folder name must match as a whole component; a longer name that merely starts with it does
  // not count.
  EXPECT_FALSE(claude("p/session/subagentsx/agent-1.jsonl", line).entries.at(0).sub);
  EXPECT_FALSE(claude("subagents2.jsonl", line).entries.at(0).sub);
}

TEST_F(UsageTranscriptTest, FirstReadableWorkingFolderCounts) {
  // The first line is cut short and the second has a null folder, so both are passed over.
  // `/work/one` is then taken and the later folder does not replace it.
  FileUsage file = claude("a.jsonl", "{\"cwd\":\"/broken\"\n"
                                     R"({"type":"summary","cwd":null})" "\n"
                                     R"({"type":"user","cwd":"/work/one"})" "\n"
                                     R"({"type":"user","cwd":"/work/two"})" "\n");
  EXPECT_EQ(file.cwd, fs::path("/work/one"));
  EXPECT_TRUE(file.entries.empty());
}

TEST_F(UsageTranscriptTest, EmptyFileGivesNothing) {
  // An empty file is no error. It equals a default FileUsage, with no folder and no entries.
  EXPECT_EQ(claude("empty.jsonl", ""), FileUsage{});
  EXPECT_EQ(codex(""), FileUsage{});
}

TEST_F(UsageTranscriptTest, LineEndsAndLinesLongerThanOneRead) {
  // A 300 KiB line spans many reads; CR LF ends a line too; the last line lacks its line feed.
  const std::string big(300 * 1024, 'x');
  std::string last = assistant("c", "r", "m", tokens_text(3, 3));
  // Removes the line feed, so the end of the file has to end this line.
  last.pop_back();
  // The padding is an unlisted key inside a usage line, so this line must be parsed in full across
  // all the reads, not just skipped.
  std::string crlf = assistant("a", "r", "m", tokens_text(1, 1), R"(,"pad":")" + big + "\"");
  crlf.back() = '\r';
  crlf += '\n';
  // The additional line feed before the last line makes an empty line, which must neither give an
  // entry nor stop the reading.
  FileUsage file = claude("a.jsonl", R"({"type":"user","content":")" + big + "\"}\n" + crlf +
                                         assistant("b", "r", "m", tokens_text(2, 2)) + "\n" + last);
  ASSERT_EQ(file.entries.size(), 3u);
  EXPECT_EQ(file.entries[0].n, io(1, 1));
  EXPECT_EQ(file.entries[2].n, io(3, 3));
}

TEST_F(UsageTranscriptTest, OverlongLineIsPassedOverWithoutHoldingIt) {
  // A sparse file: 80 MiB of zero bytes with no line feed, then a usage line.
  fs::path path = write("sparse.jsonl", "");
  // The leading line feed ends the long run of zeros, so the usage line stands on its own.
  const std::string tail = "\n" + assistant("m", "r", "claude-haiku-4-5", tokens_text(7, 7));
  {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writing at 80 MiB in an empty file leaves a hole that reads as zeros and takes almost no
    // disk space.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 80 << 20), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  auto file = read_claude(path);
  ASSERT_TRUE(file);
  // Only the overlong line is lost. This differs from find_in_jsonl_head, which ends its whole
  // search at a line past 8 MiB.
  ASSERT_EQ(file->entries.size(), 1u);
  EXPECT_EQ(file->entries[0].n, io(7, 7));
}

TEST_F(UsageTranscriptTest, WhatCannotBeReadIsAnError) {
  const fs::path missing = dir_ / "missing.jsonl";
  auto gone = read_claude(missing);
  ASSERT_FALSE(gone);
  // The error carries both the path and the system's error number, so the whole value is compared.
  EXPECT_EQ(gone.error(), core::Error::io(missing, ENOENT));
  EXPECT_EQ(read_codex(dir_.dir("folder.jsonl")).error().os_error(), EISDIR);

  // A FIFO answers at once instead of waiting for a writer.
  const fs::path fifo = dir_ / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_claude(fifo).error().os_error(), EINVAL);
  // The device would deliver zeros without end, so a reader that started on it would not come
  // back. Only the kind of the error is fixed here.
  EXPECT_EQ(read_claude("/dev/zero").error().kind(), core::Error::Kind::io);
  // A regular file whose reading fails: this process's memory, unmapped at offset 0.
  EXPECT_EQ(read_codex("/proc/self/mem").error(), core::Error::io("/proc/self/mem", EIO));

  const fs::path locked = write("locked.jsonl", assistant("m", "r", "m", tokens_text(1, 1)));
  ::chmod(locked.c_str(), 0);
  // Root can open a file whatever its mode, so the read is made without that privilege. Otherwise
  // a run as root would answer `read` instead of EACCES.
  const std::string seen = testkit::run_without_dac_override([&] {
    auto read = read_claude(locked);
    return read ? std::string("read") : std::to_string(read.error().os_error());
  });
  EXPECT_EQ(seen, std::to_string(EACCES));

  // A link to a transcript is followed.
  const fs::path link = dir_.symlink("link.jsonl", write("real.jsonl", assistant("m", "r", "m", tokens_text(1, 1))));
  EXPECT_EQ(read_claude(link)->entries.size(), 1u);
}

// --- Codex rollouts ---

std::string codex_line(std::string_view type, std::string_view payload, std::string_view timestamp = "") {
  std::string line = "{";
  // Without a timestamp the key is left out. The payload goes in as raw JSON, so tests can pass a
  // payload of the wrong kind.
  if (!timestamp.empty()) line += R"("timestamp":")" + std::string(timestamp) + "\",";
  return line + R"("type":")" + std::string(type) + R"(","payload":)" + std::string(payload) + "}\n";
}

// Names the model that the growth of the following totals is put down to.
std::string turn(std::string_view model) { return codex_line("turn_context", R"({"model":")" + std::string(model) + "\"}"); }

// The counts are running totals of the session, not those of one turn, so a test must give rising
// numbers for growth.
std::string totals(std::string_view members, std::string_view timestamp = "") {
  return codex_line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{)" + std::string(members) + "}}}",
                    timestamp);
}

std::string input_output(std::uint64_t input, std::uint64_t output) {
  return R"("input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output);
}

TEST_F(UsageTranscriptTest, CodexCountsTheGrowthOfTotalsAndARestart) {
  // From 100 to 250 the growth is 150. The 40 lies below the total before it, which means the
  // counter began again, so all of it counts and the sum is 290.
  FileUsage file = codex(turn("gpt-5.5") + totals(input_output(100, 0)) + totals(input_output(250, 0)) +
                         totals(input_output(40, 0)));
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].n, io(100 + 150 + 40, 0));
  // Key 0 keeps these entries out of the deduplication. With one shared nonzero key, only the
  // first Codex entry would be counted.
  EXPECT_EQ(file.entries[0].k, 0u);
}

TEST_F(UsageTranscriptTest, CodexTotalsBeforeTheFirstModelAreNotCounted) {
  // Totals without a model are not counted but still move the starting point. After 600 and 10 the
  // next record of 650 and 30 adds just 50 and 20. The model `7` is no string and therefore sets
  // none.
  FileUsage file = codex(totals(input_output(500, 10)) + codex_line("turn_context", R"({"model":7})") +
                         totals(input_output(600, 10)) + turn("gpt-5.4") + totals(input_output(650, 30)));
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].n, io(50, 20));
}

TEST_F(UsageTranscriptTest, CodexCachedAboveInputCountsNoUncachedInput) {
  // Input includes the cached and the written tokens, so the uncached rest is 1000 - 400 - 700 =
  // -100. It is held at 0, since an unsigned counter would wrap to a huge number.
  FileUsage file = codex(
      turn("gpt-5.5") +
      totals(R"("input_tokens":1000,"cached_input_tokens":400,"cache_write_input_tokens":700,"output_tokens":5)"));
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].n, (Tokens{.i = 0, .w5 = 700, .r = 400, .o = 5}));
}

TEST_F(UsageTranscriptTest, CodexTwoModelsInterleaved) {
  // All models share one running total, and each growth goes to the model named last: 100 to
  // gpt-5.5, 200 to gpt-5.4, then 10 and 10 to gpt-5.5 again. The refused record of 900 must not
  // become the new starting point, or the following 320 would look like a restart.
  FileUsage file = codex(
      turn("gpt-5.5") + totals(input_output(100, 1), "2026-01-01T00:00:03Z") + turn("gpt-5.4") +
      totals(input_output(300, 2), "2026-01-01T00:00:01Z") + turn("gpt-5.5") +
      totals(input_output(310, 4), "2026-01-01T00:00:02Z") +
      // A totals record with a repeated key is skipped and leaves the previous totals as they were.
      totals(R"("input_tokens":900,"input_tokens":900)", "2026-01-01T00:00:09Z") +
      totals(input_output(320, 4) + R"(,"total_tokens":1,"total_tokens":2)"));
  ASSERT_EQ(file.entries.size(), 2u);
  // One entry per model comes out, in order of name here, although gpt-5.5 was seen first.
  EXPECT_EQ(file.entries[0].m, "gpt-5.4");
  EXPECT_EQ(file.entries[0].n, io(200, 1));
  EXPECT_EQ(file.entries[0].t, kJan2026 + 1000);
  EXPECT_EQ(file.entries[1].m, "gpt-5.5");
  EXPECT_EQ(file.entries[1].n, io(100 + 10 + 10, 1 + 2));
  // The latest time is kept, not the last one read: the later record of this model says second 2.
  // The skipped record at second 9 leaves no trace either.
  EXPECT_EQ(file.entries[1].t, kJan2026 + 3000);
}

TEST_F(UsageTranscriptTest, CodexSessionMetaGivesFolderAndSubagentMark) {
  // Session lines give no entries by themselves, so a counted total has to follow for the subagent
  // mark to be seen.
  const std::string counted = turn("gpt-5.5") + totals(input_output(1, 1));
  FileUsage child = codex(codex_line("session_meta", R"({"cwd":"/w","parent_thread_id":"t1"})") + counted);
  EXPECT_EQ(child.cwd, fs::path("/w"));
  EXPECT_TRUE(child.entries.at(0).sub);
  // Each session_meta line replaces both; a cwd that is no string is none.
  FileUsage later = codex(codex_line("session_meta", R"({"cwd":"/w","parent_thread_id":"t1"})") +
                          codex_line("session_meta", R"({"cwd":5,"parent_thread_id":null})") + counted);
  EXPECT_EQ(later.cwd, std::nullopt);
  EXPECT_FALSE(later.entries.at(0).sub);
}

TEST(CodexLineTest, TypedKeysRefuseTheLine) {
  struct Case {
    const char* name;
    std::string line;
    bool reads;
  };
  // The keys of the line itself are typed and may not repeat, while the payload is read leniently:
  // a list is accepted and its members may repeat. Broken JSON is refused at any depth.
  const Case cases[] = {
      {"plain", R"({"type":"event_msg","payload":{}})", true},
      {"type as number", R"({"type":1,"payload":{}})", false},
      {"repeated payload", R"({"type":"x","payload":{},"payload":{}})", false},
      {"repeated timestamp", R"({"timestamp":"a","timestamp":"a"})", false},
      {"payload of another kind", R"({"type":"x","payload":[1,2]})", true},
      {"payload members repeat freely", R"({"payload":{"type":"a","type":"token_count","model":1}})", true},
      {"cut short", R"({"type":"x","payload":{"info":{)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_codex_line(c.line).has_value(), c.reads) << c.name;

  // Within the payload the last member counts; an unreadable totals record is none.
  auto line = parse_codex_line(
      R"({"payload":{"type":"a","type":"token_count","model":"m","model":1,"info":{"total_token_usage":{"input_tokens":-1}}}})");
  ASSERT_TRUE(line && line->payload);
  EXPECT_EQ(line->payload->type, "token_count");
  // The later `1` replaces `m`, and as it is no string the model becomes none; there is no falling
  // back to the earlier value.
  EXPECT_EQ(line->payload->model, std::nullopt);
  // The negative count spoils only the totals record. The line and the rest of its payload stay
  // readable.
  EXPECT_EQ(line->payload->totals, std::nullopt);
  auto read = parse_codex_line(R"({"payload":{"info":{"total_token_usage":{"output_tokens":3,"other":"x"}}}})");
  ASSERT_TRUE(read && read->payload);
  EXPECT_EQ(read->payload->totals, (CodexTotals{.output_tokens = 3}));
}

// --- Pricing ---

TEST(PricingTest, ExactFiguresOfTheTable) {
  // Token prices are per million and search prices per thousand, so these round counts give back
  // the listed price itself.
  EXPECT_EQ(cost(Provider::claude, "claude-sonnet-4-6", false, {.i = 1'000'000}), 3.0);
  EXPECT_EQ(cost(Provider::claude, "claude-sonnet-4-6", false, {.s = 1'000}), 10.0);
  // Searches are not multiplied in fast mode.
  EXPECT_EQ(cost(Provider::claude, "claude-opus-4-8", true, {.s = 1'000}), 10.0);
  // OpenAI has no search price.
  EXPECT_EQ(cost(Provider::openai, "gpt-5.5", false, {.s = 1'000}), 0.0);
  // gpt-5.5 lists no cache write prices: five-minute writes at input, one-hour at twice input.
  EXPECT_EQ(cost(Provider::openai, "gpt-5.5", false, {.w5 = 1'000'000}), 5.0);
  EXPECT_EQ(cost(Provider::openai, "gpt-5.5", false, {.w1 = 1'000'000}), 10.0);
  EXPECT_EQ(cost(Provider::claude, "claude-sonnet-4-6", false, {.w1 = 1'000'000}), 6.0);
}

// Output makes up nearly all of it: 77,777 tokens at 15 per million are 1.166655, and the nine
// others add 0.00000885. Rounding in floating point depends on the order of the steps, so
// regrouping the sum can change the last digits and break this exact comparison.
TEST(PricingTest, EachKindIsPricedOnItsOwnAndAddedInOrder) {
  // The factored form gives 1.1666638500000002 here.
  EXPECT_EQ(cost(Provider::claude, "claude-sonnet-4-6", false, {.i = 1, .w5 = 1, .r = 7, .o = 77'777}), 1.16666385);
}

TEST(PricingTest, ModelLookup) {
  const Tokens t{.i = 1'000'000, .o = 1'000'000};
  struct Case {
    const char* model;
    std::optional<double> want;
  };
  // A name is also found after one ending of a dash and exactly eight digits is taken off. Seven
  // or nine digits or a letter do not qualify, and of two dates only one comes off, which leaves a
  // name that is not listed. No match gives no price rather than 0.
  const Case cases[] = {
      {"claude-haiku-4-5", 6.0},
      {"claude-haiku-4-5-20251001", 6.0},
      {"claude-haiku-4-5-2025100", std::nullopt},
      {"claude-haiku-4-5-202510011", std::nullopt},
      {"claude-haiku-4-5-2025100a", std::nullopt},
      {"claude-haiku-4-5-abcdefgh", std::nullopt},
      {"claude-haiku-4-5-20251001-20251001", std::nullopt},
      {"-20251001", std::nullopt},
      {"gpt-5.5", std::nullopt},  // another provider's model
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cost(Provider::claude, c.model, false, t), c.want) << c.model;
  // The date ending works for the other provider too: 5 for the input and 30 for the output.
  EXPECT_EQ(cost(Provider::openai, "gpt-5.5-20260101", false, t), 35.0);
}

TEST(PricingTest, FastMode) {
  // Searches are left at 0 because fast mode does not multiply them, and the comparison with twice
  // the plain cost would fail.
  const Tokens t{.i = 1'000, .w5 = 2'000, .w1 = 3'000, .r = 4'000, .o = 5'000, .s = 0};
  // The plain price is not used in its place, so the tokens can be reported as unpriced instead of
  // being charged too low.
  EXPECT_EQ(cost(Provider::claude, "claude-opus-4-7", true, t), std::nullopt);
  EXPECT_TRUE(cost(Provider::claude, "claude-opus-4-7", false, t));
  // Doubling a binary floating-point number is exact, so no tolerance is needed.
  EXPECT_EQ(*cost(Provider::claude, "claude-opus-4-8", true, t), 2 * *cost(Provider::claude, "claude-opus-4-8", false, t));
}

// --- Sums ---

Entry entry(std::uint64_t k, std::string model, Tokens n, std::int64_t t = 0, bool sub = false, bool fast = false) {
  // The defaults give an entry at time 0, outside a subagent and not in fast mode, so tests name
  // only what matters to them.
  return Entry{.k = k, .m = std::move(model), .f = fast, .sub = sub, .t = t, .n = n};
}

TEST(TotalTest, SumsCostsWindowsAndUnpricedTokens) {
  const std::int64_t start = kJan2026;
  // Covers, in this order, a subagent entry exactly at the start of the window, one just before
  // it, a fast entry without a fast price, and two of an unknown model with key 0, both of which
  // count.
  FileUsage file{.cwd = std::nullopt,
                 .entries = {entry(1, "claude-sonnet-4-6", {.i = 1'000'000}, start, true),
                             entry(2, "claude-sonnet-4-6", {.o = 1'000'000}, start - 1),
                             entry(3, "claude-opus-4-7", {.i = 10, .o = 5}, start + 5, false, true),
                             entry(0, "unknown", {.r = 7, .s = 3}, 0),
                             entry(0, "unknown", {.r = 1}, 0)}};
  CountedKeys counted;
  Usage sum = total(Provider::claude, {file}, counted, start);
  EXPECT_EQ(sum.tokens, (Tokens{.i = 1'000'010, .r = 8, .o = 1'000'005, .s = 3}));
  // 3 for a million input tokens and 15 for a million output tokens; the unpriced models add
  // nothing.
  EXPECT_EQ(sum.cost_usd, 18.0);
  EXPECT_EQ(sum.recent_cost_usd, 3.0);      // the entry exactly at the start is recent
  EXPECT_EQ(sum.recent_tokens, 1'000'015u);  // priced or not
  EXPECT_EQ(sum.subagent_cost_usd, 3.0);
  // 15 come from the fast entry and 8 from the unknown model. Its three searches are left out, as
  // they are not tokens.
  EXPECT_EQ(sum.unpriced_tokens, 15u + 8u);
  EXPECT_EQ(sum.last_at_ms, start + 5);
  EXPECT_EQ(sum.by_model.at("claude-sonnet-4-6").cost_usd, 18.0);
  // An unpriced model is still listed with its tokens, and its cost is empty rather than 0.
  EXPECT_EQ(sum.by_model.at("claude-opus-4-7").cost_usd, std::nullopt);
  EXPECT_EQ(sum.by_model.at("unknown").tokens, (Tokens{.r = 8, .s = 3}));
  // Key 0 is not put into the set, otherwise the second keyless entry would have been dropped.
  EXPECT_EQ(counted, (CountedKeys{1, 2, 3}));
}

// `total` looks each model up once and finds it again by name: models taking turns, a dated
// identifier beside its plain one, fast mode and unpriced models sum exactly as entry by entry.
TEST(TotalTest, ModelsTakingTurnsSumAsEntryByEntry) {
  const char* const models[] = {"claude-sonnet-4-6", "claude-opus-4-8", "claude-sonnet-4-6-20250101",
                                "claude-sonnet-4-6", "unknown",         "claude-haiku-4-5-20251001"};
  std::vector<FileUsage> files(3);
  for (std::uint64_t n = 0; n < 60; ++n) {
    // Keys run from 1 to 40 and then start over, so n = 41 has the key of n = 1. That repetition
    // lies in another file and has another model, so it matters which of the two is counted.
    files[n % 3].entries.push_back(entry(n % 7 == 0 ? 0 : 1 + n % 40, models[n % 6],
                                         {.i = 10 * n + 1, .w5 = n, .w1 = n / 2, .r = 3 * n, .o = n * n, .s = n % 2},
                                         static_cast<std::int64_t>(n), n % 5 == 0, n % 4 == 0));
  }
  CountedKeys counted, seen;
  Usage expected;
  for (const FileUsage& file : files) {
    for (const Entry& e : file.entries) {
      // Testing for 0 first also keeps 0 out of `seen`. The walk follows the order of files and
      // entries, since the first entry of a key is the one that counts.
      if (e.k == 0 || seen.insert(e.k).second) expected.add(Provider::claude, e, 30);
    }
  }
  EXPECT_EQ(total(Provider::claude, files, counted, 30), expected);
  EXPECT_EQ(counted, seen);
  // The dated sonnet name is listed apart from the plain one, although both have the same price.
  EXPECT_EQ(expected.by_model.size(), 5u);
}

TEST(TotalTest, CountersHoldAtTheLimit) {
  Usage sum;
  // A plain second addition would wrap the input to 2^64-2. The unpriced sum meets the limit even
  // on the first call, as the 5 output tokens come on top.
  const Tokens huge{.i = std::numeric_limits<std::uint64_t>::max(), .o = 5};
  sum.add(Provider::claude, entry(0, "unknown", huge), 0);
  sum.add(Provider::claude, entry(0, "unknown", huge), 0);
  EXPECT_EQ(sum.tokens.i, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sum.unpriced_tokens, std::numeric_limits<std::uint64_t>::max());
}

// --- JSON forms ---

TEST(UsageJsonTest, FileUsageReadsBackEqual) {
  // The folder name needs escapes for its quotes and line feed, and the key is too large for a
  // double to hold exactly. Both would come back changed if they were not written and read with
  // care.
  FileUsage file{.cwd = fs::path("/work/é \"q\"\n"),
                 .entries = {entry(std::numeric_limits<std::uint64_t>::max() - 3, "claude-opus-4-8",
                                   {.i = 1, .w5 = 2, .w1 = 3, .r = 4, .o = 5, .s = 6}, -5, true, true),
                             entry(0, "", {}, 0)}};
  auto text = to_json(file);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"cwd":"/work/é \"q\"\n","entries":[{"k":18446744073709551612,"m":)")) << *text;
  EXPECT_EQ(*file_usage_from_json(*text), file);
  EXPECT_EQ(*file_usage_from_json(*to_json(FileUsage{})), FileUsage{});
}

TEST(UsageJsonTest, UsageForm) {
  Usage sum;
  // With a window starting at 0 this entry is recent, while the three below lie before their start
  // of 1. That is why `recent_tokens` is 77,786, the sum of 1, 1, 7 and 77,777.
  sum.add(Provider::claude, entry(1, "claude-sonnet-4-6", {.i = 1, .w5 = 1, .r = 7, .o = 77'777}, 9), 0);
  sum.add(Provider::claude, entry(2, "b-unpriced", {.o = 2}), 1);
  sum.add(Provider::claude, entry(3, "Z-unpriced", {.o = 1}), 1);
  sum.add(Provider::claude, entry(4, "é", {.o = 1}), 1);
  // Set by hand to pin the number format: the text must have enough digits to read back as the
  // same double, hence 0.30000000000000004.
  sum.recent_cost_usd = 0.1 + 0.2;
  // JSON has no way to write infinity, so it becomes null.
  sum.subagent_cost_usd = std::numeric_limits<double>::infinity();
  auto text = to_json(sum);
  ASSERT_TRUE(text);
  // The models are ordered by bytes: the capital `Z` precedes the small letters, and `é` comes
  // last because its UTF-8 bytes lie above ASCII.
  EXPECT_EQ(*text,
            R"({"tokens":{"i":1,"w5":1,"w1":0,"r":7,"o":77781,"s":0},"cost_usd":1.16666385,)"
            R"("recent_cost_usd":0.30000000000000004,"recent_tokens":77786,"subagent_cost_usd":null,)"
            R"("unpriced_tokens":4,"by_model":{"Z-unpriced":{"tokens":{"i":0,"w5":0,"w1":0,"r":0,"o":1,"s":0},)"
            R"("cost_usd":null},"b-unpriced":{"tokens":{"i":0,"w5":0,"w1":0,"r":0,"o":2,"s":0},"cost_usd":null},)"
            R"("claude-sonnet-4-6":{"tokens":{"i":1,"w5":1,"w1":0,"r":7,"o":77777,"s":0},"cost_usd":1.16666385},)"
            R"("é":{"tokens":{"i":0,"w5":0,"w1":0,"r":0,"o":1,"s":0},"cost_usd":null}},"last_at_ms":9})");
  auto back = usage_from_json(*text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::isnan(back->subagent_cost_usd));  // what was not finite reads back as NaN
  // NaN is not equal even to itself, so the original value is put back before the whole object is
  // compared.
  back->subagent_cost_usd = sum.subagent_cost_usd;
  EXPECT_EQ(*back, sum);
  EXPECT_EQ(*to_json(Tokens{.i = 3}), R"({"i":3,"w5":0,"w1":0,"r":0,"o":0,"s":0})");
  // A whole amount is written as `3`, without a fraction part.
  EXPECT_EQ(*to_json(ModelUsage{.tokens = {}, .cost_usd = 3.0}), R"({"tokens":{"i":0,"w5":0,"w1":0,"r":0,"o":0,"s":0},"cost_usd":3})");
}

TEST(UsageJsonTest, ReadingIgnoresUnknownKeysAndTakesMissingCountersAsZero) {
  auto file = file_usage_from_json(
      R"({"cwd":null,"more":1,"entries":[{"k":1,"m":"m","f":false,"sub":false,"t":-3,"n":{"o":2},"x":[]}]})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->entries.at(0).n, io(0, 2));
  EXPECT_EQ(file->entries.at(0).t, -3);
  // The counters are unsigned and whole, so -1 and 1.5 are refused; the time may be negative, as
  // in the text above.
  EXPECT_FALSE(file_usage_from_json(R"({"cwd":null,"entries":[{"k":-1,"m":"m","f":false,"sub":false,"t":0,"n":{}}]})"));
  EXPECT_FALSE(file_usage_from_json(R"({"cwd":null,"entries":[{"k":1,"m":"m","f":false,"sub":false,"t":0,"n":{"i":1.5}}]})"));
  EXPECT_FALSE(file_usage_from_json("[]"));
}

TEST(UsageJsonTest, OnlyEntriesModelAndTokensAreRequired) {
  struct Case {
    const char* text;
    bool reads;
  };
  // A missing key, flag or time takes its default, but a key that is present must have the right
  // type: `k` may be left out and still not be null. `entries`, and within an entry `m` and `n`,
  // have no default.
  const Case cases[] = {
      {R"({"entries":[]})", true},  // no cwd: none
      {R"({"cwd":"/w","entries":[{"m":"m","n":{}}]})", true},
      {R"({"cwd":"/w"})", false},
      {R"({"cwd":"/w","entries":[{"k":1,"f":false,"sub":false,"t":0,"n":{}}]})", false},
      {R"({"cwd":"/w","entries":[{"k":1,"m":"m","f":false,"sub":false,"t":0}]})", false},
      {R"({"cwd":"/w","entries":[{"k":null,"m":"m","n":{}}]})", false},  // present means typed
      {R"({"cwd":7,"entries":[]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(file_usage_from_json(c.text).has_value(), c.reads) << c.text;
  EXPECT_EQ(*file_usage_from_json(R"({"entries":[{"m":"m","n":{"o":2}}]})"),
            (FileUsage{.cwd = std::nullopt, .entries = {Entry{.k = 0, .m = "m", .f = false, .sub = false, .t = 0, .n = io(0, 2)}}}));
}

// Cached rows go through a quick parser first and through the strict reader only when it gives
// up: whatever reads, reads as the strict reader has it, and what is refused is refused with the
// strict reader's text. The cases are those where the two parsers could part.
TEST(UsageJsonTest, QuickAndStrictReadingAgree) {
  constexpr auto kMaxK = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMinT = std::numeric_limits<std::int64_t>::min();
  // Wraps one entry in a FileUsage without a folder, the result most of the accepted cases expect.
  auto one = [](Entry e) { return std::optional(FileUsage{.cwd = std::nullopt, .entries = {std::move(e)}}); };
  // The brackets are balanced, so the text is valid JSON and only its depth is unusual.
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  const std::optional<FileUsage> refused, empty = FileUsage{};
  struct Case {
    std::string text;
    std::optional<FileUsage> value;
  };
  // `-0` is refused for counters because of its sign, though its value is zero, but accepted for
  // the signed time. The names `project-0` and `a-0` contain the same two characters inside a
  // string and must not be mistaken for it. The largest `k` and the smallest `t` are read exactly,
  // while numbers just past the range are refused.
  const Case cases[] = {
      {R"({"entries":[{"k":-0,"m":"m","n":{}}]})", refused},  // a signed zero is no counter
      {R"({"entries":[{"m":"m","n":{"o":-0}}]})", refused},
      {"{\"entries\":[{\"m\":\"m\",\"n\":{\"o\":\n-0}}]}", refused},
      {R"({"cwd":"/w/project-0","entries":[{"k": -0,"m":"m","n":{}}]})", refused},
      {R"({"entries":[{"m":"m","t":-0,"n":{}}]})", one(entry(0, "m", {}))},
      {R"({"entries":[{"m":"a-0","t":-5,"n":{}}]})", one(entry(0, "a-0", {}, -5))},
      {R"({"entries":[],"entries":[]})", refused},
      {R"({"entries":[{"m":"m","m":"m","n":{}}]})", refused},
      {R"({"entries":[{"m":"m","n":{"o":1,"o":1}}]})", refused},
      {R"({"x":1,"x":1,"entries":[]})", refused},
      {R"({"x":[{"y":1}],"entries":[]})", empty},
      {R"({"entries":[]} x)", refused},
      {R"({"entries":[]}{})", refused},
      {R"({"entries":[{"m":"m","n":{}},]})", refused},
      {"", refused},
      {" {\"entries\":[]}\r\n", empty},
      {"\xEF\xBB\xBF{\"entries\":[]}", empty},  // a byte order mark is skipped
      {"{\"cwd\":\"a\tb\",\"entries\":[]}", refused},
      {R"({"cwd":"\ud800","entries":[]})", refused},
      {"{\"cwd\":\"\xff\",\"entries\":[]}", refused},
      {R"({"cwd":"\u00e9\n\"","entries":[{"m":"\ud83d\ude00","n":{}}]})",
       FileUsage{.cwd = fs::path("\u00e9\n\""), .entries = {entry(0, "\U0001F600", {})}}},
      {R"({"entries":[{"k":18446744073709551615,"m":"m","n":{}}]})", one(entry(kMaxK, "m", {}))},
      {R"({"entries":[{"k":18446744073709551616,"m":"m","n":{}}]})", refused},
      {R"({"entries":[{"m":"m","t":-9223372036854775808,"n":{}}]})", one(entry(0, "m", {}, kMinT))},
      {R"({"entries":[{"m":"m","t":9223372036854775808,"n":{}}]})", refused},
      {R"({"entries":[{"k":1.0,"m":"m","n":{}}]})", refused},
      {R"({"entries":[{"m":"m","t":1e3,"n":{}}]})", refused},
      {R"({"entries":[{"m":"m","f":null,"n":{}}]})", refused},
      {R"({"entries":[{"m":"m","sub":1,"n":{}}]})", refused},
      {R"({"entries":[{"m":"m","n":{"s":null}}]})", refused},
      // Keys that are near a record's own: unknown, so left to the strict reader, which skips them.
      {R"({"entries":[{"m":"m","K":1,"su":true,"subs":1,"":2,"n":{"w2":1,"ww":1,"w":1,"io":1}}]})",
       one(entry(0, "m", {}))},
      {R"({"entries":[{"m":"m","sub":true,"f":true,"n":{"w5":1,"w1":2,"s":3}}]})",
       one(entry(0, "m", {.w5 = 1, .w1 = 2, .s = 3}, 0, true, true))},
      {R"({"entries":[{"m":"m","n":[]}]})", refused},
      {R"({"entries":[null]})", refused},
      {R"({"entries":{}})", refused},
      {R"({"x":)" + deep + R"(,"entries":[]})", empty},  // deeper than the quick parser goes
  };
  for (const Case& c : cases) {
    auto read = file_usage_from_json(c.text);
    // Tells first whether both sides agree on reading or refusing; values are compared only if
    // both exist. The text is cut to 80 characters because the nested case is over 6,000 long.
    EXPECT_EQ(read.has_value(), c.value.has_value()) << c.text.substr(0, 80);
    if (read && c.value) {
      EXPECT_EQ(*read, *c.value) << c.text.substr(0, 80);
    }
  }

  // The last message speaks of integer `0`: the sign decides the refusal but is gone from the
  // value by the time it is reported.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"cwd":7,"entries":[]})", "serialization error: FileUsage `cwd` must be a string or null, not integer `7`"},
      {R"({"entries":[{"m":"m"}]})", "serialization error: Entry lacks `n`"},
      {R"({"entries":[{"m":"m","n":{"o":-0}}]})",
       "serialization error: Tokens `o` must be an unsigned integer, not integer `0`"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(file_usage_from_json(text).error().message(), message) << text;
}

// Plain model names skip the general escaper; the text must be the same either way.
TEST(UsageJsonTest, ModelNamesAreQuotedAsJsonQuoteDoes) {
  // Covers quotes, backslashes, control characters and text beyond ASCII. The name with a zero
  // byte is built with its length, as it would otherwise end at that byte.
  const std::string names[] = {"claude-opus-4-8", "", "a\"b", "a\\b", "tab\there", std::string("nul\0x", 5),
                               "\x1f", "\x7f", "\u00e9\u65e5"};
  for (const std::string& m : names) {
    auto text = to_json(entry(0, m, {}));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"m\":" + core::json_quote(m) + ","), std::string::npos) << *text;
    // The text of one entry is put into a minimal file object, because the reader takes only whole
    // files.
    EXPECT_EQ(file_usage_from_json(R"({"entries":[)" + *text + "]}")->entries.at(0).m, m) << *text;
  }
}

TEST(UsageJsonTest, TextThatIsNotUtf8CannotBeWritten) {
  // A path on Linux may hold any bytes but zero and the slash, while JSON text must be UTF-8. The
  // writer reports an error instead of replacing bytes, which would name another folder.
  EXPECT_EQ(to_json(FileUsage{.cwd = fs::path("/w/\xff"), .entries = {}}).error().message(),
            "serialization error: path contains invalid UTF-8 characters");
  // `\xc3` opens a character of two bytes and the second one is missing.
  EXPECT_EQ(to_json(Entry{.k = 0, .m = "\xc3", .f = false, .sub = false, .t = 0, .n = {}}).error().kind(), core::Error::Kind::serialization);
}

// --- memfind ---

TEST(MemfindTest, FindsTheNeedleAnywhere) {
  const std::string filler(100, 'x');
  struct Case {
    std::string bytes;
    std::string needle;
    bool found;
  };
  // An empty needle is found everywhere, even in empty text. The near misses differ from the
  // needle in one letter or lack the closing quote, and in the escaped mention a backslash stands
  // before that quote. The last case has zero bytes, so lengths must be used and not string ends.
  const Case cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"\"usage\"", "\"usage\"", true},
      {"\"usage\"" + filler, "\"usage\"", true},
      {filler + "\"usage\"", "\"usage\"", true},
      {filler + "\"usage", "\"usage\"", false},
      {filler + "\"usag\"" + filler + "\"usagE\"" + filler, "\"usage\"", false},
      {filler.substr(0, 13) + "\"usage\"" + filler, "\"usage\"", true},  // across a 16-byte step
      {filler + "\\\"usage\\\"" + filler, "\"usage\"", false},
      {filler + "\"cwd\"", "\"cwd\"", true},
      {filler + "q", "q", true},
      {filler + "ab", "ab", true},
      {filler + "a", "ab", false},
      {std::string("\0\"u\0", 4) + filler, std::string("\"u\0", 3), true},
  };
  for (const Case& c : cases) EXPECT_EQ(memfind(c.bytes, c.needle), c.found) << c.bytes.size() << " " << c.needle;
  // Every position of a long haystack, for every probe distance.
  for (std::size_t n = 2; n <= 20; ++n) {
    // The quotes stand only at the two ends and the rest is the letter that fills the haystack.
    // The needle can therefore match only where it is planted.
    std::string needle(n, 'a');
    needle.front() = '"';
    needle.back() = '"';
    for (std::size_t at = 0; at + n <= 70; ++at) {
      std::string hay(70, 'a');
      hay.replace(at, n, needle);
      ASSERT_TRUE(memfind(hay, needle)) << n << " at " << at;
      // Spoils just the last byte, so everything before it still matches. A search that trusted
      // the first byte and the middle would wrongly find it.
      hay[at + n - 1] = 'b';
      ASSERT_FALSE(memfind(hay, needle)) << n << " at " << at;
    }
  }
}

// The readers keep no shared state: several threads read at once and agree.
TEST_F(UsageTranscriptTest, ReadersRunSideBySide) {
  std::string content;
  // Each line has its own id, since lines with the same key would be merged and the count would
  // fall below 200.
  for (int i = 0; i < 200; ++i) content += assistant("m" + std::to_string(i), "r", "claude-haiku-4-5", tokens_text(1, 1));
  const fs::path path = write("many.jsonl", content);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each can write its own element without a lock; the joins
  // come before the vector is read.
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t)
    threads.emplace_back([&, t] { counts[t] = read_claude(path)->entries.size(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counts, std::vector<std::size_t>(4, 200));
}

}  // namespace
}  // namespace quorvel::adapters::usage

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include "quorvel/adapters/util.h"
#include "testkit.h"

namespace quorvel::adapters {
namespace transcript_test {

namespace fs = std::filesystem;
using testkit::TempDir;

std::string zstd_frame(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// The test of the Claude Code adapter's sessions reader: the whole line when "cwd" is a string.
std::optional<core::Json> line_with_cwd(const core::Json& v) {
  if (util::str_field(v, "cwd")) return v;
  return std::nullopt;
}

std::optional<std::string> cwd_in_head(const fs::path& p, std::uint64_t lines) {
  auto v = util::find_in_jsonl_head(p, lines, line_with_cwd);
  if (!v) return std::nullopt;
  return util::str_field(*v, "cwd");
}

class TranscriptTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(TranscriptTest, HeadReadsOnlyTheFirstNLines) {
  auto p = dir_.file("s.jsonl", "not json\n{\"cwd\":\"/w\"}\n");
  EXPECT_FALSE(cwd_in_head(p, 1));
  EXPECT_EQ(cwd_in_head(p, 2), "/w");
  EXPECT_FALSE(cwd_in_head(p, 0));
  // Empty lines, values with trailing text and other JSON kinds count and are skipped.
  auto q = dir_.file("t.jsonl", "\n{\"cwd\":\"/a\"} x\n[1]\n  {\"cwd\":\"/b\"}  \r\n");
  EXPECT_FALSE(cwd_in_head(q, 3));
  EXPECT_EQ(cwd_in_head(q, 4), "/b");
  // A last line without a line feed is read too.
  EXPECT_EQ(cwd_in_head(dir_.file("u.jsonl", "{\"cwd\":\"/c\"}"), 1), "/c");
  EXPECT_FALSE(cwd_in_head(dir_ / "missing.jsonl", 5));
}

TEST_F(TranscriptTest, OverLongLineIsSkippedAsOneLine) {
  std::string big = "{\"cwd\":\"" + std::string(300'000, 'x') + "\"}\n";
  auto p = dir_.file("s.jsonl", big + "{\"cwd\":\"/second\"}\n");
  EXPECT_FALSE(cwd_in_head(p, 1));
  EXPECT_EQ(cwd_in_head(p, 2), "/second");
}

TEST_F(TranscriptTest, LineLengthLimitIsExact) {
  // Content of 262,143 bytes plus its line feed is read; 262,144 bytes is skipped.
  auto line_of = [](std::size_t content) {
    std::string prefix = "{\"cwd\":\"/w\",\"pad\":\"";
    return prefix + std::string(content - prefix.size() - 2, 'y') + "\"}\n";
  };
  EXPECT_EQ(cwd_in_head(dir_.file("fits.jsonl", line_of(262'143)), 1), "/w");
  EXPECT_FALSE(cwd_in_head(dir_.file("long.jsonl", line_of(262'144)), 1));
  auto p = dir_.file("long2.jsonl", line_of(262'144) + line_of(262'143));
  EXPECT_EQ(cwd_in_head(p, 2), "/w");
}

TEST_F(TranscriptTest, ZstdFramesAreReadAsOneStream) {
  // The second line is split across two frames.
  std::string bytes = zstd_frame("{\"a\":1}\n{\"cwd\":") + zstd_frame("\"/z\"}\n") + zstd_frame("");
  auto p = dir_.file("s.jsonl.zst", bytes);
  EXPECT_EQ(cwd_in_head(p, 2), "/z");
  // The same bytes without the extension are not decoded.
  EXPECT_FALSE(cwd_in_head(dir_.file("s.jsonl", bytes), 2));
  std::string big = "{\"cwd\":\"" + std::string(300'000, 'x') + "\"}\n";
  EXPECT_EQ(cwd_in_head(dir_.file("big.zst", zstd_frame(big + "{\"cwd\":\"/after\"}\n")), 2), "/after");
  // A last line without a line feed ends at the end of the stream, not at an error.
  EXPECT_EQ(cwd_in_head(dir_.file("end.zst", zstd_frame("{\"a\":1}\n") + zstd_frame("{\"cwd\":\"/end\"}")), 5), "/end");
}

TEST_F(TranscriptTest, CorruptZstdEndsTheSearch) {
  std::string first = zstd_frame("{\"cwd\":\"/first\"}\n{\"b\":1}\n");
  std::string damaged = zstd_frame("{\"cwd\":\"/second\"}\n");
  damaged[damaged.size() / 2] ^= 0x5a;
  damaged[damaged.size() - 1] ^= 0x5a;
  auto p = dir_.file("s.zst", first + "garbage that is no zstd frame" + damaged);
  EXPECT_EQ(cwd_in_head(p, 1), "/first");
  auto second_only = [](const core::Json& v) -> std::optional<bool> {
    if (util::str_field(v, "cwd") == "/second") return true;
    return std::nullopt;
  };
  EXPECT_FALSE(util::find_in_jsonl_head(p, 10, second_only));
  // A bad frame header and a frame cut short are read errors too.
  EXPECT_FALSE(cwd_in_head(dir_.file("bad.zst", "{\"cwd\":\"/x\"}\n"), 1));
  std::string whole = zstd_frame("{\"cwd\":\"/cut\"}\n" + std::string(10'000, ' ') + "\n");
  EXPECT_FALSE(cwd_in_head(dir_.file("cut.zst", whole.substr(0, whole.size() - 4)), 5));
}

// zstd frames streamed with a window of 2^`window_log` bytes and no content size, as a
// streaming writer makes them.
std::string zstd_stream(std::string_view text, int window_log) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log)));
  std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer in{text.data(), text.size(), 0};
  EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_continue)));
  ZSTD_inBuffer none{nullptr, 0, 0};
  EXPECT_EQ(ZSTD_compressStream2(ctx, &o, &none, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(ctx);
  out.resize(o.pos);
  return out;
}

// A line without a line feed was read to its end: a 20 GB sparse transcript held a scan for
// 48 s and a small .zst that decodes to gigabytes for minutes. Past 8 MiB of one line the
// search ends with nothing, so a later line is never reached.
TEST_F(TranscriptTest, ALineBeyondEightMebibytesEndsTheSearch) {
  const std::string after = "\n{\"cwd\":\"/after\"}\n";
  const std::string fits(8 * 1024 * 1024 - 1, ' ');
  const std::string past(8 * 1024 * 1024 + 1, ' ');
  EXPECT_EQ(cwd_in_head(dir_.file("fits.jsonl", fits + after), 2), "/after");
  EXPECT_FALSE(cwd_in_head(dir_.file("past.jsonl", past + after), 2));
  EXPECT_EQ(cwd_in_head(dir_.file("fits.zst", zstd_frame(fits + after)), 2), "/after");
  EXPECT_FALSE(cwd_in_head(dir_.file("past.zst", zstd_frame(past + after)), 2));

  // A sparse file of zeros with the line far out.
  const fs::path sparse = dir_.file("sparse.jsonl", "");
  {
    core::Fd fd(::open(sparse.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), after.data(), after.size(), 64 * 1024 * 1024), static_cast<ssize_t>(after.size()));
  }
  EXPECT_FALSE(cwd_in_head(sparse, 2));
}

// The decoder took any window a frame asked for; past 8 MiB the frame is a decoding error.
TEST_F(TranscriptTest, ZstdWindowIsCapped) {
  const std::string line = "{\"cwd\":\"/w\"}\n";
  EXPECT_EQ(cwd_in_head(dir_.file("small.zst", zstd_stream(line, 23)), 1), "/w");
  EXPECT_FALSE(cwd_in_head(dir_.file("large.zst", zstd_stream(line, 24)), 1));
}

TEST_F(TranscriptTest, CancelledTokenStopsTheRead) {
  const std::string big(1024 * 1024, ' ');
  const fs::path p = dir_.file("s.jsonl", big + "\n{\"cwd\":\"/w\"}\n");
  core::CancellationToken token;
  EXPECT_EQ(util::find_in_jsonl_head(p, 2, line_with_cwd, &token).has_value(), true);
  token.cancel();
  EXPECT_FALSE(util::find_in_jsonl_head(p, 2, line_with_cwd, &token));
}

TEST_F(TranscriptTest, DeeplyNestedLineIsParsedWithoutExhaustingTheStack) {
  std::string nested = std::string(131'000, '[') + std::string(131'000, ']') + "\n";
  auto p = dir_.file("s.jsonl", nested + "{\"cwd\":\"/w\"}\n");
  EXPECT_EQ(cwd_in_head(p, 2), "/w");
}

TEST_F(TranscriptTest, FifoAndDeviceAnswerNothingAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jsonl").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.zst").c_str(), 0600), 0);
  dir_.symlink("zero.jsonl", "/dev/zero");
  dir_.symlink("zero.zst", "/dev/zero");
  for (const char* name : {"fifo.jsonl", "fifo.zst", "zero.jsonl", "zero.zst"}) {
    EXPECT_FALSE(cwd_in_head(dir_ / name, 100)) << name;
    EXPECT_FALSE(util::last_string_in_tail(dir_ / name, "entrypoint", 262'144)) << name;
  }
  EXPECT_FALSE(cwd_in_head(dir_.path(), 100));
}

TEST_F(TranscriptTest, TailGivesTheLastValue) {
  auto p = dir_.file("s.jsonl",
                     "{\"entrypoint\":\"cli\"}\n{\"x\":1}\n{\"entrypoint\":\"sdk-ts\",\"y\":\"q\"}\n{\"z\":2}\n");
  EXPECT_EQ(util::last_string_in_tail(p, "entrypoint", 262'144), "sdk-ts");
  // Only the last N bytes are read: here the later occurrence lies outside them.
  auto q = dir_.file("t.jsonl", "{\"entrypoint\":\"cli\"}\n" + std::string(100, ' ') + "\n");
  EXPECT_FALSE(util::last_string_in_tail(q, "entrypoint", 50));
  EXPECT_EQ(util::last_string_in_tail(q, "entrypoint", 1'000), "cli");
}

TEST_F(TranscriptTest, TailValueRules) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"k": "spaced"})", std::nullopt},                  // the needle has no spaces
           {R"({"k":"a\"b"})", "a\\"},                              // escapes are not read
           {R"({"k":"one"} {"k":"unclosed)", std::nullopt},       // no earlier value is tried
           {R"({"k":"")", ""},
           {"{\"k\":\"\xff\"}", std::nullopt},                    // not UTF-8
           {R"({"kk":"other"})", std::nullopt},
       }) {
    auto p = dir_.file("c.json", c.content);
    EXPECT_EQ(util::last_string_in_tail(p, "k", 1'000), c.expected) << c.content;
  }
  EXPECT_FALSE(util::last_string_in_tail(dir_ / "missing", "k", 10));
}

}  // namespace
}  // namespace quorvel::adapters

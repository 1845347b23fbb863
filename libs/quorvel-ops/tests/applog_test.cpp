// The application log: one sorted, masked JSON line per event, rotation at its edge, reading
// the last lines back, and two programs logging at once.
#include "quorvel/ops/applog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace quorvel::ops::applog {
namespace applog_test {

namespace fs = std::filesystem;
using core::Json;
using testkit::ScopedEnv;
using testkit::TempHome;

// The fixture is built anew for each test, so every test has its own home. Tests that plant log
// files create the log folder themselves first.
class LogTest : public ::testing::Test {
 protected:
  fs::path log() const { return folder(home_.home()) / "quorvel.log"; }
  fs::path older() const { return folder(home_.home()) / "quorvel.log.1"; }
  std::string read(const fs::path& p) const { return testkit::read_file(p); }
  TempHome home_;
};

TEST_F(LogTest, LineHasSortedKeysAndTheHomeMasked) {
  const auto code = (home_.home() / "Code").string();
  ASSERT_TRUE(write_in(home_.home(), "scan", Json{{"roots", {code}}, {"items", 3}}, 1700000000123));
  // The fields were given with `roots` first, yet the line is in alphabetical order, with the
  // log's own keys sorted in among them. The time is passed in, which makes the exact text
  // predictable.
  EXPECT_EQ(read(log()), "{\"at_ms\":1700000000123,\"items\":3,\"kind\":\"scan\",\"roots\":[\"~/Code\"]}\n");
}

TEST_F(LogTest, FieldsNamedLikeTheLogsOwnReplaceThem) {
  ASSERT_TRUE(write_in(home_.home(), "scan", Json{{"kind", "mine"}, {"at_ms", "then"}}, 1));
  // An array has no field names, so its values are dropped and only the time and the kind remain.
  ASSERT_TRUE(write_in(home_.home(), "plain", Json::array({1, 2}), 2));
  // The line feed inside the note must come out escaped; a raw one would split the event over two
  // lines.
  ASSERT_TRUE(write_in(home_.home(), "text", Json{{"note", "a\nb"}}, 3));
  EXPECT_EQ(read(log()),
            "{\"at_ms\":\"then\",\"kind\":\"mine\"}\n{\"at_ms\":2,\"kind\":\"plain\"}\n"
            "{\"at_ms\":3,\"kind\":\"text\",\"note\":\"a\\nb\"}\n");
}

TEST_F(LogTest, TextThatIsNotUtf8IsNotWritten) {
  // The byte 0xff cannot occur in UTF-8. The refusal must come before the log is created, as the
  // missing file shows.
  EXPECT_FALSE(write_in(home_.home(), "scan", Json{{"path", "/x/\xff"}}, 1));
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(LogTest, RotatesOnlyPastTheLimit) {
  fs::create_directories(folder(home_.home()));
  // The size is compared before the new line is added: at exactly 1,000,000 bytes the log stays,
  // and the 25-byte line takes it to 1,000,025.
  testkit::write_file(log(), std::string(1'000'000, 'a'));
  ASSERT_TRUE(write_in(home_.home(), "one", Json::object(), 1));
  EXPECT_FALSE(fs::exists(older())) << "exactly 1,000,000 bytes stays";
  EXPECT_EQ(fs::file_size(log()), 1'000'000u + std::string("{\"at_ms\":1,\"kind\":\"one\"}\n").size());

  // One byte more and the log moves aside, replacing the older file planted here. Only one earlier
  // log is kept, and the new event starts a fresh one.
  testkit::write_file(log(), std::string(1'000'001, 'b'));
  testkit::write_file(older(), "oldest\n");
  ASSERT_TRUE(write_in(home_.home(), "two", Json::object(), 2));
  EXPECT_EQ(fs::file_size(older()), 1'000'001u);
  EXPECT_EQ(read(log()), "{\"at_ms\":2,\"kind\":\"two\"}\n");
}

TEST_F(LogTest, EventNeedsAnAbsoluteHome) {
  {
    // event returns nothing, so the test can only look at what it leaves behind: no folder for a
    // relative home, and in the end a single line, from the one call with an absolute home.
    ScopedEnv unset("HOME", nullptr);
    event("scan", Json::object());
  }
  {
    ScopedEnv relative("HOME", "relative/home");
    event("scan", Json::object());
    EXPECT_FALSE(fs::exists("relative"));
  }
  ScopedEnv home("HOME", home_.home().c_str());
  event("scan", Json{{"n", 1}});
  auto lines = tail(home_.home(), 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"kind\":\"scan\""), std::string::npos);
}

TEST_F(LogTest, EventSwallowsAFolderItCannotMake) {
  // A plain file named .local blocks the log folder. event must return quietly, while write_in
  // reports the same failure to its caller.
  fs::remove_all(home_ / ".local");
  home_.file(".local", "a file, not a folder");
  ScopedEnv home("HOME", home_.home().c_str());
  event("scan", Json::object());
  EXPECT_FALSE(write_in(home_.home(), "scan", Json::object(), 1));
}

TEST_F(LogTest, LogReplacedByAFifoOrALinkIsNotWritten) {
  fs::create_directories(folder(home_.home()));
  // Nothing reads from this FIFO, so a blocking open for writing would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
  EXPECT_FALSE(write_in(home_.home(), "scan", Json::object(), 1));
  fs::remove(log());
  auto target = home_.file("elsewhere", "mine");
  // The link points to a real file, whose unchanged content shows that the log did not write
  // through it.
  fs::create_symlink(target, log());
  EXPECT_FALSE(write_in(home_.home(), "scan", Json::object(), 1));
  EXPECT_EQ(read(target), "mine");
}

TEST_F(LogTest, TailAcrossBothFiles) {
  fs::create_directories(folder(home_.home()));
  // Covers both line endings and a last line without a line feed, which still counts. Asking for
  // four of the five lines drops the oldest, o1, and the older file's lines come first.
  testkit::write_file(older(), "o1\r\no2\no3\r\n");
  testkit::write_file(log(), "n1\nn2");
  EXPECT_EQ(tail(home_.home(), 4), (std::vector<std::string>{"o2", "o3", "n1", "n2"}));
  EXPECT_EQ(tail(home_.home(), 100), (std::vector<std::string>{"o1", "o2", "o3", "n1", "n2"}));
  EXPECT_TRUE(tail(home_.home(), 0).empty());
}

TEST_F(LogTest, TailSkipsWhatIsNoLogText) {
  EXPECT_TRUE(tail(home_.home(), 3).empty());
  fs::create_directories(folder(home_.home()));
  // One invalid byte rules out the whole older file: "second" is valid by itself, yet it is
  // missing from the result although five lines were asked for.
  testkit::write_file(older(), "bad \xff line\nsecond\n");
  testkit::write_file(log(), "\n\nlast\r");
  EXPECT_EQ(tail(home_.home(), 5), (std::vector<std::string>{"", "", "last\r"}))
      << "empty lines count; a carriage return without a line feed stays";
}

// The home was masked as plain text: "/home/al" also turned "/home/alice" into "~ice".
TEST(Redact, MasksTheHomeOnlyAsWholeComponents) {
  struct Case {
    std::string_view text;
    std::string_view home;
    std::string_view masked;
  };
  // A match must begin and end at a path boundary. A colon, quote or closing bracket ends it, but
  // a letter, dot or hyphen continues the name, so /Users/ann.old stays. A home of "/" or "" masks
  // nothing, and a trailing slash on the home makes no difference.
  const Case cases[] = {
      {"/Users/ann/Code and /Users/ann", "/Users/ann", "~/Code and ~"},
      {"{\"path\":\"/Users/ann/x\",\"roots\":[\"/Users/ann\"]}", "/Users/ann", "{\"path\":\"~/x\",\"roots\":[\"~\"]}"},
      {"/Users/annex/x /Users/ann.old /Users/ann-2", "/Users/ann", "/Users/annex/x /Users/ann.old /Users/ann-2"},
      {"/data/Users/ann/x and ./Users/ann", "/Users/ann", "/data/Users/ann/x and ./Users/ann"},
      {"at /Users/ann: gone (/Users/ann/x)", "/Users/ann", "at ~: gone (~/x)"},
      {"/Users/ann/x", "/Users/ann/", "~/x"},
      {"/Users/ann/x", "/", "/Users/ann/x"},
      {"/Users/ann/x", "", "/Users/ann/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.home), c.masked) << c.text;
}

// A home reached through a link was masked only by the link's text: a path the system resolved
// (an agent's working folder, a canonical scan root) kept the account name.
TEST(Redact, MasksTheResolvedHomeToo) {
  testkit::TempDir dir;
  // The temporary folder is made canonical first, so the link created below is the only difference
  // between the two spellings of the home.
  const fs::path real = fs::canonical(dir.path()) / "disk/al";
  fs::create_directories(real);
  const fs::path link = fs::canonical(dir.path()) / "al";
  fs::create_directory_symlink(real, link);
  // The third path only begins with the resolved home's text: "al" goes on as "alice", so it must
  // stay unmasked.
  const std::string text = link.native() + "/a " + real.native() + "/b " + real.native() + "ice/c";
  EXPECT_EQ(redact(text, link), "~/a ~/b " + real.native() + "ice/c");

  // The log of such a home is masked the same way.
  ASSERT_TRUE(write_in(link, "scan", Json{{"roots", Json::array({(real / "Code").native()})}}, 7));
  EXPECT_EQ(testkit::read_file(folder(real) / "quorvel.log"), "{\"at_ms\":7,\"kind\":\"scan\",\"roots\":[\"~/Code\"]}\n");
}

// Two programs logging at once: every line of both is whole.
TEST_F(LogTest, TwoProcessesLoggingAtOnceKeepEveryLineWhole) {
  // A line here has at most 84 bytes, so the 10,000 lines of both children stay under 840,000
  // bytes. That is below the rotation limit, and one file holds them all.
  constexpr int kEach = 5000;
  const std::string padding(40, 'p');
  auto child = [&](const char* who) {
    // The child leaves through _exit, which skips the destructors and exit handlers that belong to
    // the parent's test run.
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        (void)write_in(home_.home(), who, Json{{"i", i}, {"pad", padding}}, i);
      }
      ::_exit(0);
    }
    return pid;
  };
  pid_t a = child("a");
  pid_t b = child("b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(a, &status, 0), a);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(::waitpid(b, &status, 0), b);
  EXPECT_EQ(status, 0);

  // Asks for 15,000 lines where 10,000 are expected, so that extra pieces from a torn line would
  // show up in the count. Parsing each line then catches text that was mixed together.
  auto lines = tail(home_.home(), 3 * kEach);
  ASSERT_EQ(lines.size(), 2u * kEach);
  int bad = 0;
  for (const auto& line : lines) {
    if (!core::parse_strict(line)) ++bad;
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace quorvel::ops::applog

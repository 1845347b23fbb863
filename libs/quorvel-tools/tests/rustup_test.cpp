// rustup's toolchains: the readers of its listings and of rust-toolchain files as tables, discover
// over a stand-in rustup with recorded outputs, and, where the machine has one, the real rustup
// with a linked toolchain in a temporary RUSTUP_HOME.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture_command.h"
#include "quorvel/core/exec.h"
#include "quorvel/tools/rustup.h"
#include "tools_fixture.h"

namespace quorvel::tools::rustup {
namespace rustup_test {

using test::details;

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ToolRoot;

constexpr std::int64_t kNowMs = 1704844800000;

}  // namespace
using namespace rustup_test;

// GoogleTest finds PrintTo by argument-dependent lookup, so it must be in the namespace of
// Toolchain. That is why the inner namespace is closed above and opened again below.
void PrintTo(const Toolchain& t, std::ostream* os) { *os << t.name << (t.is_default ? " (default)" : ""); }

namespace rustup_test {

// Blanks and the host ending go first, then a patch number of zero: "1.75.0-aarch64-apple-darwin"
// becomes "1.75.0" and then "1.75". "1.0" has no patch part to drop, "1.80.1" has one that counts,
// and "1.75.0-beta" is no plain version, so all three stay.
TEST(RustupNames, Normalize) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.75.0-aarch64-apple-darwin", "1.75"},
      {" 1.75.0 ", "1.75"},
      {"2.0.0", "2.0"},
      {"1.0", "1.0"},
      {"1.80.1", "1.80.1"},
      {"1.80.0-x86_64-unknown-linux-gnu", "1.80"},
      {"stable-aarch64-apple-darwin", "stable"},
      {"nightly-2024-05-01-x86_64-apple-darwin", "nightly-2024-05-01"},
      {"stable-x86_64-apple-darwin-aarch64-apple-darwin", "stable"},  // each ending once, in order
      {"1.75.0-beta", "1.75.0-beta"},
      {"mine", "mine"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

// The name is the first word of a line, and the default mark is the exact word default in the
// parentheses after it. "defaults" and "default-ish" don't count. The reader doesn't insist on a
// single default: one case has two.
TEST(RustupListings, Toolchains) {
  const struct {
    const char* what;
    const char* text;
    std::vector<Toolchain> toolchains;
  } cases[] = {
      {"rustup before 1.28", "stable-aarch64-apple-darwin (default)\nnightly-aarch64-apple-darwin\n",
       {{"stable-aarch64-apple-darwin", true}, {"nightly-aarch64-apple-darwin", false}}},
      {"rustup 1.28 and later: the default that is also active",
       "stable-x86_64-unknown-linux-gnu (active, default)\r\n1.75.0-x86_64-unknown-linux-gnu\n",
       {{"stable-x86_64-unknown-linux-gnu", true}, {"1.75.0-x86_64-unknown-linux-gnu", false}}},
      {"active alone is not the default", "stable (default)\n  beta (active)\n",
       {{"stable", true}, {"beta", false}}},
      {"a default that is overridden, extra blanks", "stable (default) (override)\nnightly\t(active,  default)\n",
       {{"stable", true}, {"nightly", true}}},
      {"no toolchains", "no installed toolchains\n\n", {}},
      {"default only as a word of the list", "nodefault (defaults)\nx (default-ish)\ny (default, active)\n",
       {{"nodefault", false}, {"x", false}, {"y", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_toolchains(c.text), c.toolchains) << c.what;
}

// A folder may have blanks in its path, as "/Users/me/a b" does, so the toolchain is taken from
// the end of the line. Only the toolchains are kept, in their normalized form.
TEST(RustupListings, Overrides) {
  EXPECT_EQ(parse_overrides("/Users/me/p\tnightly-aarch64-apple-darwin\n/Users/me/a b   1.75.0\n\nno overrides\n"),
            (std::vector<std::string>{"nightly", "1.75"}));
  EXPECT_TRUE(parse_overrides("no overrides\n").empty());
}

// A folder per case, holding the pin files the case writes.
class PinTest : public ::testing::Test {
 protected:
  // Each case needs a folder of its own, or the pin file of one would be read in the next.
  fs::path repo(std::string_view name) { return dir.dir(name); }
  testkit::TempDir dir{"quorvel-pins"};
};

// read_pin has three outcomes: a pin, no pin, and an error. A rust-toolchain.toml decides alone:
// without a channel it gives no pin, and broken it gives an error, though a legacy file naming
// stable lies next to it. A legacy file counts by its first line, or as TOML when written that
// way.
TEST_F(PinTest, Files) {
  const struct {
    const char* what;
    const char* toml;    // rust-toolchain.toml, when not null
    const char* legacy;  // rust-toolchain, when not null
    std::optional<std::string> pin;
    const char* error;  // the error text's beginning, when the file can't be used
  } cases[] = {
      {"a channel in the toml file", "[toolchain]\nchannel = \"1.75.0\"\n", nullptr, "1.75", nullptr},
      {"the toml file wins", "[toolchain]\nchannel = \"nightly\"\n", "stable\n", "nightly", nullptr},
      {"no channel", "[toolchain]\npath = \"/opt/rust\"\n", "stable\n", std::nullopt, nullptr},
      {"a channel that is no string", "[toolchain]\nchannel = 175\n", nullptr, std::nullopt, nullptr},
      {"a toml file that is not toml", "[toolchain\nchannel = \"1.75.0\"\n", "stable", std::nullopt,
       "TOML syntax error"},
      {"a legacy name", nullptr, "nightly-2024-05-01\n", "nightly-2024-05-01", nullptr},
      {"a legacy name, carriage return and blanks", nullptr, "  1.80.0-aarch64-apple-darwin \r\nx y\n", "1.80",
       nullptr},
      {"a legacy file in toml form", nullptr, "[toolchain]\nchannel = \"beta\"\n", "beta", nullptr},
      {"two words on the first line", nullptr, "nightly 2024\n", std::nullopt, "unexpected contents"},
      {"an empty legacy file", nullptr, "", std::nullopt, "unexpected contents"},
      {"a legacy file that is not UTF-8", nullptr, "stable\xff\n", std::nullopt, "stream did not contain valid UTF-8"},
      {"no file", nullptr, nullptr, std::nullopt, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto folder = repo("r" + std::to_string(n++));
    if (c.toml) testkit::write_file(folder / "rust-toolchain.toml", c.toml);
    if (c.legacy) testkit::write_file(folder / "rust-toolchain", c.legacy);
    auto pin = read_pin(folder);
    if (c.error) {
      ASSERT_FALSE(pin) << c.what;
      // Only the beginning is compared, since the TOML reader's text may go on with details of the
      // place.
      EXPECT_TRUE(pin.error().text.starts_with(c.error)) << c.what << ": " << pin.error().text;
    } else {
      // The streamed text is evaluated only when the assertion fails, so pin.error() is not
      // touched while there is a value.
      ASSERT_TRUE(pin) << c.what << ": " << pin.error().text;
      EXPECT_EQ(*pin, c.pin) << c.what;
    }
  }
}

// Things that can sit under the file's name without being a plain file. They must give an error
// quickly, not a missing pin.
TEST_F(PinTest, WhatIsNoRegularFile) {
  auto fifo = repo("fifo");
  ASSERT_EQ(::mkfifo((fifo / "rust-toolchain.toml").c_str(), 0644), 0);
  auto pin = read_pin(fifo);  // answers at once instead of waiting for a writer
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().text, "not a regular file");

  auto zero = repo("zero");
  // Following this link leads to a device whose data never ends, so a read up to the end of the
  // file would not return.
  fs::create_symlink("/dev/zero", zero / "rust-toolchain");
  ASSERT_FALSE(read_pin(zero));

  auto folder = repo("folder");
  fs::create_directory(folder / "rust-toolchain.toml");
  ASSERT_FALSE(read_pin(folder));

  auto dangling = repo("dangling");  // a toml link to nothing: the legacy file is read
  fs::create_symlink(dangling / "gone", dangling / "rust-toolchain.toml");
  testkit::write_file(dangling / "rust-toolchain", "beta\n");
  EXPECT_EQ(read_pin(dangling).value(), "beta");
}

TEST_F(PinTest, UnreadableFile) {
  auto folder = repo("locked");
  testkit::write_file(folder / "rust-toolchain.toml", "[toolchain]\nchannel = \"1.75.0\"\n");
  chmod((folder / "rust-toolchain.toml").c_str(), 0);
  // Root may read a file whose mode is 0, so the capability behind that is dropped for the call.
  // The lambda returns a text either way, which leaves the comparison to the test outside.
  auto text = testkit::run_without_dac_override([&] {
    auto pin = read_pin(folder);
    return pin ? std::string("read") : pin.error().text;
  });
  EXPECT_EQ(text, "Permission denied (os error 13)");
}

// A stand-in rustup whose listings the case sets, a temporary home and RUSTUP_HOME.
class RustupTest : public ::testing::Test {
 protected:
  void SetUp() override { root.standin("rustup"); }

  void listing(std::string_view text, int status = 0) { reply("toolchain list", text, status); }
  void overrides(std::string_view text, int status = 0) { reply("override list", text, status); }
  // The text goes into a file of its own, and the rule names it with a leading @. The counter
  // keeps the names apart, so a later reply can't overwrite one that an earlier rule still points
  // to.
  void reply(const std::string& args, std::string_view text, int status) {
    auto file = root.dir().file("reply-" + std::to_string(replies++), text);
    root.rule({"rustup", args, std::to_string(status), "@" + file.native()});
  }
  // A project folder whose rust-toolchain.toml pins the given channel.
  fs::path repo(std::string_view name, std::string_view toml_channel) {
    auto folder = dir.dir(name);
    testkit::write_file(folder / "rust-toolchain.toml",
                        "[toolchain]\nchannel = \"" + std::string(toml_channel) + "\"\n");
    return folder;
  }
  std::vector<ToolEntry> run(const std::vector<fs::path>& repos = {}) { return discover(repos, token, kNowMs); }

  ToolRoot root;
  testkit::TempDir dir{"quorvel-rustup"};
  // A RUSTUP_TOOLCHAIN set by whoever runs the tests would protect every toolchain and upset most
  // cases, so it is unset here.
  ScopedEnv no_toolchain{"RUSTUP_TOOLCHAIN", nullptr};
  // Needs dir, which therefore has to be declared above it.
  ScopedEnv rustup_home{"RUSTUP_HOME", (dir / "rustup-home").c_str()};
  core::CancellationToken token;
  int replies = 0;
};

// One line for each situation, in this order: the default, one used by an override, one pinned by
// a project, one that nothing uses, and one marked active only. The tests reach the items by
// index, so the order matters.
const std::string kMac =
    "stable-aarch64-apple-darwin (active, default)\n"
    "nightly-aarch64-apple-darwin\n"
    "1.75.0-aarch64-apple-darwin\n"
    "1.80.0-aarch64-apple-darwin\n"
    "beta-aarch64-apple-darwin (active)\n";

// Walks the five toolchains of kMac: the first three are protected, each for a different reason,
// and the last two are offered.
TEST_F(RustupTest, EachCase) {
  listing(kMac);
  overrides("/Users/me/work\tnightly-aarch64-apple-darwin\n");
  // The pin "1.75.0" and the listed "1.75.0-aarch64-apple-darwin" both normalize to "1.75", which
  // is how they match.
  auto pinned = repo("p", "1.75.0");
  dir.file_of_size("rustup-home/toolchains/1.80.0-aarch64-apple-darwin/lib/librustc.so", 300'000);
  auto items = run({pinned});
  ASSERT_EQ(items.size(), 5u);

  const std::vector<std::pair<std::string, std::string>> shown = {
      {"rustup:stable-aarch64-apple-darwin", "the default toolchain"},
      {"rustup:nightly-aarch64-apple-darwin", "a directory override uses it (`rustup override list`)"},
      {"rustup:1.75.0-aarch64-apple-darwin", "a project's rust-toolchain file pins it"},
  };
  // A protected toolchain has no action and just one reason, the one that protects it.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& e = items[i];
    EXPECT_EQ(e.id, shown[i].first);
    EXPECT_FALSE(e.action) << e.id;
    EXPECT_EQ(e.assessment.risk, core::RiskClass::blocked) << e.id;
    EXPECT_EQ(e.assessment.reasons[0].code, core::ReasonCode::protected_) << e.id;
    EXPECT_EQ(details(e), std::vector<std::string>{shown[i].second}) << e.id;
  }
  // The fingerprint joins the name and the default mark, so it changes when another toolchain is
  // made the default.
  EXPECT_EQ(items[0].fingerprint, "stable-aarch64-apple-darwin|true");
  EXPECT_EQ(items[1].fingerprint, "nightly-aarch64-apple-darwin|false");

  const auto& offered = items[3];
  EXPECT_EQ(offered.id, "rustup:1.80.0-aarch64-apple-darwin");
  EXPECT_EQ(offered.tool, "rustup");
  EXPECT_EQ(offered.label, "1.80.0-aarch64-apple-darwin");
  EXPECT_FALSE(offered.path);
  // The size comes from the folder under RUSTUP_HOME that bears the full listed name, host ending
  // included.
  EXPECT_EQ(offered.bytes, measure(dir / "rustup-home/toolchains/1.80.0-aarch64-apple-darwin", token));
  EXPECT_GE(offered.bytes, 300'000u);
  EXPECT_EQ(offered.fingerprint, "1.80.0-aarch64-apple-darwin|false");
  EXPECT_EQ(offered.assessment.risk, core::RiskClass::review);
  // The uninstall uses the full name, while the hint for getting it back uses the normalized one,
  // here 1.80.
  EXPECT_EQ(details(offered),
            (std::vector<std::string>{
                "removed with `rustup toolchain uninstall`; `rustup toolchain install 1.80` gets it back",
                "projects outside the scanned folders may still use it"}));
  ASSERT_TRUE(offered.action);
  const auto& action = std::get<RustupUninstall>(offered.action->value);
  EXPECT_EQ(action.toolchain, "1.80.0-aarch64-apple-darwin");
  // The action carries the scanned project folders along with the name, not only the toolchain to
  // remove.
  EXPECT_EQ(action.repos, std::vector<fs::path>{pinned});

  // Marked active only: rustup uses it here, but it is not the default.
  EXPECT_EQ(items[4].id, "rustup:beta-aarch64-apple-darwin");
  EXPECT_TRUE(items[4].action);
  EXPECT_EQ(items[4].bytes, 0u);  // nothing under toolchains
}

// Before the mend, "(active, default)" was not seen as the default and the toolchain every build
// uses was offered for uninstalling.
TEST_F(RustupTest, TheActiveDefaultIsTheDefault) {
  for (const char* line : {"stable-x86_64-unknown-linux-gnu (active, default)\n",
                           "stable-x86_64-unknown-linux-gnu (default)\n"}) {
    root.rule({"rustup", "toolchain list", "0", line});
    overrides("no overrides\n");
    auto items = run();
    ASSERT_EQ(items.size(), 1u) << line;
    EXPECT_FALSE(items[0].action) << line;
    EXPECT_EQ(details(items[0]), std::vector<std::string>{"the default toolchain"}) << line;
    // The rules are emptied so that the next round's listing is the one that answers.
    testkit::write_file(root.dir() / "rules.tsv", "");
  }
}

// Three ways to end up with no items: a listing that names none, a listing that exits with status
// 1 although it prints toolchains, and no rustup in the folder at all.
TEST_F(RustupTest, NoToolchainsOrNoListing) {
  listing("no installed toolchains\n");
  EXPECT_TRUE(run().empty());
  testkit::write_file(root.dir() / "rules.tsv", "");
  listing(kMac, 1);
  EXPECT_TRUE(run().empty());
  fs::remove(root.bin() / "rustup");
  EXPECT_TRUE(run().empty());
}

TEST_F(RustupTest, AFailingOverrideListProtectsNothing) {
  listing("nightly-aarch64-apple-darwin\n");
  overrides("/Users/me/work\tnightly-aarch64-apple-darwin\n", 1);
  auto items = run();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].action);
}

// Even an empty RUSTUP_TOOLCHAIN counts as set. Toolchains with a reason of their own keep it, and
// the remaining three, which would otherwise be offered, are protected too.
TEST_F(RustupTest, RustupToolchainSetEvenEmpty) {
  listing(kMac);
  // The bare name matches nightly-aarch64-apple-darwin because both sides are normalized.
  overrides("/w\tnightly\n");
  // Overrides the unset value from the fixture until the end of this test.
  ScopedEnv forced("RUSTUP_TOOLCHAIN", "");
  auto items = run();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(details(items[0]), std::vector<std::string>{"the default toolchain"});
  EXPECT_EQ(details(items[1]), std::vector<std::string>{"a directory override uses it (`rustup override list`)"});
  for (std::size_t i = 2; i < items.size(); ++i) {
    EXPECT_FALSE(items[i].action) << items[i].id;
    EXPECT_EQ(details(items[i]),
              std::vector<std::string>{"RUSTUP_TOOLCHAIN is set, so which toolchain is used can't be told"});
  }
}

// One pin file that can't be used leaves open which toolchain its project needs, so nothing is
// offered. The default keeps its own reason, but 1.75.0 shows the general one although a good file
// pins it.
TEST_F(RustupTest, AnUnusablePinProtectsEveryOtherToolchain) {
  listing(kMac);
  overrides("no overrides\n");
  auto good = repo("good", "1.75.0");
  auto bad = dir.dir("bad");
  testkit::write_file(bad / "rust-toolchain", "nightly 2024\n");
  // A second bad file after the first: the reason names only the first one, so the order of the
  // folders shows in the text.
  auto later = dir.dir("later");
  testkit::write_file(later / "rust-toolchain", "also bad\n");
  auto items = run({good, bad, later});
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(details(items[0]), std::vector<std::string>{"the default toolchain"});
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_FALSE(items[i].action) << items[i].id;
    EXPECT_EQ(details(items[i]), std::vector<std::string>{"a rust-toolchain file can't be read (" + bad.native() +
                                                          ": unexpected contents)"});
  }
}

// Sizes are looked up below toolchains in the rustup home, and a toolchain without a folder there
// counts 0 bytes.
TEST_F(RustupTest, SizesFromTheRustupHome) {
  // Joined to the toolchains folder, "../escape" would lead to rustup-home/escape, which is filled
  // below so that following it would show as a size above 0.
  listing("stable (default)\nbeta\n../escape\n");
  overrides("no overrides\n");
  dir.file_of_size("rustup-home/toolchains/beta/lib/a", 100'000);
  dir.file_of_size("rustup-home/escape/a", 100'000);  // a listed name never leaves `toolchains`
  {
    auto items = run();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].bytes, measure(dir / "rustup-home/toolchains/beta", token));
    EXPECT_GT(items[1].bytes, 0u);
    EXPECT_EQ(items[2].bytes, 0u);
  }
  // Without RUSTUP_HOME (or with an empty one, as rustup reads it) the home folder's .rustup.
  testkit::write_file(root.dir() / "home/.rustup/toolchains/beta/lib/b", std::string(50'000, 'b'));
  // The cast gives both elements of the list the same type, without which the loop's range could
  // not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    // Hides the fixture's RUSTUP_HOME for one round; the null pointer unsets the variable and ""
    // sets it empty.
    ScopedEnv home(("RUSTUP_HOME"), value);
    auto items = run();
    EXPECT_EQ(items[1].bytes, measure(root.dir() / "home/.rustup/toolchains/beta", token));
  }
}

// The real rustup, when this machine has one, offline: a linked toolchain made the default and a
// second one, in a temporary RUSTUP_HOME.
TEST(RealRustup, LinkedToolchains) {
  // The home folder is taken from the password database and not from HOME, so a changed HOME does
  // not hide the user's rustup.
  const passwd* user = ::getpwuid(::getuid());
  fs::path real = user ? fs::path(user->pw_dir) / ".cargo/bin/rustup" : fs::path();
  // A machine without rustup skips the test instead of failing it.
  if (real.empty() || !fs::exists(real)) GTEST_SKIP() << "no rustup in the user's .cargo/bin";
  ToolRoot root;
  testkit::TempDir dir{"quorvel-real-rustup"};
  ScopedEnv home("RUSTUP_HOME", (dir / "rustup-home").c_str());
  ScopedEnv no_toolchain("RUSTUP_TOOLCHAIN", nullptr);
  ScopedEnv no_trace("RUST_BACKTRACE", "0");
  auto rustup = root.link_real("rustup", real);
  // An empty bin/rustc and a lib folder are enough for rustup to accept a link, so no real
  // toolchain is needed and nothing is downloaded.
  for (const char* name : {"mine", "other", "third"}) {
    dir.file(fs::path(name) / "bin/rustc", "");
    dir.dir(fs::path(name) / "lib");
  }
  // An ASSERT in here returns from the lambda only. After a failed command the test goes on, and
  // later checks may fail as a result.
  auto admin = [&](std::vector<std::string> args) {
    auto out = testkit::run_fixture(core::CommandSpec(rustup).args(args));
    // When the command ran but failed, its standard error is shown; when it could not be run,
    // there is only the error's message.
    ASSERT_TRUE(out && out->succeeded()) << (out ? out->stderr : out.error().message());
  };
  admin({"toolchain", "link", "mine", (dir / "mine").native()});
  admin({"toolchain", "link", "other", (dir / "other").native()});
  admin({"toolchain", "link", "third", (dir / "third").native()});
  admin({"default", "mine"});
  // The folder is named by --path, so the test need not change its working directory.
  admin({"override", "set", "third", "--path", dir.dir("project").native()});

  core::CancellationToken token;
  // No project folders are passed, so only the default and the override can protect a toolchain.
  auto items = discover({}, token, kNowMs);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "rustup:mine");
  EXPECT_EQ(details(items[0]), std::vector<std::string>{"the default toolchain"});
  EXPECT_EQ(items[1].id, "rustup:other");
  // Neither the default nor used by an override, so this is the one that is offered.
  EXPECT_TRUE(items[1].action);
  EXPECT_EQ(items[2].id, "rustup:third");
  EXPECT_EQ(details(items[2]), std::vector<std::string>{"a directory override uses it (`rustup override list`)"});
}

}  // namespace
}  // namespace quorvel::tools::rustup

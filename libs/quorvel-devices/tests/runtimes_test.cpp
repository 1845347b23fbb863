/*
 * Checks how runtime version pins, installed versions and Python virtual environments are read
 * from disk. The first tests feed text straight to the parsing functions in tables, then come
 * tests of the single-folder readers on temporary trees. The later tests drive a Collector the way
 * a walk does: dir and file calls gather pins, venvs and the first problem, and finish then adds
 * what the home folder holds and gives up the result. Pins and venvs each come back as a list or
 * as one problem text, so the tests check the two halves separately. Special files such as FIFOs
 * and /dev/zero stand in for pin files to show that reading them neither hangs nor runs on.
 */
#include "quorvel/devices/runtimes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit.h"

namespace quorvel::devices::runtimes {
namespace runtimes_test {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::TempHome;

// "<Runtime> <version> <where>", the place shown with the test's temporary root as "T".
std::string describe(const Pin& pin, const fs::path& root = {}) {
  // A project pin is shown by its source name, while default and mise pins are shown by path, so
  // the root only matters for those two. With root /tmp/x, the path /tmp/x/proj/mise.toml becomes
  // T/proj/mise.toml.
  std::string where;
  auto shown = [&root](const fs::path& p) {
    std::string s = p.string();
    // rfind with position 0 can only match at the very start, so a root that turns up later in the
    // path stays. An empty root has to be ruled out first, because it would match every string and
    // put a T in front.
    if (!root.empty() && s.rfind(root.string(), 0) == 0) s.replace(0, root.string().size(), "T");
    return s;
  };
  switch (pin.source.kind) {
    case PinSource::Kind::project: where = "project:" + pin.source.name; break;
    case PinSource::Kind::default_: where = "default:" + shown(pin.source.path); break;
    case PinSource::Kind::mise: where = "mise:" + shown(pin.source.path); break;
  }
  return std::string(pin.runtime.display_name()) + " " + pin.version + " " + where;
}

std::vector<std::string> describe(const std::vector<Pin>& pins, const fs::path& root = {}) {
  std::vector<std::string> out;
  for (const Pin& pin : pins) out.push_back(describe(pin, root));
  return out;
}

// A failed ASSERT returns from this helper only; the calling test goes on. With no writer at the
// other end, a plain blocking open for reading would wait forever, so a reader that does not look
// at the file type first shows up as a hang.
void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }

// A symbolic link at `at` (parents made) to `target`, which need not exist.
void link(const fs::path& at, const fs::path& target) {
  // create_symlink does not make missing parent folders, so they come first. Both calls throw on
  // failure, which ends the test with an error instead of leaving a half-made tree.
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

TEST(RuntimeNames, KeysDisplayNamesAndManagers) {
  // Surrounding white space is dropped before the lookup, and nodejs and node give the same
  // runtime.
  EXPECT_EQ(Runtime::from_key(" nodejs\t"), Runtime(Runtime::node));
  EXPECT_EQ(Runtime::from_key("node"), Runtime(Runtime::node));
  EXPECT_EQ(Runtime::from_key("\u00a0python"), Runtime(Runtime::python));  // Unicode white space
  EXPECT_EQ(Runtime::from_key("yarn"), Runtime(Runtime::yarn));
  // Keys are case-sensitive. Cypress has a display name and an enum value, yet its name is not
  // accepted as a key, so it can't be pinned through a file that goes by keys.
  EXPECT_FALSE(Runtime::from_key("Node"));
  EXPECT_FALSE(Runtime::from_key("cypress"));
  EXPECT_FALSE(Runtime::from_key(""));

  std::vector<std::string> names;
  for (auto v : {Runtime::node, Runtime::python, Runtime::ruby, Runtime::pnpm, Runtime::yarn, Runtime::npm,
                 Runtime::flutter, Runtime::cypress})
    names.emplace_back(Runtime(v).display_name());
  EXPECT_EQ(names, (std::vector<std::string>{"Node", "Python", "Ruby", "pnpm", "Yarn", "npm", "Flutter", "Cypress"}));
  // Together with the eight names above, the value 7 fixes cypress as the eighth enumerator.
  // Adding or moving a runtime before it fails here, a reminder to extend the list.
  EXPECT_EQ(static_cast<int>(Runtime::cypress), 7);

  std::vector<std::string> managers;
  // The loop casts each integer from 0 up to cypress, so it relies on the managers being numbered
  // without gaps and on cypress being last. One added after cypress would not be visited.
  for (int i = 0; i <= static_cast<int>(VersionManager::cypress); ++i)
    managers.emplace_back(display_name(static_cast<VersionManager>(i)));
  EXPECT_EQ(managers, (std::vector<std::string>{"nvm", "fnm", "Volta", "mise", "asdf", "rbenv", "pyenv", "uv",
                                                "pnpm", "Corepack", "FVM", "Cypress"}));
}

TEST(RuntimeNumbers, Table) {
  using N = std::vector<std::uint64_t>;
  // Digit groups joined by single dots are read from the left, and reading ends at the first thing
  // that does not fit: 20.11.0-rc1 gives 20, 11, 0, while 1..2 gives just 1 because the second
  // group is empty. Text that does not begin with a digit gives an empty list. A group too big for
  // 64 bits is clamped, not wrapped: 18446744073709551616 is one past the maximum and comes out as
  // 18446744073709551615.
  const std::pair<const char*, N> rows[] = {
      {"3.12.1", {3, 12, 1}},
      {"20.11.0-rc1", {20, 11, 0}},
      {"3.13t", {3, 13}},
      {"1..2", {1}},
      {"1.2.", {1, 2}},
      {"v20", {}},
      {"", {}},
      {"20+build.5", {20}},
      {"123456789012345678901234", {18446744073709551615ull}},
      {"18446744073709551615.18446744073709551616", {18446744073709551615ull, 18446744073709551615ull}},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(numbers(text), want) << text;
}

TEST(RuntimeInstalled, FolderNamesPerRuntimeAndManager) {
  // A want of nullopt means the folder name is not a version of that runtime and is to be passed
  // over. The string in Installed tells Python implementations apart and is empty for the other
  // runtimes in the table.
  struct Row {
    Runtime runtime;
    VersionManager manager;
    const char* name;
    std::optional<Installed> want;
  };
  // One leading v is taken off for nvm, so v20.11.0 is read and vv20 is not. For uv the
  // implementation comes before the first dash and a +freethreaded mark is moved onto it, leaving
  // 3, 13, 0 as the numbers. For pyenv, pypy3.10-7.3.12 counts as Python 3.10, the number joined
  // to the name, not 7.3.12. A bare pyenv version is taken as cpython. Channel names such as
  // stable or lts carry no numbers and give nothing.
  const Row rows[] = {
      {Runtime::node, VersionManager::nvm, "v20.11.0", Installed{"", {20, 11, 0}}},
      {Runtime::node, VersionManager::nvm, "20.11.0", Installed{"", {20, 11, 0}}},
      {Runtime::node, VersionManager::nvm, "lts", std::nullopt},
      {Runtime::node, VersionManager::nvm, "vv20", std::nullopt},
      {Runtime::node, VersionManager::nvm, "weird", std::nullopt},
      {Runtime::python, VersionManager::uv, "cpython-3.13.0+freethreaded-macos-aarch64-none",
       Installed{"cpython+freethreaded", {3, 13, 0}}},
      {Runtime::python, VersionManager::uv, "cpython-3.12", Installed{"cpython", {3, 12}}},
      {Runtime::python, VersionManager::uv, "pypy-3.10.14-macos", Installed{"pypy", {3, 10, 14}}},
      {Runtime::python, VersionManager::uv, "cpython", std::nullopt},
      {Runtime::python, VersionManager::uv, "cpython-", std::nullopt},
      {Runtime::python, VersionManager::pyenv, "pypy3.10-7.3.12", Installed{"pypy", {3, 10}}},
      {Runtime::python, VersionManager::pyenv, "3.12.1", Installed{"cpython", {3, 12, 1}}},
      {Runtime::python, VersionManager::pyenv, "3.13t", Installed{"cpython", {3, 13}}},
      {Runtime::python, VersionManager::pyenv, "miniconda3-latest", std::nullopt},
      {Runtime::ruby, VersionManager::rbenv, "ruby-3.2.2", Installed{"", {3, 2, 2}}},
      {Runtime::ruby, VersionManager::rbenv, "3.1.4", Installed{"", {3, 1, 4}}},
      {Runtime::pnpm, VersionManager::corepack, "9.1.0+sha512.abc", Installed{"", {9, 1, 0}}},
      {Runtime::yarn, VersionManager::volta, "1.22.19", Installed{"", {1, 22, 19}}},
      {Runtime::flutter, VersionManager::fvm, "3.19.0@stable", Installed{"", {3, 19, 0}}},
      {Runtime::flutter, VersionManager::fvm, "stable", std::nullopt},
      {Runtime::cypress, VersionManager::cypress, "13.6.0", Installed{"", {13, 6, 0}}},
      {Runtime::cypress, VersionManager::cypress, "", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(installed(row.runtime, row.manager, row.name), row.want) << row.name;
}

// One row per kind of pin file and per rule of its reading.
TEST(RuntimePinReaders, Table) {
  struct Row {
    const char* kind;
    std::string text;
    std::vector<std::string> pins;  // "<Runtime> <version>"
    std::string problem;            // the start of the problem text; empty: none
  };
  // An .nvmrc or .ruby-version gives its first line with content, a .python-version gives a pin
  // per line, and .tool-versions gives one per version on a line. Output order can differ from the
  // file's: volta lists Node before Yarn even when yarn is written first, and devEngines gives the
  // package manager before the runtime. Entries of unknown tools or of the wrong JSON type are
  // skipped without a problem, but a known tool with an unusable value in a mise file is a
  // problem. A repeated TOML key is a syntax error, unlike a repeated JSON key.
  const Row rows[] = {
      {".nvmrc", "# pinned\n\n  'v20.11.0' # current lts\n18\n", {"Node v20.11.0"}, ""},
      {".node-version", "20\r\n", {"Node 20"}, ""},
      {".nvmrc", "\"\"\n", {}, ""},
      {".nvmrc", "", {}, ""},
      {".ruby-version", "ruby-3.2.2\n3.1.0\n", {"Ruby ruby-3.2.2"}, ""},
      {".python-version", "3.12.1\npypy3.10\n", {"Python 3.12.1", "Python pypy3.10"}, ""},
      {".tool-versions", "nodejs 20.11.0 18.19.0\nterraform 1.7.0\npython\t\"3.12\"  # c\n# ruby 3\n",
       {"Node 20.11.0", "Node 18.19.0", "Python 3.12"}, ""},
      {".tool-versions", "nodejs\u00a020\u2003'18'\n", {"Node 20", "Node 18"}, ""},
      {"Gemfile", "source \"https://rubygems.org\"\nruby \"3.2.2\", engine: \"jruby\"\n", {"Ruby 3.2.2"}, ""},
      {"Gemfile", "ruby file: \".ruby-version\"\nruby '3.1'\nrubyx \"2\"\n  ruby \"3.0.6\" # old\n",
       {"Ruby 3.1", "Ruby 3.0.6"}, ""},
      {".fvmrc", R"({"flutter": "3.19.0", "flavors": {}})", {"Flutter 3.19.0"}, ""},
      {".fvmrc", R"({"flutter": 3})", {}, ""},
      {".fvmrc", "{flutter", {}, "[json.exception.parse_error"},
      {"package.json", R"({"packageManager": "pnpm@9.1.0"})", {"pnpm 9.1.0"}, ""},
      {"package.json", R"({"packageManager": "yarn@4.1.0+sha224.abc"})", {"Yarn 4.1.0+sha224.abc"}, ""},
      {"package.json", R"({"packageManager": "bun@1.0.0"})", {}, ""},
      {"package.json", R"({"packageManager": "pnpm"})", {}, ""},
      {"package.json", R"({"volta": {"yarn": "1.22.19", "node": "20.11.0", "go": "1", "npm": 10}})",
       {"Node 20.11.0", "Yarn 1.22.19"}, ""},
      {"package.json",
       R"({"devEngines": {"runtime": {"name": "node", "version": "^20"},
           "packageManager": [{"name": "pnpm", "version": "9.x"}, {"name": "bun", "version": "1"}, 7]}})",
       {"pnpm 9.x", "Node ^20"}, ""},
      // A key given twice is valid JSON here: the last one counts.
      {"package.json", R"({"packageManager": "pnpm@8.0.0", "packageManager": "pnpm@9.1.0"})", {"pnpm 9.1.0"}, ""},
      {"package.json", R"({"engines": {"node": ">=18"}, "dependencies": {"react": "18"}})", {}, ""},
      {"package.json", "[1, 2]", {}, ""},
      {"package.json", R"({"packageManager": "pnpm@9.1.0",})", {}, "[json.exception.parse_error"},
      {"mise.toml", "[tools]\nnode = [\"20\", { version = \"18\" }]\n", {"Node 20", "Node 18"}, ""},
      // Members in key order: python before ruby whatever the file's order.
      {".mise.toml", "[tools]\nruby = \"3.3\"\npython = \"3.12\"\nterraform = 1\n", {"Python 3.12", "Ruby 3.3"}, ""},
      {"mise.local.toml", "[env]\nX = \"1\"\n", {}, ""},
      {"mise.toml", "tools = \"node\"\n", {}, ""},
      {"mise.toml", "[tools]\nnode = \"20\"\npython = 3\n", {"Node 20"}, "unexpected value for python"},
      {"mise.toml", "[tools]\nnode = { postinstall = \"x\" }\n", {}, "unexpected value for node"},
      {"mise.toml", "[tools]\nruby = 2024-01-01\n", {}, "unexpected value for ruby"},
      {"mise.toml", "[tools]\nnode = \"20\"\nnode = \"18\"\n", {}, "TOML syntax error"},
      {"mise.toml", "[tools\n", {}, "TOML syntax error"},
      // Deep nesting is refused by the readers, not by the stack.
      {"package.json", "{\"packageManager\": \"pnpm@9\", \"x\": " + std::string(200000, '[') + "]}", {},
       "[json.exception.parse_error"},
      {"mise.toml", "[tools]\nnode = " + std::string(100000, '[') + "\n", {}, "TOML syntax error"},
  };
  for (const Row& row : rows) {
    // The reader appends to this list and returns its problem apart from it, so both are checked
    // for each row. They can occur together: a mise file with node = "20" and python = 3 keeps the
    // Node pin and still reports python.
    std::vector<Pin> pins;
    std::optional<std::string> problem = read_pin_file(row.kind, row.text, PinSource::project(row.kind), pins);
    std::vector<std::string> got;
    for (const Pin& pin : pins) {
      got.push_back(std::string(pin.runtime.display_name()) + " " + pin.version);
      // The source passed in has to reach each pin unchanged, since it is what later tells the
      // user where the pin came from.
      EXPECT_EQ(pin.source, PinSource::project(row.kind));
    }
    EXPECT_EQ(got, row.pins) << row.kind << ": " << row.text;
    if (row.problem.empty()) {
      EXPECT_FALSE(problem) << row.kind << ": " << row.text << " -> " << problem.value_or("");
    } else {
      // The optional is dereferenced on the next line, so an absent problem must end the test
      // here. Rows after the failing one are then not run.
      ASSERT_TRUE(problem) << row.kind << ": " << row.text;
      // Only the start is compared, because the rest of the text is the parser's own wording and
      // position.
      EXPECT_EQ(problem->rfind(row.problem, 0), 0u) << *problem;
    }
  }
}

TEST(RuntimeVenv, ReadsTheHomeLineAndRefusesWhatIsNotAFile) {
  TempDir t;
  // One list is shared by all the calls below, so the comparisons also show which calls appended
  // nothing.
  std::vector<Venv> venvs;
  // The first home line wins over the later /other, and the spaces and carriage return around its
  // value are dropped.
  t.file("a/pyvenv.cfg", "include-system-site-packages = false\r\n home = /opt/py/3.12/bin \r\nhome = /other\n");
  // The key must be exactly home, so homepage does not count. A pyvenv.cfg without a home line,
  // like folder c without a pyvenv.cfg, gives neither a venv nor a problem.
  t.file("b/pyvenv.cfg", "version = 3.12\nhomepage = x\n");
  t.dir("c");
  EXPECT_FALSE(read_venv(t / "a", venvs));
  EXPECT_FALSE(read_venv(t / "b", venvs));
  EXPECT_FALSE(read_venv(t / "c", venvs));
  EXPECT_EQ(venvs, (std::vector<Venv>{{t / "a", "/opt/py/3.12/bin"}}));

  // A FIFO, a folder, a link to /dev/zero and a file that is not UTF-8 in its place: problems,
  // at once, naming the file.
  make_fifo(t.dir("fifo") / "pyvenv.cfg");
  t.dir("folder/pyvenv.cfg");
  // The link is followed and its target judged. /dev/zero never reports end of file, so reading it
  // to the end would never finish.
  t.symlink("zero/pyvenv.cfg", "/dev/zero");
  // In UTF-8 the byte E9 opens a three-byte sequence, and the line break after it can't continue
  // one, so the text is invalid.
  t.file("latin/pyvenv.cfg", "home = /caf\xe9\n");
  const std::pair<const char*, const char*> bad[] = {{"fifo", "not a regular file"},
                                                     {"folder", "Is a directory (os error 21)"},
                                                     {"zero", "not a regular file"},
                                                     {"latin", "stream did not contain valid UTF-8"}};
  for (const auto& [name, reason] : bad) {
    auto problem = read_venv(t / name, venvs);
    ASSERT_TRUE(problem) << name;
    EXPECT_EQ(*problem, (t / name / "pyvenv.cfg").string() + ": " + reason);
  }
  // Still just the venv from folder a: the four failed reads left no partial entry behind.
  EXPECT_EQ(venvs.size(), 1u);
}

TEST(RuntimeChildren, OnlyRealSubFoldersWithPlainNames) {
  TempDir t;
  // Of these entries only the two plain version folders may come back. The hidden folder, the name
  // that is not UTF-8, the file and the link are left out, even though the link leads to a real
  // version folder that is listed under its own name.
  t.dir("v/20.11.0");
  t.dir("v/.hidden");
  t.dir("v/caf\xe9");
  t.file("v/file");
  t.symlink("v/link", t / "v/20.11.0");
  t.dir("v/18");
  std::vector<Child> got = children(t / "v");
  std::vector<std::string> names;
  for (const Child& c : got) {
    names.push_back(c.name);
    EXPECT_EQ(c.path, t / "v" / c.name);
  }
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"18", "20.11.0"}));
  // A missing folder, or a file where a folder is expected, gives an empty list instead of an
  // exception, so callers can ask about places that may not exist.
  EXPECT_TRUE(children(t / "missing").empty());
  EXPECT_TRUE(children(t / "v/file").empty());
}

// The walk's side: folders and files handed to the collector, then finished against an empty home.
class CollectorWalk : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the folders and the collector start out
  // fresh every time.
  TempDir t;
  TempHome home;
  Collector collector;

  // Moves out of the collector, so call it once per test and after the last dir or file call. The
  // time is a fixed number, which lets a test check that it is passed through.
  RuntimeUse finish() { return std::move(collector).finish(home.home(), 1'700'000'000'000); }
  std::vector<std::string> pins(const RuntimeUse& use) {
    // A problem takes the place of the whole pin list, so it is shown as a single line that no
    // ordinary pin description would match.
    if (const auto* problem = std::get_if<std::string>(&use.pins)) return {"problem " + *problem};
    return describe(std::get<std::vector<Pin>>(use.pins), t.path());
  }
};

TEST_F(CollectorWalk, HiddenVenvAndFvmFolderSeenWithoutEntering) {
  t.file("app/.venv/pyvenv.cfg", "home = /usr/local/bin\n");
  // The string under flutterSdkVersion is used and the number under flutter is ignored, without a
  // problem.
  t.file("app/.fvm/fvm_config.json", R"({"flutterSdkVersion": "3.19.0", "flutter": 2})");
  t.file("app/.fvm/version", " 3.19.0\n");
  collector.dir(t / "app/.venv");
  collector.dir(t / "app/.fvm");
  // This folder was never created. An ordinary folder name adds nothing to the result.
  collector.dir(t / "app/src");
  RuntimeUse use = finish();
  // The config and the version file each give a pin, and equal pins are not merged. Both name the
  // .fvm folder as their source, not the file inside it.
  EXPECT_EQ(pins(use), (std::vector<std::string>{"Flutter 3.19.0 project:.fvm", "Flutter 3.19.0 project:.fvm"}));
  EXPECT_EQ(std::get<std::vector<Venv>>(use.venvs), (std::vector<Venv>{{t / "app/.venv", "/usr/local/bin"}}));
  EXPECT_EQ(use.home, home.home());
  EXPECT_EQ(use.now_ms, 1'700'000'000'000);
}

TEST_F(CollectorWalk, FvmFolderProblems) {
  // Only a version file: one pin. An fvm_config.json that is not JSON: the problem, naming it.
  t.file("a/.fvm/version", "3.16.9");
  t.file("b/.fvm/fvm_config.json", "{");
  t.file("b/.fvm/version", "3.19.0");
  collector.dir(t / "a/.fvm");
  collector.dir(t / "b/.fvm");
  auto got = pins(finish());
  // The 3.16.9 pin from folder a is gone: once there is a problem, finish returns it instead of
  // the pins found before. The size is asserted because got[0] is read next.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("problem " + (t / "b/.fvm/fvm_config.json").string() + ": [json.exception.parse_error", 0), 0u)
      << got[0];
}

TEST_F(CollectorWalk, CypressFromTheInstallOrFromTheDependency) {
  // The installed package's version, 13.6.0, is preferred to the declared range ^12.0.0.
  t.file("a/package.json", R"({"devDependencies": {"cypress": "^12.0.0"}, "packageManager": "pnpm@9.1.0"})");
  t.file("a/node_modules/cypress/package.json", R"({"name": "cypress", "version": "13.6.0"})");
  // With no install present, a declared range is cut down to its major number, so ^13.6.0 becomes
  // 13 and the looser "~ v12.1" in c becomes 12. A range without a number, such as *, becomes
  // latest. Both dependency sections are looked at, and each gives its own pin.
  t.file("b/package.json", R"({"devDependencies": {"cypress": "^13.6.0"}, "dependencies": {"cypress": "*"}})");
  t.file("c/package.json", R"({"dependencies": {"cypress": "~ v12.1"}, "volta": {"node": "20.11.0"}})");
  // Mentions cypress only as a word, not as a quoted name: no dependency lookup.
  t.file("d/package.json", R"({"description": "cypress tests", "engines": {"node": "20"}})");
  for (const char* dir : {"a", "b", "c", "d"}) collector.file(t / dir / "package.json", "package.json");
  // Within one package.json the Cypress pin comes before the packageManager and volta pins. Folder
  // d adds nothing, as engines is not a source of pins.
  EXPECT_EQ(pins(finish()), (std::vector<std::string>{"Cypress 13.6.0 project:package.json",
                                                      "pnpm 9.1.0 project:package.json",
                                                      "Cypress 13 project:package.json",
                                                      "Cypress latest project:package.json",
                                                      "Cypress 12 project:package.json",
                                                      "Node 20.11.0 project:package.json"}));
}

TEST_F(CollectorWalk, BrokenCypressInstallIsAProblemUnlessTheProjectFileFailsLater) {
  // Cypress is not mentioned here at all, yet the broken install beside it is still reported: the
  // look into node_modules does not depend on the project file's text.
  t.file("a/package.json", R"({"name": "a"})");
  t.file("a/node_modules/cypress/package.json", "{oops");
  collector.file(t / "a/package.json", "package.json");
  ASSERT_TRUE(collector.issue());
  EXPECT_EQ(collector.issue()->rfind((t / "a/node_modules/cypress/package.json").string() + ": ", 0), 0u);

  // Within one package.json a later problem replaces the earlier one.
  Collector second;
  // Both files are broken this time, and the expected text names the project file, not the
  // install.
  t.file("b/package.json", R"({"packageManager": "pnpm@9", )");
  t.file("b/node_modules/cypress/package.json", "{oops");
  second.file(t / "b/package.json", "package.json");
  ASSERT_TRUE(second.issue());
  EXPECT_EQ(second.issue()->rfind((t / "b/package.json").string() + ": [json", 0), 0u) << *second.issue();
}

TEST_F(CollectorWalk, OnlyPinFileNamesAreReadAndTheFirstProblemStopsTheWalk) {
  t.file("a/.nvmrc", "20\n");
  t.file("a/nvmrc", "18\n");
  t.file("a/.NVMRC", "16\n");
  t.file("b/.venv/pyvenv.cfg", "home = /x\n");
  // Only the first of these three names is a pin file: the match needs the leading dot and the
  // exact case.
  collector.file(t / "a/.nvmrc", ".nvmrc");
  collector.file(t / "a/nvmrc", "nvmrc");
  collector.file(t / "a/.NVMRC", ".NVMRC");
  // A pin file that vanished before it was read is a problem like any other read failure.
  collector.file(t / "a/.ruby-version", ".ruby-version");
  // The missing .ruby-version has already stopped the collector, so this call and the dir call
  // after it must do nothing. That is why the venv with home /x is absent from the result below.
  collector.file(t / "a/.nvmrc", ".nvmrc");
  collector.dir(t / "b/.venv");
  // Home pins are not read after a walk problem; its virtual environments still are.
  home.file(".nvm/alias/default", "lts/*\n");
  home.file(".virtualenvs/tool/pyvenv.cfg", "home = /y\n");
  RuntimeUse use = finish();
  EXPECT_EQ(pins(use), (std::vector<std::string>{"problem " + (t / "a/.ruby-version").string() +
                                                 ": No such file or directory (os error 2)"}));
  EXPECT_EQ(std::get<std::vector<Venv>>(use.venvs), (std::vector<Venv>{{home / ".virtualenvs/tool", "/y"}}));
}

TEST_F(CollectorWalk, FifoOrDeviceInAPinFilesPlaceIsAProblemAtOnce) {
  make_fifo(t.dir("a") / ".nvmrc");
  collector.file(t / "a/.nvmrc", ".nvmrc");
  // Comparing the optional with a string also fails when there is no issue, so no separate check
  // is needed.
  EXPECT_EQ(collector.issue(), (t / "a/.nvmrc").string() + ": not a regular file");

  Collector second;
  t.symlink("b/package.json", "/dev/zero");
  second.file(t / "b/package.json", "package.json");
  EXPECT_EQ(second.issue(), (t / "b/package.json").string() + ": not a regular file");

  Collector third;
  // The byte FF can't occur anywhere in UTF-8. One bad byte rejects the whole file, including the
  // valid 3.12 line before it.
  t.file("c/.python-version", "3.12\n\xff\n");
  third.file(t / "c/.python-version", ".python-version");
  EXPECT_EQ(third.issue(), (t / "c/.python-version").string() + ": stream did not contain valid UTF-8");

  // A regular file past the cap is refused before it is read.
  Collector fourth;
  // The cap is 16 * 1024 * 1024 = 16777216 bytes, and the file is one byte larger, the smallest
  // size that must be refused.
  t.file_of_size("d/package.json", 16 * 1024 * 1024 + 1);
  fourth.file(t / "d/package.json", "package.json");
  EXPECT_EQ(fourth.issue(), (t / "d/package.json").string() + ": larger than 16777216 bytes");
}

TEST_F(CollectorWalk, UnreadablePinFileNamesTheFile) {
  fs::path file = t.file("a/.nvmrc", "20\n");
  ::chmod(file.c_str(), 0);
  // Root reads files whatever their mode bits by way of CAP_DAC_OVERRIDE, so a test run as root
  // would otherwise see no error. The collector lives inside the callback, and only its issue text
  // is handed back.
  std::string got = testkit::run_without_dac_override([&] {
    Collector c;
    c.file(file, ".nvmrc");
    return c.issue().value_or("none");
  });
  EXPECT_EQ(got, file.string() + ": Permission denied (os error 13)");
}

// What `finish` adds from the home folder, one row per source.
TEST(CollectorFinish, Table) {
  struct Row {
    const char* name;
    // Gets the collector too, so that a row can play the walk and leave a venv or a problem in it
    // before finish runs.
    std::function<void(TempHome&, TempDir&, Collector&)> setup;
    std::vector<std::string> pins;  // or one "problem ..." line; "H" is the home folder, "T" the temp root
    std::vector<std::string> venvs;  // "<folder> <home>", or one "problem ..." line
  };
  const Row rows[] = {
      {"nothing", [](TempHome&, TempDir&, Collector&) {}, {}, {}},
      {"home defaults",
       [](TempHome& h, TempDir&, Collector&) {
         // Each of these places gives its own pins, in the order expected below, and none
         // overrides another: Node appears four times with different versions. golang is not a
         // known runtime and is dropped.
         h.file(".nvm/alias/default", "lts/*\n");
         h.file(".rbenv/version", "3.2.2\n");
         h.file(".pyenv/version", "3.12.1\n3.11.7\n");
         h.file(".config/uv/.python-version", "3.13\n");
         h.file(".tool-versions", "nodejs 18.19.0\ngolang 1.22\n");
         h.file(".config/mise/config.toml", "[tools]\nnode = \"22\"\n");
         h.file(".config/mise/mise.toml", "[tools]\nnode = \"21\"\n");
       },
       {"Node lts/* default:H/.nvm/alias/default", "Ruby 3.2.2 default:H/.rbenv/version",
        "Python 3.12.1 default:H/.pyenv/version", "Python 3.11.7 default:H/.pyenv/version",
        "Python 3.13 default:H/.config/uv/.python-version", "Node 18.19.0 default:H/.tool-versions",
        "Node 22 default:H/.config/mise/config.toml", "Node 21 default:H/.config/mise/mise.toml"},
       {}},
      {"home default that is a folder",
       [](TempHome& h, TempDir&, Collector&) { h.dir(".ruby-version"); },
       {"problem H/.ruby-version: Is a directory (os error 21)"},
       {}},
      {"home mise file that is no TOML",
       [](TempHome& h, TempDir&, Collector&) {
         // This pin is valid, but the later problem in the mise file replaces it along with the
         // rest of the list.
         h.file(".nvm/alias/default", "20\n");
         h.file(".config/mise/config.toml", "[tools]\nnode = 20\n");
       },
       {"problem H/.config/mise/config.toml: unexpected value for node"},
       {}},
      {"Volta",
       [](TempHome& h, TempDir&, Collector&) {
         // The npm nested under node, 10.2.4, is the one reported, not the 9 at the top level. A
         // null entry means no pin and is not a problem.
         h.file(".volta/tools/user/platform.json",
                R"({"node": {"runtime": "20.11.0", "npm": "10.2.4"}, "npm": "9", "pnpm": null, "yarn": "1.22.19"})");
       },
       {"Node 20.11.0 default:H/.volta/tools/user/platform.json", "npm 10.2.4 default:H/.volta/tools/user/platform.json",
        "Yarn 1.22.19 default:H/.volta/tools/user/platform.json"},
       {}},
      {"Volta at the top level",
       [](TempHome& h, TempDir&, Collector&) {
         h.file(".volta/tools/user/platform.json", R"({"runtime": "18.19.0", "pnpm": "8.15.0"})");
       },
       {"Node 18.19.0 default:H/.volta/tools/user/platform.json", "pnpm 8.15.0 default:H/.volta/tools/user/platform.json"},
       {}},
      {"invalid Volta file",
       [](TempHome& h, TempDir&, Collector&) {
         // The valid Corepack file does not soften the Volta failure: the result is the problem
         // alone, without the pnpm 9.1.0 pin.
         h.file(".nvmrc", "20\n");
         h.file(".volta/tools/user/platform.json", "{\"node\": ");
         h.file(".cache/node/corepack/lastKnownGood.json", R"({"pnpm": "9.1.0"})");
       },
       {"problem H/.volta/tools/user/platform.json: [json.exception.parse_error.101] parse error at line 1, column 10: "
        "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
       {}},
      {"unreadable Volta and Corepack files are skipped",
       [](TempHome& h, TempDir&, Collector&) {
         // A folder or FIFO in these two places is passed over silently, unlike a folder at
         // .ruby-version, which is a problem. Content that was read but does not parse is still a
         // problem for both. The FIFO has no writer, so it must be skipped without blocking.
         h.dir(".volta/tools/user/platform.json");
         make_fifo(h.dir(".cache/node/corepack") / "lastKnownGood.json");
         h.file(".cache/node/corepack/v1/lastKnownGood.json", R"({"yarn": "4.1.0", "pnpm": "9.1.0", "bun": "1"})");
       },
       {"pnpm 9.1.0 default:H/.cache/node/corepack/v1/lastKnownGood.json",
        "Yarn 4.1.0 default:H/.cache/node/corepack/v1/lastKnownGood.json"},
       {}},
      {"Corepack file that is not JSON",
       [](TempHome& h, TempDir&, Collector&) { h.file(".cache/node/corepack/lastKnownGood.json", "pnpm"); },
       {"problem H/.cache/node/corepack/lastKnownGood.json: [json.exception.parse_error.101] parse error at line 1, "
        "column 1: syntax error while parsing value - invalid literal; last read: 'p'"},
       {}},
      {"tracked mise configs",
       [](TempHome& h, TempDir& t, Collector&) {
         // The links have arbitrary names such as a1, so the kind of file has to be taken from the
         // target's name, and the pins show the target's path, not the link's. A link whose target
         // is gone is skipped.
         t.file("proj/.tool-versions", "nodejs 20.11.0\n");
         t.file("proj2/mise.toml", "[tools]\npython = [\"3.12\"]\n");
         link(h / ".local/state/mise/tracked-configs/a1", t / "proj/.tool-versions");
         link(h / ".local/state/mise/tracked-configs/a2", t / "proj2/mise.toml");
         link(h / ".local/state/mise/tracked-configs/stale", t / "gone/mise.toml");
       },
       {"Node 20.11.0 mise:T/proj/.tool-versions", "Python 3.12 mise:T/proj2/mise.toml"},
       {}},
      {"tracked mise config that can't be read",
       [](TempHome& h, TempDir& t, Collector&) {
         // Here the target exists but can't be read as a file, so it is a problem, unlike the
         // stale link in the row above.
         t.dir("proj/mise.toml");
         link(h / ".local/state/mise/tracked-configs/a1", t / "proj/mise.toml");
       },
       {"problem T/proj/mise.toml: Is a directory (os error 21)"},
       {}},
      {"venvs gathered after a walk problem",
       [](TempHome& h, TempDir& t, Collector& c) {
         // The venv was found before the missing .nvmrc stopped the walk, so it is kept and comes
         // first in the list. The ones from the home folder follow, and a folder without a
         // pyvenv.cfg adds nothing.
         t.file("app/.venv/pyvenv.cfg", "home = /usr/bin\n");
         c.dir(t / "app/.venv");
         c.file(t / "app/.nvmrc", ".nvmrc");  // missing: the walk's problem
         h.file(".nvmrc", "20\n");
         h.file(".virtualenvs/a/pyvenv.cfg", "home = /a\n");
         h.file(".local/pipx/venvs/b/pyvenv.cfg", "home = /b\n");
         h.file(".local/share/pipx/venvs/c/pyvenv.cfg", "home = /c\n");
         h.file(".local/share/uv/tools/d/pyvenv.cfg", "home = /d\n");
         h.file(".local/share/virtualenvs/e/pyvenv.cfg", "home = /e\n");
         h.file(".cache/pypoetry/virtualenvs/f/pyvenv.cfg", "home = /f\n");
         h.file(".pyenv/versions/3.12.1/envs/g/pyvenv.cfg", "home = /g\n");
         h.dir(".virtualenvs/no-cfg");
       },
       {"problem T/app/.nvmrc: No such file or directory (os error 2)"},
       {"T/app/.venv /usr/bin", "H/.virtualenvs/a /a", "H/.local/pipx/venvs/b /b", "H/.local/share/pipx/venvs/c /c",
        "H/.local/share/uv/tools/d /d", "H/.local/share/virtualenvs/e /e",
        "H/.cache/pypoetry/virtualenvs/f /f", "H/.pyenv/versions/3.12.1/envs/g /g"}},
      {"venv search problem touches only the venvs",
       [](TempHome& h, TempDir&, Collector&) {
         // The expected pins are an empty list, not a problem line: an .nvmrc directly in the home
         // folder gives no default pin, and the venv failure stays in the venvs half.
         h.file(".nvmrc", "20\n");
         h.dir(".virtualenvs/a/pyvenv.cfg");
       },
       {},
       {"problem H/.virtualenvs/a/pyvenv.cfg: Is a directory (os error 21)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own home, temporary root and collector, so nothing written by one row can
    // be seen by the next.
    TempHome home;
    TempDir t;
    Collector collector;
    row.setup(home, t, collector);
    RuntimeUse use = std::move(collector).finish(home.home(), 5);
    auto shown = [&](std::string s) {
      for (auto [from, to] : {std::pair(home.home().string(), std::string("H")), std::pair(t.path().string(), std::string("T"))}) {
        // Replaces every occurrence, as a problem text or a venv line may hold a path anywhere.
        // The loop ends because neither H nor T contains the path it replaces.
        for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
      }
      return s;
    };
    std::vector<std::string> pins, venvs;
    // The two results are unpacked apart from each other, since a row may have a problem in one
    // and a list in the other.
    if (const auto* p = std::get_if<std::string>(&use.pins)) pins.push_back("problem " + shown(*p));
    else for (const Pin& pin : std::get<std::vector<Pin>>(use.pins)) pins.push_back(shown(describe(pin)));
    if (const auto* p = std::get_if<std::string>(&use.venvs)) venvs.push_back("problem " + shown(*p));
    else for (const Venv& v : std::get<std::vector<Venv>>(use.venvs)) venvs.push_back(shown(v.folder.string() + " " + v.home.string()));
    EXPECT_EQ(pins, row.pins);
    EXPECT_EQ(venvs, row.venvs);
    EXPECT_EQ(use.now_ms, 5);
  }
}

}  // namespace
}  // namespace quorvel::devices::runtimes

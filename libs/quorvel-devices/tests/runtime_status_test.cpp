/*
 * Checks how a version of a language runtime or tool, installed by a version manager, is judged
 * free, in use or unknown. The first tests feed version texts, nvm alias names, pip folders and
 * paths straight to the functions that read them. The fixture then builds version folders in a
 * temporary home, sets their times against a fixed clock, fills in pins and virtual environments,
 * and compares the verdict as one line of text. Times have to be set after the last file is
 * created, because creating one gives its folder the real current time.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorvel/devices/runtimes.h"
#include "quorvel/devices/version_status.h"
#include "testkit.h"

namespace quorvel::devices::runtimes {
namespace runtime_status_test {

namespace fs = std::filesystem;
using testkit::TempHome;

constexpr std::int64_t kDay = 86'400;
// A fixed evidence time on a whole second, so ages set in seconds meet window edges exactly.
constexpr std::int64_t kNowS = 1'760'000'000;

// Flattens a verdict into one line, so that a single comparison covers the kind, the wording and
// the order of the notes. A free version with two notes reads "free | first | second".
std::string describe(const VersionStatus& s) {
  if (const auto* f = std::get_if<VersionStatus::Free>(&s.value)) {
    std::string out = "free";
    for (const std::string& n : f->notes) out += " | " + n;
    return out;
  }
  if (const auto* u = std::get_if<VersionStatus::InUse>(&s.value)) return "in use: " + u->text;
  return "unknown: " + std::get<VersionStatus::Unknown>(s.value).text;
}

// ---------------------------------------------------------------------------------------------
// Reading a pin's version text: no folders involved.

std::string describe(const std::variant<VersionRequest, std::string>& r) {
  if (const auto* text = std::get_if<std::string>(&r)) return "unmatched: " + *text;
  const VersionRequest& q = std::get<VersionRequest>(r);
  switch (q.kind) {
    case VersionRequest::Kind::latest: return "latest";
    case VersionRequest::Kind::lts: return "lts";
    case VersionRequest::Kind::system: return "system";
    case VersionRequest::Kind::name: return "name " + q.name;
    case VersionRequest::Kind::numbers: {
      // An empty flavour prints as a dash, which keeps Node's "numbers - 20 11" apart from
      // Python's "numbers cpython 3 10".
      std::string out = "numbers " + (q.flavour.empty() ? std::string("-") : q.flavour);
      for (std::uint64_t n : q.numbers) out += " " + std::to_string(n);
      return out;
    }
  }
  return "?";
}

TEST(ReadRequest, Table) {
  const std::map<std::string, std::string> aliases{
      {"default", "v20.11.1"}, {"stable-ish", "lts/*"}, {"lts/*", "lts/hydrogen"},
      {"ping", "pong"},        {"pong", "ping"},
  };
  const std::map<std::string, std::string> none;
  struct Row {
    Runtime runtime;
    const char* version;
    bool with_aliases;
    const char* want;
  };
  // A plain version keeps all its numbers, so 20.11 asks for 20 and 11. Text with a range
  // operator, a wildcard part or a choice keeps just the first: ">= 18.2" becomes 18, and so does
  // "18 || 20". Python requests by number carry a flavour, cpython when none is written, and a
  // Python text that doesn't fit this form becomes a folder name.
  const Row rows[] = {
      {Runtime::node, "20", false, "numbers - 20"},
      {Runtime::node, " v20.11.0 ", false, "numbers - 20 11 0"},
      {Runtime::node, "20.11", false, "numbers - 20 11"},
      {Runtime::node, ">=18", false, "numbers - 18"},
      {Runtime::node, ">= 18.2", false, "numbers - 18"},
      {Runtime::node, "^20.11.0", false, "numbers - 20"},
      {Runtime::node, "~20.11", false, "numbers - 20"},
      {Runtime::node, "20.x", false, "numbers - 20"},
      {Runtime::node, "18 || 20", false, "numbers - 18"},
      {Runtime::node, "20+build.5", false, "numbers - 20"},
      {Runtime::node, "Node", false, "latest"},
      {Runtime::node, "stable", false, "latest"},
      {Runtime::node, "CURRENT", false, "latest"},
      {Runtime::node, "system", false, "system"},
      {Runtime::node, "lts/*", false, "lts"},
      {Runtime::node, "LTS", false, "lts"},
      {Runtime::node, "lts/iron", false, "numbers - 20"},
      {Runtime::node, "lts/Krypton", false, "numbers - 24"},
      {Runtime::node, "lts/foo", false, "unmatched: Node lts/foo can't be matched to an installed version"},
      {Runtime::node, "*", false, "unmatched: Node * can't be matched to an installed version"},
      {Runtime::node, "default", false, "unmatched: Node default can't be matched to an installed version"},
      // Through nvm's aliases: default names a version; lts/* names a code name.
      {Runtime::node, "default", true, "numbers - 20 11 1"},
      {Runtime::node, "lts/*", true, "numbers - 18"},
      {Runtime::node, "stable-ish", true, "numbers - 18"},
      // Two aliases naming each other: given up after ten look-ups, naming the tenth's text.
      {Runtime::node, "ping", true, "unmatched: Node ping can't be matched to an installed version"},
      {Runtime::python, "3.10", false, "numbers cpython 3 10"},
      {Runtime::python, "pypy3.10", false, "numbers pypy 3 10"},
      {Runtime::python, "cpython@3.12", false, "numbers cpython 3 12"},
      {Runtime::python, "cpython-3.13+freethreaded", false, "numbers cpython 3 13"},
      {Runtime::python, "graalpy-24.1", false, "numbers graalpy 24 1"},
      {Runtime::python, "pypyx", false, "name pypyx"},
      {Runtime::python, "cpython", false, "name cpython"},
      {Runtime::python, "System", false, "system"},
      {Runtime::python, "miniconda3-latest", false, "name miniconda3-latest"},
      // Only Node reads aliases; elsewhere an unreadable text is a folder name.
      {Runtime::python, "default", true, "name default"},
      {Runtime::ruby, "ruby-3.2.2", false, "numbers - 3 2 2"},
      {Runtime::ruby, "jruby-9.4", false, "name jruby-9.4"},
      {Runtime::yarn, "4.1.0+sha224.abc", false, "numbers - 4 1 0"},
      {Runtime::flutter, "stable", false, "latest"},
      {Runtime::flutter, "beta", false, "name beta"},
  };
  for (const Row& row : rows) {
    const auto& table = row.with_aliases ? aliases : none;
    int lookups = 0;
    AliasLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
      ++lookups;
      auto it = table.find(std::string(name));
      return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(describe(read_request(row.runtime, row.version, lookup)), row.want)
        << row.runtime.display_name() << " " << row.version;
    // Look-ups of ping and pong alternate, so the tenth is pong, whose text is ping. That is why
    // the message names ping; the exact count pins the limit that ends the loop.
    if (std::string_view(row.version) == "ping") {
      EXPECT_EQ(lookups, 10);
    }
  }
}

TEST(ReadRequest, LtsCodeNames) {
  const std::pair<const char*, std::uint64_t> names[] = {
      {"argon", 4},    {"boron", 6},     {"carbon", 8},   {"dubnium", 10}, {"erbium", 12},  {"fermium", 14},
      {"gallium", 16}, {"hydrogen", 18}, {"iron", 20},    {"jod", 22},     {"krypton", 24},
  };
  for (const auto& [name, major] : names) EXPECT_EQ(lts_major(name), major) << name;
  EXPECT_FALSE(lts_major("Iron"));  // looked up in lower case by the caller
  EXPECT_FALSE(lts_major("lithium"));
}

TEST(NvmAlias, FirstLineOfPlainNamesOnly) {
  TempHome home;
  // The wanted value is 20: the blanks and the carriage return around it are cut, and the second
  // line is ignored.
  home.file(".nvm/alias/default", "  20 \r\nsecond line\n");
  home.file(".nvm/alias/lts/*", "lts/iron\n");
  // Only the first line counts, so this alias has no value although the second line holds 20.
  home.file(".nvm/alias/blank", " \t\n20\n");
  // A readable file just outside the alias folder. Without it, "../escape" would be refused simply
  // for being missing, and the test would prove nothing about leaving the folder.
  home.file(".nvm/escape", "18\n");
  // Opening a FIFO to read normally blocks until something opens it to write, so a reader that
  // didn't check the file type could hang here.
  ASSERT_EQ(::mkfifo((home / ".nvm/alias/fifo").c_str(), 0644), 0);
  fs::create_directories(home / ".nvm/alias/folder");

  EXPECT_EQ(nvm_alias(home.home(), "default"), "20");
  EXPECT_EQ(nvm_alias(home.home(), "lts/*"), "lts/iron");
  // "lts/../default" and "./default" lead to the file that was just read as 20, so they are
  // refused for their form. An absolute name matters because joining it to a path with operator/
  // discards the base folder.
  for (const char* refused : {"blank", "missing", "fifo", "folder", "", "../escape", "lts/../default", "./default",
                              "/etc/hostname"})
    EXPECT_FALSE(nvm_alias(home.home(), refused)) << refused;
}

TEST(PipPackages, DistInfoNamesWithoutPipsOwn) {
  TempHome home;
  const fs::path v = home / ".pyenv/versions/3.12.1";
  // requests stands under two Python versions but is listed once, and numpy counts through its
  // dist-info folder, not its plain one. six has only an egg-info folder, zlib lies under a folder
  // that isn't a Python one, and pip, setuptools and wheel are left out, so two names remain, in
  // sorted order.
  for (const char* d : {"lib/python3.12/site-packages/requests-2.31.0.dist-info",
                        "lib/python3.12/site-packages/pip-24.0.dist-info",
                        "lib/python3.12/site-packages/setuptools-69.0.dist-info",
                        "lib/python3.12/site-packages/wheel-0.42.dist-info",
                        "lib/python3.12/site-packages/numpy-1.26.4.dist-info",
                        "lib/python3.12/site-packages/numpy", "lib/python3.12/site-packages/six.egg-info",
                        "lib/python3.11/site-packages/requests-2.30.0.dist-info",
                        "lib/pkgconfig/site-packages/zlib-1.dist-info"})
    fs::create_directories(v / d);
  EXPECT_EQ(pip_packages(v), (std::vector<std::string>{"numpy", "requests"}));
  EXPECT_TRUE(pip_packages(home / "missing").empty());
}

TEST(Tilde, UnderTheHomeByWholeComponents) {
  EXPECT_EQ(RuntimeUse::tilde("/Users/me", "/Users/me/.nvm/alias/default"), "~/.nvm/alias/default");
  EXPECT_EQ(RuntimeUse::tilde("/Users/me/", "/Users//me/.local/bin/python3"), "~/.local/bin/python3");
  // /Users/me is a prefix of this text but not of its components: meow is not me.
  EXPECT_EQ(RuntimeUse::tilde("/Users/me", "/Users/meow/.nvmrc"), "/Users/meow/.nvmrc");
  EXPECT_EQ(RuntimeUse::tilde("/Users/me", "/opt/x"), "/opt/x");
}

// ---------------------------------------------------------------------------------------------
// The folder steps, on real version folders in a temporary home.

class RuntimeStatusTest : public ::testing::Test {
 protected:
  // pins and venvs each hold either a list or the text of a collection problem. Empty lists mean
  // that collection worked and found nothing, so a test starts without evidence and adds its own.
  RuntimeStatusTest() {
    use_.pins = std::vector<Pin>{};
    use_.venvs = std::vector<Venv>{};
    use_.home = home_.home();
    use_.now_ms = kNowS * 1000;
  }

  // Install folders under `root` (relative to the home), each with a little content, all last
  // used `days` ago.
  fs::path install(const fs::path& root, std::initializer_list<const char*> names, std::int64_t days = 60) {
    for (const char* name : names) {
      home_.file(root / name / "bin" / "tool", "x");
      age(home_ / root / name, days);
    }
    return home_ / root;
  }

  // Every entry of the tree, and the tree itself, last used `days` ago.
  void age(const fs::path& tree, std::int64_t days) {
    // With 60 days this is kNowS minus 5,184,000 seconds. Files added later carry the real clock's
    // time, so a test that adds to an install calls age again.
    const std::int64_t t = kNowS - days * kDay;
    for (const auto& e : fs::recursive_directory_iterator(tree)) testkit::set_times(e.path(), t, t);
    testkit::set_times(tree, t, t);
  }

  // Pins are tried in the order added. std::get throws when pins holds a problem text, so this
  // can't be called after a test has assigned one.
  void pin(const char* version, Runtime runtime = Runtime::node, PinSource source = PinSource::project(".nvmrc")) {
    std::get<std::vector<Pin>>(use_.pins).push_back(Pin{std::move(source), version, runtime});
  }

  std::string status(Runtime runtime, VersionManager manager, const fs::path& folder) const {
    return describe(use_.status(runtime, manager, folder));
  }
  std::string node(const fs::path& folder) const { return status(Runtime::node, VersionManager::nvm, folder); }
  std::string python(const fs::path& folder, VersionManager manager = VersionManager::pyenv) const {
    return status(Runtime::python, manager, folder);
  }

  TempHome home_;
  RuntimeUse use_;
};

TEST_F(RuntimeStatusTest, NodePinnedToAMajorKeepsItsNewestOnly) {
  // Both 20.x versions match the pin, but only the newer is kept by it. v20.10.0 is then free: no
  // pin selects it, it isn't the newest, and it was last used 60 days ago.
  const fs::path nvm = install(".nvm/versions/node", {"v18.19.0", "v20.10.0", "v20.11.1"});
  home_.dir(".nvm/versions/node/v20.10.0/lib/node_modules/npm");
  home_.dir(".nvm/versions/node/v20.10.0/lib/node_modules/typescript");
  // The two folders just made have current times, which would count as recent use.
  age(nvm / "v20.10.0", 60);
  pin("20");
  EXPECT_EQ(node(nvm / "v20.11.1"), "in use: a project in the scanned folders asks for Node 20 (.nvmrc)");
  EXPECT_EQ(node(nvm / "v20.10.0"),
            "free | no project in the scanned folders asks for Node v20.10.0; projects elsewhere may"
            " | global packages installed with it go too: typescript");
  EXPECT_EQ(node(nvm / "v18.19.0"), "free | no project in the scanned folders asks for Node v18.19.0; projects elsewhere may");
}

TEST_F(RuntimeStatusTest, RangeAsksForItsFirstNumber) {
  // The range also admits the 20.x versions, yet it keeps the newest 18. v20.11.1 is held for
  // another reason, being the newest of all, and v20.10.0 has none.
  const fs::path nvm = install(".nvm/versions/node", {"v18.19.0", "v20.10.0", "v20.11.1"});
  pin(">=18");
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: a project in the scanned folders asks for Node >=18 (.nvmrc)");
  EXPECT_EQ(node(nvm / "v20.11.1"), "in use: the newest Node installed with nvm");
  EXPECT_TRUE(node(nvm / "v20.10.0").starts_with("free"));
}

TEST_F(RuntimeStatusTest, LtsPinsAndAliases) {
  // 21 is odd, so it isn't an LTS line; of the even majors 20 is the highest installed and gets
  // the pin, though 21.6.0 is newer.
  const fs::path nvm = install(".nvm/versions/node", {"v18.19.0", "v20.10.0", "v21.6.0"});
  pin("lts/*");
  EXPECT_EQ(node(nvm / "v20.10.0"), "in use: a project in the scanned folders asks for Node lts/* (.nvmrc)");
  EXPECT_TRUE(node(nvm / "v18.19.0").starts_with("free"));

  // nvm's own lts/* alias names the line, which decides instead of the newest even major.
  home_.file(".nvm/alias/lts/*", "lts/hydrogen\n");
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: a project in the scanned folders asks for Node lts/* (.nvmrc)");
  EXPECT_TRUE(node(nvm / "v20.10.0").starts_with("free"));
}

TEST_F(RuntimeStatusTest, PinThatMatchesNothingLeavesEveryVersionUndecided) {
  const fs::path nvm = install(".nvm/versions/node", {"v18.19.0", "v20.11.1"});
  pin("18", Runtime::node, PinSource::project("package.json"));
  pin("lts/foo");
  // The earlier pin decides for 18; the unreadable one stops everything after it.
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: a project in the scanned folders asks for Node 18 (package.json)");
  // 20.11.1 is the newest installed, but the unreadable pin is met before that rule, so the
  // verdict is unknown rather than in use.
  EXPECT_EQ(node(nvm / "v20.11.1"), "unknown: Node lts/foo can't be matched to an installed version");

  std::get<std::vector<Pin>>(use_.pins).clear();
  home_.file(".nvm/alias/ping", "pong");
  home_.file(".nvm/alias/pong", "ping");
  pin("ping");
  EXPECT_EQ(node(nvm / "v20.11.1"), "unknown: Node ping can't be matched to an installed version");
}

TEST_F(RuntimeStatusTest, PinSourcesWordTheReason) {
  const fs::path nvm = install(".nvm/versions/node", {"v18.19.0", "v20.11.1"});
  // v18.19.0 is judged throughout because 20.11.1 is installed too: not being the newest, it is
  // kept by the pin alone.
  pin("18", Runtime::node, PinSource::default_(home_ / ".nvm/alias/default"));
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: ~/.nvm/alias/default sets it as the default");
  std::get<std::vector<Pin>>(use_.pins).clear();
  pin("18.19", Runtime::node, PinSource::mise(home_ / ".config/mise/config.toml"));
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: a mise config asks for Node 18.19 (~/.config/mise/config.toml)");
  std::get<std::vector<Pin>>(use_.pins).clear();
  // This file lies outside the home, so its path is shown in full, not with a tilde.
  pin("18", Runtime::node, PinSource::mise("/etc/mise/config.toml"));
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: a mise config asks for Node 18 (/etc/mise/config.toml)");
  // A pin for another runtime asks nothing of Node.
  std::get<std::vector<Pin>>(use_.pins).clear();
  pin("18", Runtime::python);
  EXPECT_TRUE(node(nvm / "v18.19.0").starts_with("free"));
}

TEST_F(RuntimeStatusTest, PythonFlavoursAndNames) {
  const fs::path py =
      install(".pyenv/versions", {"3.10.13", "3.12.1", "pypy3.10-7.3.12", "pypy3.9-7.3.11", "miniconda3-latest"});
  EXPECT_TRUE(python(py / "3.10.13").starts_with("free"));
  // The pin reads as flavour pypy with numbers 3 and 10. It therefore passes over 3.10.13, whose
  // numbers fit but whose flavour is cpython, and over pypy3.9.
  pin("pypy3.10", Runtime::python, PinSource::project(".python-version"));
  EXPECT_TRUE(python(py / "3.10.13").starts_with("free")) << "a pypy pin selects only pypy installs";
  EXPECT_EQ(python(py / "pypy3.10-7.3.12"),
            "in use: a project in the scanned folders asks for Python pypy3.10 (.python-version)");
  EXPECT_TRUE(python(py / "pypy3.9-7.3.11").starts_with("free"));

  // A System pin selects none of the installs here and doesn't stop the search: the 3.10 pin
  // behind it still decides.
  pin("System", Runtime::python, PinSource::project(".python-version"));
  pin("miniconda3-latest", Runtime::python, PinSource::project(".python-version"));
  pin("3.10", Runtime::python, PinSource::project(".python-version"));
  EXPECT_EQ(python(py / "3.10.13"), "in use: a project in the scanned folders asks for Python 3.10 (.python-version)");
  EXPECT_EQ(python(py / "miniconda3-latest"), "in use: Quorvel doesn't know this kind of Python install");
  EXPECT_EQ(python(py / "3.12.1"), "in use: the newest Python installed with pyenv");
}

TEST_F(RuntimeStatusTest, FreePythonNamesItsPipPackages) {
  const fs::path py = install(".pyenv/versions", {"3.11.7", "3.12.1"});
  home_.dir(".pyenv/versions/3.11.7/lib/python3.11/site-packages/requests-2.31.0.dist-info");
  home_.dir(".pyenv/versions/3.11.7/lib/python3.11/site-packages/pip-23.2.dist-info");
  age(py / "3.11.7", 60);
  EXPECT_EQ(python(py / "3.11.7"),
            "free | no project in the scanned folders asks for Python 3.11.7; projects elsewhere may"
            " | packages installed into it with pip go too: requests"
            " | virtual environments outside the scanned folders that use it stop working");
}

TEST_F(RuntimeStatusTest, RubyAndOtherRuntimesNotes) {
  const fs::path rb = install(".rbenv/versions", {"3.1.4", "3.2.2"});
  // The gem note appears though no gem was put in the folder: it belongs to the runtime, not to
  // what is found there.
  EXPECT_EQ(status(Runtime::ruby, VersionManager::rbenv, rb / "3.1.4"),
            "free | no project in the scanned folders asks for Ruby 3.1.4; projects elsewhere may"
            " | gems installed into it go too; `bundle install` gets a project's gems back");
  const fs::path pn = install(".cache/node/corepack/pnpm", {"8.15.0", "9.1.0"});
  EXPECT_EQ(status(Runtime::pnpm, VersionManager::corepack, pn / "8.15.0"),
            "free | no project in the scanned folders asks for pnpm 8.15.0; projects elsewhere may");
  EXPECT_EQ(status(Runtime::pnpm, VersionManager::corepack, pn / "9.1.0"), "in use: the newest pnpm installed with Corepack");
}

TEST_F(RuntimeStatusTest, VirtualEnvironmentKeepsItsPythonOnly) {
  const fs::path py = install(".pyenv/versions", {"3.10.13", "3.12.1"});
  const fs::path venv = home_.dir("work/app/.venv");
  // The home goes through a link, as pyenv's shims make it.
  home_.root().symlink("shim", py / "3.10.13");
  // An environment whose Python is gone comes first, to show that it is passed over and the search
  // goes on.
  std::get<std::vector<Venv>>(use_.venvs).push_back(Venv{home_ / "gone/.venv", "/nonexistent/bin"});
  // shim is a link to 3.10.13, so shim/bin matches only after links are resolved; comparing the
  // paths as text would miss it.
  std::get<std::vector<Venv>>(use_.venvs).push_back(Venv{venv, home_.root() / "shim/bin"});
  EXPECT_EQ(python(py / "3.10.13"), "in use: a virtual environment uses it: " + venv.string());

  // The same folder judged as Node knows nothing of Python's environments.
  const fs::path nvm = install(".nvm/versions/node", {"v18.19.0", "v20.11.1"});
  std::get<std::vector<Venv>>(use_.venvs).push_back(Venv{venv, nvm / "v18.19.0/bin"});
  EXPECT_TRUE(node(nvm / "v18.19.0").starts_with("free"));

  use_.venvs = std::string("/Users/me/x/pyvenv.cfg: Permission denied (os error 13)");
  EXPECT_EQ(python(py / "3.10.13"),
            "unknown: a version file can't be read (/Users/me/x/pyvenv.cfg: Permission denied (os error 13))");
}

TEST_F(RuntimeStatusTest, LinksIntoTheFolderKeepIt) {
  // uv: a program in ~/.local/bin links into the install.
  const fs::path uv = install(".local/share/uv/python",
                              {"cpython-3.12.1-macos-aarch64-none", "cpython-3.13.0-macos-aarch64-none"});
  const fs::path old = uv / "cpython-3.12.1-macos-aarch64-none";
  home_.root().symlink(home_ / ".local/bin/python3.12", old / "bin/tool");
  // Its target doesn't exist. By name it comes before python3.12, but the expected reason names
  // the working link.
  home_.root().symlink(home_ / ".local/bin/dangling", old / "missing");
  EXPECT_EQ(python(old, VersionManager::uv), "in use: ~/.local/bin/python3.12 points to it");

  // fnm: an alias links to the version folder.
  const fs::path fnm = install(".local/share/fnm/node-versions", {"v18.19.0", "v20.11.1"});
  home_.root().symlink(home_ / ".local/share/fnm/aliases/default", fnm / "v18.19.0/bin");
  EXPECT_EQ(status(Runtime::node, VersionManager::fnm, fnm / "v18.19.0"),
            "in use: ~/.local/share/fnm/aliases/default points to it");

  // FVM: ~/fvm/default; and a link beside the versions, which every manager's parent has.
  const fs::path fvm = install("fvm/versions", {"3.16.0", "3.19.0", "3.22.0"});
  // Three versions are installed so that neither linked one is the newest; 3.22.0 takes that rule,
  // and the links alone keep the others.
  home_.root().symlink(home_ / "fvm/default", fvm / "3.16.0");
  home_.root().symlink(fvm / "stable", fvm / "3.19.0");
  EXPECT_EQ(status(Runtime::flutter, VersionManager::fvm, fvm / "3.16.0"), "in use: ~/fvm/default points to it");
  EXPECT_EQ(status(Runtime::flutter, VersionManager::fvm, fvm / "3.19.0"), "in use: ~/fvm/versions/stable points to it");
  // Links of a manager elsewhere count only for that manager: nvm has no ~/.local/bin.
  const fs::path nvm = install(".nvm/versions/node", {"v18.19.0", "v20.11.1"});
  home_.root().symlink(home_ / ".local/bin/node18", nvm / "v18.19.0/bin/tool");
  EXPECT_TRUE(node(nvm / "v18.19.0").starts_with("free"));
}

TEST_F(RuntimeStatusTest, UnknownInstallsAndUnreadableNames) {
  // weird has no version number in its name. It is reported as in use, so an install that can't be
  // classed isn't offered as free.
  const fs::path nvm = install(".nvm/versions/node", {"v20.11.1", "weird"});
  EXPECT_EQ(node(nvm / "weird"), "in use: Quorvel doesn't know this kind of Node install");
  // The added byte makes the name invalid UTF-8; no such folder is created, so the answer can't
  // depend on its content.
  EXPECT_EQ(node(nvm / "v20.11.1\xff"), "unknown: its name can't be read");
  EXPECT_EQ(node("/"), "unknown: its name can't be read");
}

TEST_F(RuntimeStatusTest, CollectionProblemLeavesItUndecided) {
  // One version alone would normally be kept as the newest; the unreadable pin file comes before
  // that rule.
  const fs::path nvm = install(".nvm/versions/node", {"v20.11.1"});
  use_.pins = std::string("/w/app/.nvmrc: Permission denied (os error 13)");
  EXPECT_EQ(node(nvm / "v20.11.1"),
            "unknown: a version file can't be read (/w/app/.nvmrc: Permission denied (os error 13))");
}

// The only installed version was offered as free when its parent folder could be passed through
// but not listed: with no siblings seen, it was not the newest. Unseen siblings leave it unknown.
TEST_F(RuntimeStatusTest, VersionWhoseSiblingsCantBeListedIsUnknown) {
  struct Case {
    Runtime runtime;
    VersionManager manager;
    const char* root;
    const char* name;
  };
  const std::vector<Case> cases = {
      {Runtime::node, VersionManager::nvm, ".nvm/versions/node", "v20.11.1"},
      {Runtime::python, VersionManager::pyenv, ".pyenv/versions", "3.12.1"},
      {Runtime::ruby, VersionManager::rbenv, ".rbenv/versions", "3.3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    // 400 days rules out recent use, so the newest rule is the only thing that holds the single
    // version.
    const fs::path parent = install(c.root, {c.name}, 400);
    const std::string listed = status(c.runtime, c.manager, parent / c.name);
    EXPECT_TRUE(listed.starts_with("in use: the newest ")) << listed;
    ::chmod(parent.c_str(), 0311);
    // Mode 0311 gives the owner write and search permission but no read: paths below the parent
    // can be reached, while listing it fails. Root usually ignores mode bits, hence the wrapper,
    // and the mode is put back before the check so that the folder can be listed again.
    const std::string got =
        testkit::run_without_dac_override([&] { return status(c.runtime, c.manager, parent / c.name); });
    ::chmod(parent.c_str(), 0755);
    EXPECT_EQ(got, "unknown: the other installed versions can't be listed (I/O error at " + parent.string() +
                       ": Permission denied (os error 13))");
  }
}

TEST_F(RuntimeStatusTest, RecentUseWindowAndTheSingleVersion) {
  const fs::path nvm = install(".nvm/versions/node", {"v20.11.1"}, 400);
  EXPECT_EQ(node(nvm / "v20.11.1"), "in use: the newest Node installed with nvm") << "a single version is never free";

  // Now 18.19.0 is not the newest, so only its age decides. 29 days falls inside the window and
  // exactly 30 falls outside.
  install(".nvm/versions/node", {"v18.19.0"}, 29);
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: it was used in the last 30 days");
  age(nvm / "v18.19.0", 30);
  EXPECT_TRUE(node(nvm / "v18.19.0").starts_with("free"));
  // An access three levels down counts; four levels down is past the depth for Node.
  const std::int64_t recent = kNowS - kDay;
  // Access is recent while modification is 60 days old, so the access time by itself is enough.
  testkit::set_times(nvm / "v18.19.0/bin/tool", recent, kNowS - 60 * kDay);
  EXPECT_EQ(node(nvm / "v18.19.0"), "in use: it was used in the last 30 days");
  age(nvm / "v18.19.0", 30);
  home_.file(".nvm/versions/node/v18.19.0/a/b/c/deep", "x");
  // The new file gave its folders current times; ageing the tree again leaves only the file set
  // next as recent.
  age(nvm / "v18.19.0", 30);
  testkit::set_times(nvm / "v18.19.0/a/b/c/deep", recent, recent);
  EXPECT_TRUE(node(nvm / "v18.19.0").starts_with("free"));
  // pnpm, Yarn and npm look one level deeper.
  const fs::path pn = install(".local/share/pnpm/.tools/pnpm", {"8.15.0", "9.1.0"});
  home_.file(".local/share/pnpm/.tools/pnpm/8.15.0/a/b/c/deep", "x");
  age(pn / "8.15.0", 60);
  // The same layout that left Node free keeps pnpm: a/b/c/deep is the fourth level below the
  // version folder.
  testkit::set_times(pn / "8.15.0/a/b/c/deep", recent, recent);
  EXPECT_EQ(status(Runtime::pnpm, VersionManager::pnpm, pn / "8.15.0"), "in use: it was used in the last 30 days");
}

}  // namespace
}  // namespace quorvel::devices::runtimes

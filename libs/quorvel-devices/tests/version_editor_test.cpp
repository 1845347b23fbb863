/*
 * Pins down how leftover folders of VS Code, Claude Code and the Cowork VM are judged: free, in
 * use, or unknown when the evidence can't be read. Tests build files in a temporary home, date
 * them against the fixed clock kNowS, call a rule and compare the one-line text from describe().
 * EditorRulesTest owns that home and the VersionUse handed to the rules; the plug-in and Cowork
 * fixtures build on it. Where a rule looks for live processes, Running starts a real one. Files
 * must be written before they are dated, since a write brings the real clock's time back in.
 */
#include "quorvel/devices/version_editor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/path.h"
#include "quorvel/core/time.h"
#include "testkit.h"

extern char** environ;

namespace quorvel::devices::versions {
namespace version_editor_test {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::TempHome;

constexpr std::int64_t kHour = 3'600;
constexpr std::int64_t kDay = 86'400;
// The evidence time in seconds; the fixture hands it over as 1'760'000'000'000 ms. Ages are
// counted back from here and not from the real clock, so the test can sit just inside or outside a
// limit such as 30 days.
constexpr std::int64_t kNowS = 1'760'000'000;

// Notes are joined with " | ", so a bare "free" in an expectation also proves that there are no
// notes. Once Free and InUse are ruled out the value must be Unknown; std::get would throw on a
// further alternative.
std::string describe(const VersionStatus& s) {
  if (const auto* f = std::get_if<VersionStatus::Free>(&s.value)) {
    std::string out = "free";
    for (const std::string& n : f->notes) out += " | " + n;
    return out;
  }
  if (const auto* u = std::get_if<VersionStatus::InUse>(&s.value)) return "in use: " + u->text;
  return "unknown: " + std::get<VersionStatus::Unknown>(s.value).text;
}

// Every entry of the tree, and the tree itself, changed `seconds` before the evidence time.
void age(const fs::path& tree, std::int64_t seconds) {
  // For 40 days: 1'760'000'000 - 3'456'000 = 1'756'544'000.
  const std::int64_t t = kNowS - seconds;
  // symlink_status doesn't follow links, so a tree that is itself a link is not walked, and a
  // single file such as rootfs.img goes straight to the last line.
  if (fs::is_directory(fs::symlink_status(tree)))
    for (const auto& e : fs::recursive_directory_iterator(tree)) testkit::set_times(e.path(), t, t);
  // The top folder is dated after the walk, because listing a folder can renew its access time.
  testkit::set_times(tree, t, t);
}

// A real process of the stand-in program at `program` with these arguments, sleeping until it is
// killed and reaped when the object goes away.
class Running {
 public:
  Running(const fs::path& program, std::vector<std::string> args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // posix_spawn wants mutable char pointers ending in a null. They are taken only once argv is
    // complete, because growing that vector could move the strings they point into.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // The child sees just these two variables and nothing of the test's own environment.
    std::vector<std::string> env{"STANDIN_SLEEP_MS=60000", "STANDIN_STDOUT="};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number instead of throwing. With pid_ at -1 the wait below is
    // skipped and stop() has nothing to do.
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, raw.data(), envp.data()) != 0) pid_ = -1;
    // Wait until the exec shows: the process's program is the copy, not this test.
    const fs::path exe = "/proc/" + std::to_string(pid_) + "/exe";
    // At most 500 rounds of 10 ms, about five seconds; after that the test goes on without the
    // confirmation.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      std::error_code ec;
      // /proc shows the resolved path, so the program's path must hold no symbolic links to match.
      // A link that can't be read yet gives an empty path and another round, not an exception.
      if (fs::read_symlink(exe, ec) == program) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Running() { stop(); }
  void stop() {
    // Guards the signal below: kill with -1 would reach every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // waitpid has released the id, so the system may hand it to another process. Forgetting it
    // makes a second call, such as the destructor's after an explicit stop(), do nothing.
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------------------------
// file:// URIs and `.in_use` folders.

TEST(FileUriPath, Table) {
  // An empty path means that the URI is refused as a whole. Compare two rows: in "a%4" too few
  // characters follow the "%" for an escape, so it stays as text; in "a%%41" the first "%" is
  // followed by "%4", which isn't hexadecimal, so nothing comes back.
  struct Row {
    std::string uri;
    std::optional<std::string> path;
  } rows[] = {
      {"file:///Users/me/My%20App", "/Users/me/My App"},
      {"file:///caf%C3%A9/%41%42", "/café/AB"},
      {"file:///a%2fb", "/a/b"},
      {"file:///a%", "/a%"},        // a "%" among the last two characters stays
      {"file:///a%4", "/a%4"},
      {"file:///a%41", "/aA"},
      {"file:///a%zz/b", std::nullopt},  // not hexadecimal
      {"file:///a%4g", std::nullopt},
      {"file:///a%%41", std::nullopt},
      {"file:///bad%ff", std::nullopt},  // not UTF-8
      {"file:///a%00b", std::nullopt},   // a NUL would cut the path short
      {"file://host/share", std::nullopt},
      {"vscode-remote://ssh-remote%2Bbox/home/me", std::nullopt},
      {"FILE:///x", std::nullopt},
      {"file://", std::nullopt},
      {"/Users/me", std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<fs::path> got = file_uri_path(row.uri);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, row.path) << row.uri;
  }
}

TEST(RunningUsers, OnlyLiveProcessIdsCount) {
  TempDir dir;
  // A folder that doesn't exist means no users; it is not an error. The plain file at the end of
  // the test is one.
  EXPECT_EQ(running_users(dir / "missing").value(), false);
  // None of these may pass for a process id. Squeezed into a 32-bit pid_t, 4294967295 would become
  // -1 and 2147483648 would turn negative, and to kill() both 0 and -1 stand for groups of
  // processes, which would look alive.
  for (const char* name : {"0", "4294967295", "2147483648", "99999999999", "-1", "abc", "12a", "pid"})
    dir.file(fs::path("users") / name);
  EXPECT_EQ(running_users(dir / "users").value(), false);

  // A child that ended and was reaped no longer counts; a live one does.
  pid_t reaped = ::fork();
  // _exit leaves at once, so the forked copy runs none of the test program's exit handlers and
  // flushes none of its buffered output a second time.
  if (reaped == 0) ::_exit(0);
  ::waitpid(reaped, nullptr, 0);
  dir.file(fs::path("users") / std::to_string(reaped));
  EXPECT_EQ(running_users(dir / "users").value(), false);
  Running live(testkit::standin_program(), {});
  // A folder this time, not a file: the entry's name is what counts, whatever its type.
  dir.dir(fs::path("users") / std::to_string(live.pid()));
  EXPECT_EQ(running_users(dir / "users").value(), true);
  // Twelve zeros in front make the name longer than 99999999999 above, yet it counts. The value
  // has to be in range, not the length of the text.
  dir.file(fs::path("padded") / ("000000000000" + std::to_string(live.pid())));
  EXPECT_EQ(running_users(dir / "padded").value(), true);

  const fs::path file = dir.file("plain");
  Result<bool, core::Error> failed = running_users(file);
  // An assertion, because error() on the next line has a meaning only when the call failed.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_error(), ENOTDIR);
}

// ---------------------------------------------------------------------------------------------
// Workspace state and obsolete extensions.

class EditorRulesTest : public ::testing::Test {
 protected:
  EditorRulesTest() {
    use_.home = home_.home();
    use_.now_ms = kNowS * 1000;
  }

  // A workspace-state folder holding `json` (none: no workspace.json), changed `days` ago.
  fs::path storage(std::optional<std::string> json, std::int64_t days = 40) {
    // The counter gives each call its own folder, so one test can hold several states side by
    // side. The default age of 40 days lies beyond the 30-day limit, which leaves the owner to
    // decide.
    const fs::path folder = home_.dir("Library/Application Support/Code/User/workspaceStorage/" + std::to_string(++n_));
    if (json) testkit::write_file(folder / "workspace.json", *json);
    age(folder, days * kDay);
    return folder;
  }
  std::string workspace(const fs::path& folder) const { return describe(workspace_storage_status(use_, folder)); }
  // The path goes in as it is, without percent-encoding or JSON escaping; the test of an encoded
  // path writes its own JSON.
  static std::string owner(const fs::path& p) { return R"({"folder": "file://)" + p.string() + R"("})"; }

  TempHome home_;
  VersionUse use_;
  int n_ = 0;
};

TEST_F(EditorRulesTest, WorkspaceStateFollowsItsFolder) {
  const fs::path gone = home_.root() / "Users/me/gone";
  EXPECT_EQ(workspace(storage(owner(gone))), "free | the folder it belongs to is gone: " + gone.string() +
                                                  "; if it moved, VS Code starts over with its state there");
  // The same missing owner, but 10 days is inside the limit, and a recent change outweighs a
  // missing folder.
  EXPECT_EQ(workspace(storage(owner(gone), 10)), "in use: it was changed in the last 30 days");

  const fs::path present = home_.dir("src/My App");
  // The folder on disk has a space where the URI has %20. The expected text shows the decoded
  // path, so the lookup must have used that one.
  const std::string encoded = "file://" + (home_ / "src/My%20App").string();
  EXPECT_EQ(workspace(storage(R"({"folder": ")" + encoded + R"("})")), "in use: its folder is still there: " + present.string());
  // A multi-root workspace names its .code-workspace file instead.
  const fs::path file = home_.file("src/app.code-workspace", "{}");
  EXPECT_EQ(workspace(storage(R"({"workspace": "file://)" + file.string() + R"("})")),
            "in use: its folder is still there: " + file.string());
  // Below a plain file nothing can exist: that is gone too.
  EXPECT_TRUE(workspace(storage(owner(file / "sub"))).starts_with("free"));
}

TEST_F(EditorRulesTest, WorkspaceStateThatNamesNoLocalFolder) {
  // A missing file, a missing key and a value of the wrong type are read as "names no folder" and
  // keep the state. Only a workspace.json that can't be read or parsed makes it unknown.
  const std::string none = "in use: it doesn't say which folder it belongs to";
  EXPECT_EQ(workspace(storage(std::nullopt)), none);
  EXPECT_EQ(workspace(storage(R"({"configuration": 1})")), none);
  EXPECT_EQ(workspace(storage(R"({"folder": 7})")), none);
  EXPECT_EQ(workspace(storage(R"({"folder": "vscode-remote://ssh-remote%2Bbox/home/me/app"})")),
            "in use: it belongs to a remote or virtual folder");
  // A file URI that file_uri_path refuses gets the same answer as a remote one, so a malformed
  // path is never taken for a deleted folder.
  EXPECT_EQ(workspace(storage(R"({"folder": "file:///a%zz"})")), "in use: it belongs to a remote or virtual folder");

  const fs::path broken = storage("{\"folder\": ");
  EXPECT_EQ(workspace(broken), "unknown: " + (broken / "workspace.json").string() + " can't be read");
  const fs::path fifo = storage(std::nullopt);
  // Opening a FIFO for reading blocks until a writer comes, so the file's type has to be checked
  // before it is read.
  ASSERT_EQ(::mkfifo((fifo / "workspace.json").c_str(), 0644), 0);
  EXPECT_EQ(workspace(fifo), "unknown: " + (fifo / "workspace.json").string() + ": not a regular file");
  const fs::path zero = storage(std::nullopt);
  // Here the link's target counts: /dev/zero never ends, and reading it to the end would not
  // return.
  fs::create_symlink("/dev/zero", zero / "workspace.json");
  EXPECT_EQ(workspace(zero), "unknown: " + (zero / "workspace.json").string() + ": not a regular file");
}

// The fault: an owner that can't be looked at was taken for gone, and its state freed.
TEST_F(EditorRulesTest, OwnerBehindAnUnreadableParentIsNotGone) {
  const fs::path locked = home_.dir("locked");
  const fs::path project = home_.dir("locked/project");
  const fs::path folder = storage(owner(project));
  // Without search permission on the parent, looking up the project fails with "Permission denied"
  // and not with "No such file", though the project exists.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // A process holding CAP_DAC_OVERRIDE, as root usually does, ignores mode bits and would see the
  // project. The result is kept in a string so that the mode can be restored before anything is
  // compared.
  const std::string got = testkit::run_without_dac_override([&] { return workspace(folder); });
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(got, "unknown: " + project.string() + ": Permission denied (os error 13)");
}

TEST_F(EditorRulesTest, ObsoleteExtensions) {
  const fs::path extensions = home_.dir(".vscode/extensions");
  const fs::path old = home_.dir(".vscode/extensions/ms-python.python-2023.1.0");
  const std::string in_use = "in use: VS Code still uses it";
  EXPECT_EQ(describe(editor_extension_status(old)), in_use);  // no .obsolete

  // Only the JSON value true under this exact folder name frees the extension. The text "true",
  // another version's name or a list of names leaves it in use, while text that isn't JSON makes
  // the answer unknown.
  struct Row {
    std::string obsolete;
    std::string want;
  } rows[] = {
      {R"({"ms-python.python-2023.1.0": true})", "free"},
      {R"({"ms-python.python-2023.1.0": false})", in_use},
      {R"({"ms-python.python-2023.1.0": "true"})", in_use},
      {R"({"ms-python.python-2024.1.0": true})", in_use},
      {R"(["ms-python.python-2023.1.0"])", in_use},
      {"not json", "unknown: " + (extensions / ".obsolete").string() + " can't be read"},
  };
  for (const Row& row : rows) {
    testkit::write_file(extensions / ".obsolete", row.obsolete);
    EXPECT_EQ(describe(editor_extension_status(old)), row.want) << row.obsolete;
    // With a slash at the end, fs::path::filename() is empty, so the name must be found without
    // it.
    EXPECT_EQ(describe(editor_extension_status(old.string() + "/")), row.want) << row.obsolete;
  }
  // The root has no folder name to look up, and that must end in the cautious answer.
  EXPECT_EQ(describe(editor_extension_status("/")), in_use);
}

// ---------------------------------------------------------------------------------------------
// Claude Code plug-in versions and the agents' temporary folders.

class PluginRulesTest : public EditorRulesTest {
 protected:
  // The version folder lies four levels below the folder with installed_plugins.json: review,
  // official, cache, plugins.
  PluginRulesTest() {
    plugins_ = home_.dir(".claude/plugins");
    version_ = home_.dir(".claude/plugins/cache/official/review/1.2.0");
    home_.file(".claude/plugins/cache/official/review/1.2.0/plugin.json", "{}");
  }
  void installed(const std::string& json) { testkit::write_file(plugins_ / "installed_plugins.json", json); }
  // Dates the version folder anew on each call, so marks and files written just before don't count
  // as recent changes. The default of 30 days is well past the 7-day limit.
  std::string status(std::int64_t days = 30) {
    age(version_, days * kDay);
    return describe(plugin_version_status(use_, version_));
  }
  static std::string entry(const fs::path& p) {
    // The path sits in an object inside a list entry, so a search that reads only the top level of
    // a plug-in's record would miss it.
    return R"({"version": 2, "plugins": {"review@official": [{"scope": "user", "meta": {"installPath": ")" +
           p.string() + R"("}}]}})";
  }

  fs::path plugins_;
  fs::path version_;
};

TEST_F(PluginRulesTest, InstalledVersionsStay) {
  const std::string kept = "in use: Claude Code has it installed";
  installed(entry(version_));
  EXPECT_EQ(status(), kept);
  installed(entry(version_.string() + "/"));
  EXPECT_EQ(status(), kept);
  // Written through a link to the cache.
  home_.root().symlink(home_ / "cache-link", plugins_ / "cache");
  // As text this differs from the version folder's path; the two agree only once the link is
  // resolved.
  installed(entry(home_ / "cache-link/official/review/1.2.0"));
  EXPECT_EQ(status(), kept);
  // Another version of the same plug-in is installed: this one goes.
  installed(entry(home_ / ".claude/plugins/cache/official/review/1.3.0"));
  // 1.3.0 was never created on disk. What the list says is enough.
  EXPECT_EQ(status(), "free");
}

TEST_F(PluginRulesTest, DownloadsMissingListsAndShortPaths) {
  const fs::path temp = home_.dir(".claude/plugins/cache/temp_git_ab12/review/1.0.0");
  // The list doesn't exist at this point, yet the answer is not "unknown": an unfinished download
  // is recognised from its path before the list is needed.
  EXPECT_EQ(describe(plugin_version_status(use_, temp)), "in use: part of an unfinished download");
  EXPECT_EQ(describe(plugin_version_status(use_, temp.string() + "/")), "in use: part of an unfinished download");
  EXPECT_EQ(describe(plugin_version_status(use_, "/a/b/c")), "in use: not a plugin version");

  const fs::path list = plugins_ / "installed_plugins.json";
  // Without the list nobody can tell what is installed, so its absence must not read as "nothing
  // installed".
  EXPECT_EQ(status(), "unknown: " + list.string() + ": No such file or directory (os error 2)");
  installed("{\"plugins\": [");
  EXPECT_EQ(status(), "unknown: " + list.string() + " can't be read");
}

TEST_F(PluginRulesTest, RunningSessionsAndRecentChanges) {
  // The list is readable and names another path, so only the marks and the age are left to decide.
  installed(entry(home_ / "elsewhere"));
  const fs::path in_use = version_ / ".in_use";
  for (const char* name : {"0", "4294967295"}) testkit::write_file(in_use / name, "");
  pid_t reaped = ::fork();
  if (reaped == 0) ::_exit(0);
  ::waitpid(reaped, nullptr, 0);
  testkit::write_file(in_use / std::to_string(reaped), "");
  // The dead and impossible ids in .in_use don't hold the folder, and 8 days is past the limit of
  // 7. The next call moves the same tree to 6 days, and that alone keeps it.
  EXPECT_EQ(status(8), "free");
  EXPECT_EQ(status(6), "in use: it changed in the last 7 days");

  {
    Running session(testkit::standin_program(), {});
    testkit::write_file(in_use / std::to_string(session.pid()), "");
    // Still 8 days old, so the live process behind the mark is the only reason.
    EXPECT_EQ(status(8), "in use: a running Claude Code session uses it");
    fs::remove(in_use / std::to_string(session.pid()));
  }

  fs::remove_all(in_use);
  testkit::write_file(in_use, "not a folder");
  // A mark folder that can't be listed leaves open whether a session is running, so the answer is
  // unknown and not free.
  EXPECT_EQ(status(8), "unknown: " + in_use.string() + ": Not a directory (os error 20)");
}

TEST_F(EditorRulesTest, TemporaryFoldersForADay) {
  const fs::path temp = home_.dir(".claude/plugins/cache/temp_git_1/a/b");
  const fs::path root = home_ / ".claude/plugins/cache/temp_git_1";
  // 23 and 25 hours lie on either side of the one-day limit.
  age(root, 23 * kHour);
  EXPECT_EQ(describe(agent_temp_folder_status(use_, root)), "in use: it changed in the last day; the tool may still be using it");
  age(root, 25 * kHour);
  EXPECT_EQ(describe(agent_temp_folder_status(use_, root)), "free");
  // A change three levels down still counts.
  testkit::write_file(temp / "c", "x");
  age(root, 25 * kHour);
  // Only the file's time moves; the folders above it stay 25 hours old. A rule that looked at the
  // top folder alone would call this free.
  testkit::set_times(temp / "c", kNowS - kHour, kNowS - kHour);
  EXPECT_TRUE(describe(agent_temp_folder_status(use_, root)).starts_with("in use"));
  EXPECT_EQ(describe(agent_temp_folder_status(use_, home_ / "missing")), "unknown: when it last changed can't be read");
}

// ---------------------------------------------------------------------------------------------
// The Cowork VM.

class CoworkTest : public EditorRulesTest {
 protected:
  // The system root is shared by the whole process. The old value is saved before the body
  // replaces it, and the destructor puts it back for the tests that follow.
  CoworkTest() : old_root_(core::path::system_root()) {
    core::path::set_system_root(system_.path());
    // Not the app's default profile: a stand-in app started without arguments by a test running
    // beside this one would otherwise count as running with it.
    profile_ = home_.dir("Library/Application Support/Claude-3p");
    bundle_ = home_.dir("Library/Application Support/Claude-3p/vm_bundles/claudevm.bundle");
    home_.file("Library/Application Support/Claude-3p/vm_bundles/claudevm.bundle/rootfs.img", "img");
    app_ = system_ / "Applications/Claude.app/Contents/MacOS/Claude";
    fs::create_directories(app_.parent_path());
    fs::copy_file(testkit::standin_program(), app_);
    fs::permissions(app_, fs::perms::owner_all);
  }
  ~CoworkTest() override { core::path::set_system_root(old_root_); }

  void tasks(std::initializer_list<const char*> entries) {
    for (const char* e : entries) home_.dir(fs::path("Library/Application Support/Claude-3p/local-agent-mode-sessions") / e);
  }
  std::string status(std::int64_t rootfs_days) {
    // Dates only the disk image and leaves the bundle folder's own time alone. Tests that delete
    // the image call agent_vm_status directly.
    age(bundle_ / "rootfs.img", rootfs_days * kDay);
    return describe(agent_vm_status(use_, bundle_));
  }

  TempDir system_;
  fs::path old_root_;
  fs::path profile_, bundle_, app_;
};

TEST_F(CoworkTest, RunningAppWithThisProfile) {
  const std::string running = "in use: Claude is running with this profile; quit it first";
  {
    Running app(app_, {"--user-data-dir=" + profile_.string()});
    // At 90 days and without any tasks nothing but the running process can keep the bundle. Each
    // block ends its process before the next case starts.
    EXPECT_EQ(status(90), running);
  }
  {
    // The option and its value as two arguments, behind another flag, and with a slash at the end
    // of the path.
    Running app(app_, {"--flag", "--user-data-dir", profile_.string() + "/"});
    EXPECT_EQ(status(90), running);
  }
  {
    const fs::path standard = home_.dir(".config/Claude/vm_bundles/claudevm.bundle");
    Running app(app_, {});  // without arguments: the default profile
    EXPECT_EQ(describe(agent_vm_status(use_, standard)), running);
  }
  {
    home_.root().symlink("profile-link", profile_);
    // The argument names the profile through a link, so both paths have to be resolved before they
    // are compared.
    Running app(app_, {"--user-data-dir=" + (home_.root() / "profile-link").string()});
    EXPECT_EQ(status(90), running);
  }
  {
    // The app is running, but with another profile, and that doesn't hold this bundle.
    Running other(app_, {"--user-data-dir=" + home_.dir("Library/Application Support/Claude-2").string()});
    EXPECT_EQ(status(90), "free");
    // The same program under another name is not the app.
    const fs::path renamed = system_ / "bin/NotClaude";
    fs::create_directories(renamed.parent_path());
    fs::copy_file(testkit::standin_program(), renamed);
    Running not_app(renamed, {"--user-data-dir=" + profile_.string()});
    EXPECT_EQ(status(90), "free");
  }
}

TEST_F(CoworkTest, TasksAndTheirAge) {
  // Five of these count: local_a, local_b, local_c at the fifth level, local_dir, and local_inside
  // within it. The sixth level is too deep, "other" lacks the prefix, and the local_file added
  // below is not a folder.
  tasks({"local_a", "x/y/local_b", "a/b/c/d/local_c", "a/b/c/d/e/local_too_deep", "local_dir/local_inside", "other"});
  home_.file("Library/Application Support/Claude-3p/local-agent-mode-sessions/x/local_file", "");
  // Installed in the home folder's Applications.
  home_.dir("Applications/Claude.app");
  EXPECT_EQ(status(10), "in use: this profile's local Cowork tasks used it in the last 30 days");
  EXPECT_EQ(status(45), "free | files its 5 local Cowork tasks were working on go too; their history stays");
  // Without rootfs.img the bundle's own change time decides.
  fs::remove(bundle_ / "rootfs.img");
  // Deleting the image changed the bundle folder's time, so the folder is dated only afterwards.
  age(bundle_, 45 * kDay);
  EXPECT_TRUE(describe(agent_vm_status(use_, bundle_)).starts_with("free"));
  age(bundle_, 2 * kDay);
  EXPECT_TRUE(describe(agent_vm_status(use_, bundle_)).starts_with("in use"));
}

TEST_F(CoworkTest, AppNotInstalledOrNoTasks) {
  tasks({"local_1"});
  // The app in the system root was only a program file; the bundle folder is what counts.
  fs::remove_all(system_ / "Applications");
  // One day old and with a task, yet free: without an installed app a recent use no longer counts.
  // The note also switches to the singular.
  EXPECT_EQ(status(1), "free | files its 1 local Cowork task was working on go too; its history stays");
  fs::create_directories(system_ / "Applications/Claude.app");
  EXPECT_EQ(status(1), "in use: this profile's local Cowork tasks used it in the last 30 days");
  fs::remove_all(profile_ / "local-agent-mode-sessions");
  // The app is installed again, but without tasks a recent image alone doesn't keep the bundle.
  EXPECT_EQ(status(1), "free");
  EXPECT_EQ(describe(agent_vm_status(use_, "/claudevm.bundle")), "in use: not a Cowork VM");
}

TEST_F(CoworkTest, UnreadableSessionsFolder) {
  tasks({"local_1"});
  const fs::path sessions = profile_ / "local-agent-mode-sessions";
  // Mode 0 stops the listing, so the tasks can't be counted. Taking that for "no tasks" would free
  // the bundle; the expected text reports the problem under the profile's path.
  ASSERT_EQ(::chmod(sessions.c_str(), 0), 0);
  const std::string got = testkit::run_without_dac_override([&] { return status(45); });
  ::chmod(sessions.c_str(), 0755);
  EXPECT_EQ(got, "unknown: " + profile_.string() + ": Permission denied (os error 13)");
}

// ---------------------------------------------------------------------------------------------
// The dispatch reaches a rule for every kind.

TEST_F(EditorRulesTest, VersionUseStatusAnswersEveryKind) {
  using Rule = VersionKind::Rule;
  const std::string no_rule = "unknown: Quorvel has no rule for this kind of folder yet";
  const fs::path folder = home_.dir("tools/versions/1.0.0");
  age(folder, 60 * kDay);
  std::vector<VersionKind> kinds;
  // Walks the enum by number, so it relies on values without gaps and on agent_vm being the last.
  // A rule added behind it is covered only if this bound moves too; the same goes for cypress
  // below.
  for (int r = static_cast<int>(Rule::gradle_version); r <= static_cast<int>(Rule::agent_vm); ++r)
    kinds.emplace_back(static_cast<Rule>(r));
  for (int r = 0; r <= static_cast<int>(runtimes::Runtime::cypress); ++r)
    kinds.emplace_back(runtimes::Runtime(static_cast<runtimes::Runtime::Value>(r)));
  for (const VersionKind& kind : kinds)
    EXPECT_NE(describe(use_.status(kind, VersionManager::nvm, folder)), no_rule) << static_cast<int>(kind.rule());

  EXPECT_EQ(describe(use_.status(runtimes::Runtime(runtimes::Runtime::node), VersionManager::nvm, folder)),
            "in use: the newest Node installed with nvm");
  EXPECT_EQ(describe(use_.status(Rule::workspace_storage, VersionManager::nvm, folder)),
            "in use: it doesn't say which folder it belongs to");
  EXPECT_EQ(describe(use_.status(Rule::editor_extension, VersionManager::nvm, folder)), "in use: VS Code still uses it");
  // The list is looked for four levels up, as for a real plug-in: versions, tools, the home
  // folder, Users. That is why the expected path lies outside the home.
  EXPECT_EQ(describe(use_.status(Rule::agent_plugin_version, VersionManager::nvm, folder)),
            "unknown: " + (home_.root() / "Users/installed_plugins.json").string() +
                ": No such file or directory (os error 2)");
  // 60 days is past the one-day limit.
  EXPECT_EQ(describe(use_.status(Rule::agent_temp_folder, VersionManager::nvm, folder)), "free");
  EXPECT_EQ(describe(use_.status(Rule::agent_vm, VersionManager::nvm, folder)), "free");
}

}  // namespace
}  // namespace quorvel::devices::versions

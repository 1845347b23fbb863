// The problem report command over a state in a temporary home, with stand-ins for the file
// manager's bus call, xdg-mime and the mail opener recording their arguments: the file's name
// and what it holds, the folder made when missing, a handler of mailto: links that is a mail
// program and one that is not, programs that fail or are missing, and folders where the report
// can't be written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "quorvel/core/platform_words.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/settings_commands.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/system.h"
#include "quorvel/ops/applog.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace problem_report_test {

namespace fs = std::filesystem;

constexpr char kHandlerCall[] = "xdg-mime query default x-scheme-handler/mailto\n";
constexpr char kMailCall[] =
    "xdg-email mailto:help@example.org?subject=Quorvel%20problem%20report&body=What%20happened%3F%0A%0A%0A"
    "(Attach%20the%20report%20the%20file%20manager%20shows.%20Look%20through%20it%20first%3A%20it%20names%20folders"
    "%20on%20your%20computer.)\n";

TEST(ReportPath, SecondsOfTheClockAfterTheWords) {
  struct Case {
    std::int64_t now_ms;
    const char* name;
  };
  for (const Case& c : {Case{1'000'000'000'000, "Quorvel report 1000000000.txt"},
                        Case{1'700'000'000'999, "Quorvel report 1700000000.txt"},
                        Case{9'999'999'999'999, "Quorvel report 9999999999.txt"}}) {
    EXPECT_EQ(report_path("/data", c.now_ms), fs::path("/data/Reports") / c.name);
  }
}

class ProblemReport : public ::testing::Test {
 protected:
  ProblemReport() {
    StateSeams state_seams;
    state_seams.clock.now_ms = [] { return std::int64_t{1'700'000'000'123}; };
    auto loaded = AppState::load(adapters::Context::for_home(home_.home()), data_, state_seams);
    EXPECT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
    seams_.support_address = "help@example.org";
    seams_.reveal.gdbus = standins_.program("gdbus");
    seams_.xdg_mime = standins_.program("xdg-mime");
    seams_.xdg_email = standins_.program("xdg-email");
    seams_.macos_version = [] { return std::optional<std::string>("14.5"); };
    handler_is("[Desktop Entry]\nName=Mail\nCategories=Network;Email;\n");
  }

  // The entry of the handler xdg-mime names ("mail.desktop"), among the user's entries.
  void handler_is(std::string_view entry) { home_.file(".local/share/applications/mail.desktop", entry); }

  ops::TextResult<ReportMade> report() { return run(app_); }
  ops::TextResult<ReportMade> run(shell::FakeApp& app) {
    auto done = app.runtime().block_on(report_problem(state_, seams_));
    if (!done) return std::move(done).error();
    return std::move(done).value();
  }
  std::string calls() const { return fs::exists(log_) ? testkit::read_file(log_) : std::string(); }
  std::string reveal_call(const fs::path& file) const {
    return "gdbus call --session --dest org.freedesktop.FileManager1 --object-path /org/freedesktop/FileManager1 "
           "--method org.freedesktop.FileManager1.ShowItems ['" +
           file_uri(file) + "'] ''\n";
  }

  testkit::TempHome home_;
  fs::path data_ = home_ / "Library/Application Support/Quorvel";
  fs::path expected_ = data_ / "Reports/Quorvel report 1700000000.txt";
  testkit::StandinFolder standins_{{"gdbus", "xdg-mime", "xdg-email"}};
  testkit::TempDir logs_;
  fs::path log_ = logs_ / "log";
  testkit::ScopedEnv log_env_{"STANDIN_LOG", log_.c_str()};
  // What xdg-mime answers (the others' output is not read).
  testkit::ScopedEnv stdout_env_{"STANDIN_STDOUT", "mail.desktop\n"};
  // None of the machine's own entries.
  testkit::ScopedEnv dirs_env_{"XDG_DATA_DIRS", (logs_ / "no-system-entries").c_str()};
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
  ReportSeams seams_;
};

TEST_F(ProblemReport, SavedShownAndHandedToAMailDraft) {
  ASSERT_TRUE(ops::applog::write_in(home_.home(), "scan", core::Json{{"root", (home_ / "code").string()}},
                                    1'699'999'999'000));
  state_->settings.with([&](Settings& s) { s.roots = {home_ / "code"}; });
  auto saved = report();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, expected_);
  EXPECT_TRUE(saved->shown);
  EXPECT_TRUE(saved->mailed);
  EXPECT_EQ(saved->address, "help@example.org");
  const std::string text = testkit::read_file(expected_);
  for (const char* part : {"Quorvel 0.9.0\n", QUORVEL_SYSTEM_VERSION_LABEL " 14.5\n", "\"roots\": [\n    \"~/code\"\n  ]", "No scan in this session.",
                           "== Recent cleanups (0)", "== Log, last 1 lines\n", "\"root\":\"~/code\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
  }
  EXPECT_EQ(text.find(home_.home().string()), std::string::npos) << "the home folder is masked";
  EXPECT_EQ(calls(), reveal_call(expected_) + kHandlerCall + kMailCall);
}

// The bug: the report named the system "System version 12" (os-release's VERSION_ID alone),
// which says nothing of the distribution. It names the distribution as os-release does, and the
// machine as the user's computer; an unreadable os-release gives "unknown".
TEST_F(ProblemReport, NamesTheDistributionFromOsRelease) {
  const fs::path os_release = logs_ / "os-release";
  testkit::write_file(os_release, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                  "VERSION_ID=\"12\"\nID=debian\n");
  seams_.macos_version = [os_release] { return read_system_name(os_release); };
  auto saved = report();
  ASSERT_TRUE(saved) << saved.error();
  std::string text = testkit::read_file(expected_);
  EXPECT_NE(text.find("it names folders on your computer.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("== System\nQuorvel 0.9.0\nSystem Debian GNU/Linux 12 (bookworm)\nArchitecture "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("macOS"), std::string::npos) << text;
  EXPECT_EQ(text.find("your Mac"), std::string::npos) << text;

  fs::remove(os_release);
  saved = report();
  ASSERT_TRUE(saved) << saved.error();
  text = testkit::read_file(expected_);
  EXPECT_NE(text.find("\nSystem unknown\n"), std::string::npos) << text;
}

// The bug: the draft went to `xdg-open mailto:`, which with no mail program opened a web browser
// (and made its profile in the home); and the interface said the file manager showed a report
// that nothing showed. Only a mail program gets the draft, and the reply says what happened.
TEST_F(ProblemReport, OnlyAMailProgramGetsTheDraft) {
  struct Case {
    const char* what;
    std::string entry;  // the handler's desktop entry; empty: none there
    const char* answer;  // what xdg-mime names
    bool mailed;
  };
  const Case cases[] = {
      {"a mail program", "[Desktop Entry]\nCategories=Network;Email;\n", "mail.desktop\n", true},
      {"a web browser", "[Desktop Entry]\nName=Web\nCategories=Network;WebBrowser;\n", "mail.desktop\n", false},
      {"Email only in another group", "[Desktop Entry]\nCategories=Network;\n[Desktop Action x]\nCategories=Email;\n",
       "mail.desktop\n", false},
      {"no entry by that name", "", "mail.desktop\n", false},
      {"no handler", "[Desktop Entry]\nCategories=Email;\n", "", false},
      {"a path, not a name", "[Desktop Entry]\nCategories=Email;\n", "../../.local/share/applications/mail.desktop\n",
       false},
  };
  for (const Case& c : cases) {
    fs::remove(home_ / ".local/share/applications/mail.desktop");
    if (!c.entry.empty()) handler_is(c.entry);
    testkit::ScopedEnv answer("STANDIN_STDOUT", c.answer);
    fs::remove(log_);
    auto saved = report();
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(saved->mailed, c.mailed) << c.what;
    EXPECT_EQ(calls(), reveal_call(expected_) + kHandlerCall + (c.mailed ? kMailCall : "")) << c.what;
  }
}

TEST_F(ProblemReport, AFileManagerThatDoesNotAnswerShowedNothing) {
  testkit::ScopedEnv exit_env("STANDIN_EXIT", "1");
  testkit::ScopedEnv err_env("STANDIN_STDERR", "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown\n");
  auto saved = report();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->shown);
  // xdg-mime failed too: no mail program is known.
  EXPECT_FALSE(saved->mailed);
  EXPECT_TRUE(fs::is_regular_file(expected_));
}

TEST_F(ProblemReport, TheCommandRepliesThePathAndAMissingDataFolderIsMade) {
  fs::remove_all(data_);
  dispatch::Dispatcher dispatcher(app_);
  SettingsSeams seams;
  seams.report = seams_;
  bind_settings_commands(dispatcher, seams);
  std::mutex mutex;  // the reply comes on a run-time worker
  std::optional<dispatch::Reply> got;
  ASSERT_TRUE(dispatcher.dispatch("report_problem", "{}", "main",
                                  dispatch::Resolver([&](dispatch::Reply r) {
                                    std::lock_guard lock(mutex);
      got.emplace(std::move(r));
                                    app_.post([] {});  // wakes the loop below
                                  })));
  ASSERT_TRUE(app_.run_until([&] {
    std::lock_guard lock(mutex);
    return got.has_value();
  }));
  ASSERT_TRUE(got->ok()) << got->text();
  EXPECT_EQ(got->text(), R"({"path":)" + core::json_quote(expected_.string()) +
                             R"(,"shown":true,"mailed":true,"address":"help@example.org"})");
  EXPECT_TRUE(fs::is_regular_file(expected_));
}

TEST_F(ProblemReport, ProgramsThatFailOrAreMissingChangeNothing) {
  seams_.reveal.gdbus = home_ / "nowhere/gdbus";
  seams_.xdg_mime = home_ / "nowhere/xdg-mime";
  seams_.xdg_email = home_ / "nowhere/xdg-email";
  auto saved = report();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->shown);
  EXPECT_FALSE(saved->mailed);
  EXPECT_TRUE(fs::is_regular_file(expected_));

  // A mail opener that fails did not take the draft.
  seams_.reveal.gdbus = standins_.program("gdbus");
  seams_.xdg_mime = standins_.program("xdg-mime");
  seams_.xdg_email = standins_.program("xdg-email");
  fs::remove(expected_);
  const fs::path rules = logs_ / "rules";
  testkit::write_file(rules, "xdg-email\t*\t3\t\tno way\n");
  {
    testkit::ScopedEnv rules_env("STANDIN_RULES", rules.c_str());
    saved = report();
  }
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->shown);
  EXPECT_FALSE(saved->mailed);
}

TEST_F(ProblemReport, WhereTheReportCantBeWrittenTheSystemSaysWhy) {
  // A folder where the file would go, then a file where the folder would go.
  fs::create_directories(expected_);
  auto blocked = report();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  fs::remove_all(data_ / "Reports");
  testkit::write_file(data_ / "Reports", "");
  blocked = report();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  EXPECT_EQ(calls(), "") << "nothing is shown or opened";

  // A FIFO nobody reads is not waited on, and a link planted at the name is not followed.
  fs::remove(data_ / "Reports");
  fs::create_directory(data_ / "Reports");
  ASSERT_EQ(::mkfifo(expected_.c_str(), 0600), 0);
  blocked = report();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "No such device or address (os error 6)");
  fs::remove(expected_);
  const fs::path victim = home_.file("victim", "keep");
  fs::create_symlink(victim, expected_);
  blocked = report();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(testkit::read_file(victim), "keep");
  EXPECT_EQ(calls(), "");

  // A folder the user can't write in.
  fs::remove_all(data_ / "Reports");
  fs::create_directory(data_ / "Reports");
  ::chmod((data_ / "Reports").c_str(), 0555);
  const std::string got = testkit::run_without_dac_override([&] {
    // The run-time's threads stay with the parent: the child runs the command on its own.
    shell::FakeApp app(shell::test_config());
    auto saved = run(app);
    return saved ? std::string("written") : saved.error();
  });
  EXPECT_EQ(got, "Permission denied (os error 13)");
  EXPECT_EQ(calls(), "");
}

}  // namespace problem_report_test
}  // namespace quorvel::desktop::commands

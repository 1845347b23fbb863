// The settings and policy commands over a state in a temporary data folder, with a recording
// background hook: what a save refuses (and that a refusal or a failed write changes nothing),
// what it stores, when the hook runs; the reset with no file, a readable and an unreadable
// one; the policy with values forced through a temporary system root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel/core/path.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/settings_commands.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "fixture_command.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace settings_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000'123;

// One call of the background hook: what it was given, and the settings it found held when it
// asked for them from another thread (none when "settings lock" was still taken).
struct Applied {
  Background background;
  bool has_rules = false;
  std::optional<Settings> held;
};

Rule a_rule(std::string id) {
  Rule rule;
  rule.id = std::move(id);
  rule.name = "Old builds";
  rule.target = RuleTarget::artifacts({"target"});
  rule.min_age_days = 30;
  return rule;
}

class SettingsCommands : public ::testing::Test {
 protected:
  SettingsCommands() { roots_ = {home_.dir("code"), home_.dir("work")}; }

  void SetUp() override {
    background::Hooks hooks;
    hooks.apply = [this](shell::App&, const Background& background, bool has_rules) {
      // Asked from another thread: the command's own thread holding the lock would deadlock.
      auto asked = std::async(std::launch::async, [this] { return state_->settings.with([](Settings& s) { return s; }); });
      Applied call{background, has_rules, std::nullopt};
      if (asked.wait_for(testkit::kSetUpWait) == std::future_status::ready) call.held = asked.get();
      std::lock_guard lock(mutex_);
      applied_.push_back(std::move(call));
    };
    background::install(std::move(hooks));
  }
  void TearDown() override { background::install({}); }

  // Loads the state from the data folder as start-up does, the clock standing at kNow.
  void load() {
    StateSeams seams;
    seams.clock.now_ms = [] { return kNow; };
    auto loaded = AppState::load(adapters::Context::for_home(home_.home()), data_, seams);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
  }

  Settings valid() const {
    Settings s;
    s.roots = roots_;
    s.protections = {home_ / "keep"};
    s.onboarded = true;
    return s;
  }
  ops::TextResult<Settings> save(Settings s) { return save_settings(app_, *state_, std::move(s)); }
  Settings held() { return get_settings(*state_); }
  std::vector<Applied> applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }
  std::string file() const { return testkit::read_file(data_ / "settings.json"); }
  static std::string file_text(const Settings& s) { return to_file_text(s).value(); }

  // What the dispatcher answers for `name` with `args`.
  dispatch::Reply call(std::string_view name, std::string_view args = "{}") {
    dispatch::Dispatcher dispatcher(app_);
    bind_settings_commands(dispatcher);
    std::optional<dispatch::Reply> got;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main", dispatch::Resolver([&](dispatch::Reply r) { got.emplace(std::move(r)); })));
    return got.value_or(dispatch::Reply::error("no reply"));
  }

  testkit::TempHome home_;
  fs::path data_ = home_ / "Library/Application Support/Quorvel";
  std::vector<fs::path> roots_;
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
  std::mutex mutex_;
  std::vector<Applied> applied_;
};

TEST_F(SettingsCommands, ARecordTheCheckRefusesChangesNothing) {
  load();
  struct Case {
    std::function<void(Settings&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](Settings& s) { s.roots.push_back("~/code"); }, "not an absolute path: ~/code"},
      {[](Settings& s) { s.protections = {"rel"}; }, "not an absolute path: rel"},
      {[](Settings& s) { s.language = "pt_BR"; }, "unknown language"},
      {[](Settings& s) { s.keymap["scan"] = std::string(17, 'k'); }, "too many or too long shortcuts"},
      {[](Settings& s) { s.protected_names = {"a/b"}; }, "a kept name must be a single folder name"},
      {[](Settings& s) { s.background.notify_gb = 0; }, "the reminder size must be between 1 and 1000 GB"},
      {[](Settings& s) { s.rules.assign(21, a_rule("r")); }, "rule “Old builds”: at most 20 rules"},
      {[](Settings& s) { s.rules = {a_rule("r"), a_rule("r")}; }, "rule “Old builds”: two rules have the same id"},
      {[](Settings& s) { s.background.trash_after_days = 14; }, "the Trash can be emptied after 7 or 30 days"},
      {[](Settings& s) { s.background.scan_day = 7; }, "the scan time must be a time of day and a day of the week"},
      // The check runs before the folders are looked at.
      {[](Settings& s) { s.roots = {"/nowhere/at/all", "relative"}; }, "not an absolute path: relative"},
  };
  for (const Case& c : cases) {
    Settings s = valid();
    c.change(s);
    auto saved = save(s);
    ASSERT_FALSE(saved) << c.message;
    EXPECT_EQ(saved.error(), c.message);
  }
  EXPECT_EQ(held(), Settings::defaults());
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
  EXPECT_TRUE(applied().empty());
}

TEST_F(SettingsCommands, ARootThatIsNoFolderIsNotFound) {
  load();
  const fs::path file = home_.file("code/notes.txt", "x");
  const fs::path link = home_ / "linked";
  fs::create_directory_symlink(home_ / "work", link);
  for (const fs::path& root : {file, home_ / "gone", home_ / "code/notes.txt/below"}) {
    Settings s = valid();
    s.roots.push_back(root);
    auto saved = save(s);
    ASSERT_FALSE(saved) << root;
    EXPECT_EQ(saved.error(), "folder not found: " + root.string());
  }
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
  // A link to a folder leads to an existing folder.
  Settings s = valid();
  s.roots.push_back(link);
  EXPECT_TRUE(save(s));
}

// The bug: a root gone since it was chosen (a disk unplugged) refused every save, deleting a
// rule too. Only a root the save adds must be there.
TEST_F(SettingsCommands, ARootGoneMeanwhileHoldsBackNoOtherChange) {
  load();
  Settings s = valid();
  s.rules = {a_rule("r1"), a_rule("r2")};
  ASSERT_TRUE(save(s));
  fs::remove_all(roots_[1]);
  s.rules.pop_back();
  ASSERT_TRUE(save(s)) << save(s).error();
  EXPECT_EQ(held().rules.size(), 1u);
  s.roots.push_back(home_ / "gone too");
  EXPECT_EQ(save(s).error(), "folder not found: " + (home_ / "gone too").string());
}

// The bug: a file with 22 rules, one of them bad, loaded without a word, and every later change
// was refused ("at most 20 rules"): "Delete rule" put the rule back. The start keeps what the
// check takes and says what it set aside; the first save keeps the file as it was beside it.
TEST_F(SettingsCommands, AFileTheCheckRefusesLoadsWhatItCanAndSaves) {
  Settings file_record = valid();
  for (int i = 0; i < 22; ++i) file_record.rules.push_back(a_rule("r" + std::to_string(i)));
  file_record.rules[5].min_age_days = 0;
  file_record.rules[5].name = "Bad days";
  fs::create_directories(data_);
  const std::string written = file_text(file_record);
  testkit::write_file(data_ / "settings.json", written);
  load();
  EXPECT_EQ(held().rules.size(), 20u);
  EXPECT_EQ(policy(*state_).settings_error, std::nullopt);
  EXPECT_EQ(policy(*state_).set_aside, (std::vector<SetAside>{{"Bad days", "a rule's days must be 1 to 3650"},
                                                              {"Old builds", "at most 20 rules"}}));
  EXPECT_NE(call("policy").text().find(
                R"("set_aside":[{"rule":"Bad days","reason":"a rule's days must be 1 to 3650"},)"
                R"({"rule":"Old builds","reason":"at most 20 rules"}])"),
            std::string::npos)
      << call("policy").text();

  // Deleting a rule saves, and so does pausing them.
  Settings now = held();
  now.rules.erase(now.rules.begin());
  ASSERT_TRUE(save(now)) << save(now).error();
  EXPECT_EQ(held().rules.size(), 19u);
  now.rules_paused = true;
  ASSERT_TRUE(save(now));
  EXPECT_EQ(testkit::read_file(data_ / "settings.set-aside-1700000000123.json"), written);
  EXPECT_EQ(file(), file_text(held()));
  // Kept once: the second save copies nothing more.
  std::size_t copies = 0;
  for (const auto& e : fs::directory_iterator(data_)) copies += e.path().filename().string().starts_with("settings.set-aside-");
  EXPECT_EQ(copies, 1u);

  // A reset forgets what was set aside.
  ASSERT_TRUE(reset_settings(*state_));
  EXPECT_TRUE(policy(*state_).set_aside.empty());
}

// The bug: a rule that did not read (a number written as a text, a target kind of a newer
// version) made the whole file unreadable: roots, language and the other rules were lost and
// every clean-up refused. The start sets such a rule aside like a refused one, and the first
// save keeps the file as it was beside it.
TEST_F(SettingsCommands, ARuleThatDoesNotReadIsSetAsideAndTheRestLoads) {
  Settings file_record = valid();
  file_record.language = "de";
  file_record.rules = {a_rule("r1"), a_rule("typed"), a_rule("newer"), a_rule("r2")};
  file_record.rules[1].name = "Typed days";
  file_record.rules[2].name = "Downloads";
  std::string written = file_text(file_record);
  // In the rule with the id `id`, the first `from` after it becomes `to`.
  auto change = [&](const std::string& id, const std::string& from, const std::string& to) {
    const auto at = written.find(from, written.find("\"id\": \"" + id + "\""));
    ASSERT_NE(at, std::string::npos) << from;
    written.replace(at, from.size(), to);
  };
  // The second rule's days as a text, the third's target a kind this version does not know.
  change("typed", "\"min_age_days\": 30", "\"min_age_days\": \"30\"");
  change("newer", "\"artifacts\"", "\"downloads\"");
  fs::create_directories(data_);
  testkit::write_file(data_ / "settings.json", written);
  load();

  EXPECT_EQ(policy(*state_).settings_error, std::nullopt);
  EXPECT_EQ(held().roots, roots_);
  EXPECT_EQ(held().language, "de");
  ASSERT_EQ(held().rules.size(), 2u);
  EXPECT_EQ(held().rules[0].id, "r1");
  EXPECT_EQ(held().rules[1].id, "r2");
  EXPECT_EQ(policy(*state_).set_aside,
            (std::vector<SetAside>{{"Typed days", "invalid type: string \"30\", expected u32 for `min_age_days`"},
                                   {"Downloads", "unknown variant \"downloads\", expected one of \"artifacts\", "
                                                 "\"caches\", \"scratch\", \"gone_sessions\" for `target.kind`"}}));
  ASSERT_TRUE(save(held())) << save(held()).error();
  EXPECT_EQ(testkit::read_file(data_ / "settings.set-aside-1700000000123.json"), written);
}

TEST_F(SettingsCommands, TheStoredRecordIsVersionOneWrittenHeldAndApplied) {
  load();
  Settings s = valid();
  s.settings_version = 7;
  s.background.open_at_login = true;
  s.background.menu_bar = false;
  s.rules = {a_rule("r1")};
  auto saved = save(s);
  ASSERT_TRUE(saved) << saved.error();
  s.settings_version = 1;
  EXPECT_EQ(*saved, s);
  EXPECT_EQ(held(), s);
  EXPECT_EQ(file(), file_text(s));

  // The hook ran once, with the new background and the rule flag, after the lock was let go
  // and the new record held.
  auto calls = applied();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].background, s.background);
  EXPECT_TRUE(calls[0].has_rules);
  ASSERT_TRUE(calls[0].held) << "the hook ran while \"settings lock\" was held";
  EXPECT_EQ(*calls[0].held, s);

  s.rules.clear();
  ASSERT_TRUE(save(s));
  EXPECT_FALSE(applied().back().has_rules);
}

TEST_F(SettingsCommands, OnceCleanedASaveCannotForgetIt) {
  load();
  ASSERT_TRUE(state_->mark_cleaned());
  Settings s = valid();
  s.cleaned_before = false;
  auto saved = save(s);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->cleaned_before);
  EXPECT_TRUE(held().cleaned_before);
  s.cleaned_before = true;
  EXPECT_EQ(file(), file_text(s));
}

TEST_F(SettingsCommands, AFailedWriteKeepsTheHeldSettings) {
  load();
  Settings before = valid();
  before.language = "de";
  ASSERT_TRUE(save(before));
  const std::size_t calls = applied().size();
  // The temporary sibling can't be made: a folder stands in its place.
  fs::create_directory(data_ / "settings.json.tmp");
  Settings s = valid();
  s.language = "fr";
  auto saved = save(s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(held(), before);
  EXPECT_EQ(file(), file_text(before));
  EXPECT_EQ(applied().size(), calls);
}

TEST_F(SettingsCommands, AnUnreadableFileRefusesSavingUntilReset) {
  testkit::write_file(data_ / "settings.json", R"({"roots": [], "protections": []})");
  load();
  const std::string error = state_->settings_error.with([](auto& e) { return e.value_or(""); });
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(policy(*state_).settings_error, error);

  auto refused = save(valid());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Your settings can't be read (" + error + "), so nothing is cleaned. Reset them in Settings.");
  EXPECT_EQ(held(), Settings::defaults());

  auto reset = reset_settings(*state_);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, Settings::defaults());
  EXPECT_EQ(policy(*state_).settings_error, std::nullopt);
  EXPECT_FALSE(fs::exists(data_ / "settings.json")) << "a reset writes no new file";
  EXPECT_EQ(testkit::read_file(data_ / "settings.unreadable-1700000000123.json"), R"({"roots": [], "protections": []})");

  auto saved = save(valid());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(file(), file_text(valid()));
  EXPECT_EQ(applied().size(), 1u);
}

TEST_F(SettingsCommands, AResetMovesAsideWhateverIsThere) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no settings.json
  };
  for (const Case& c : {Case{"no file", std::nullopt}, Case{"readable", file_text(valid())},
                        Case{"newer", R"({"settings_version": 2, "roots": [], "protections": [], "onboarded": true})"}}) {
    fs::remove_all(data_);
    if (c.file) testkit::write_file(data_ / "settings.json", *c.file);
    load();
    if (c.file) {
      // Whatever was read is held until the reset.
      EXPECT_EQ(held() == Settings::defaults(), c.what != std::string("readable")) << c.what;
    }
    auto reset = reset_settings(*state_);
    ASSERT_TRUE(reset) << c.what << ": " << reset.error();
    EXPECT_EQ(*reset, Settings::defaults()) << c.what;
    EXPECT_EQ(held(), Settings::defaults()) << c.what;
    EXPECT_EQ(policy(*state_).settings_error, std::nullopt) << c.what;
    EXPECT_FALSE(fs::exists(data_ / "settings.json")) << c.what;
    const fs::path aside = data_ / "settings.unreadable-1700000000123.json";
    EXPECT_EQ(fs::exists(aside), c.file.has_value()) << c.what;
    if (c.file) {
      EXPECT_EQ(testkit::read_file(aside), *c.file) << c.what;
    }
  }
  EXPECT_TRUE(applied().empty()) << "a reset applies nothing";
}

TEST_F(SettingsCommands, AResetThatCannotMoveTheFileKeepsTheError) {
  testkit::write_file(data_ / "settings.json", "{");
  load();
  // A second reset within the same millisecond finds the name taken: the first file is kept.
  testkit::write_file(data_ / "settings.unreadable-1700000000123.json", "earlier");
  auto taken = reset_settings(*state_);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "File exists (os error 17)");
  EXPECT_EQ(testkit::read_file(data_ / "settings.unreadable-1700000000123.json"), "earlier");
  fs::remove(data_ / "settings.unreadable-1700000000123.json");

  ::chmod(data_.c_str(), 0555);
  const std::string got = testkit::run_without_dac_override([&] {
    auto reset = reset_settings(*state_);
    if (reset) return std::string("moved");
    return reset.error() + "|" + (policy(*state_).settings_error ? "kept" : "cleared");
  });
  ::chmod(data_.c_str(), 0755);
  EXPECT_EQ(got, "Permission denied (os error 13)|kept");
  EXPECT_TRUE(policy(*state_).settings_error.has_value());
  EXPECT_EQ(file(), "{");
}

TEST_F(SettingsCommands, TheCommandsAnswerThroughTheDispatcher) {
  load();
  EXPECT_EQ(call("get_settings").text(), to_json_text(Settings::defaults()).value());
  EXPECT_EQ(call("policy").text(),
            R"({"settings_error":null,"set_aside":[],"managed":{"protected_paths":[],"protected_names":[],)"
            R"("allow_permanent_delete":null,"allow_command_line_clean":null,"allow_agent_requests":null}})");

  auto missing = call("save_settings", R"({"settings":{"roots":[],"protections":[]}})");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.text().find("onboarded"), std::string::npos) << missing.text();

  Settings s = valid();
  const std::string record = to_json_text(s).value();
  auto saved = call("save_settings", R"({"settings":)" + record + "}");
  ASSERT_TRUE(saved.ok()) << saved.text();
  EXPECT_EQ(saved.text(), record);
  EXPECT_EQ(call("get_settings").text(), record);

  auto refused = call("save_settings", R"({"settings":{"roots":["/no/such/folder"],"protections":[],"onboarded":true}})");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.text(), "folder not found: /no/such/folder");

  EXPECT_EQ(call("reset_settings").text(), to_json_text(Settings::defaults()).value());
  EXPECT_TRUE(fs::exists(data_ / "settings.unreadable-1700000000123.json"));
}

// The organisation's forced values, read at load from a temporary system root.
class PolicyCommand : public SettingsCommands {
 protected:
  void SetUp() override {
    SettingsCommands::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "policy files count only when owned by root";
    old_root_ = core::path::system_root();
    core::path::set_system_root(root_.path());
    const fs::path folder = root_.dir("etc/quorvel/policies/managed");
    for (fs::path p = folder; p != root_.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    const fs::path file = root_.file("etc/quorvel/policies/managed/10-org.json",
                                     R"({"ProtectedPaths": ["/srv/keep"], "ProtectedNames": [".venv"],)"
                                     R"( "AllowPermanentDelete": false, "AllowAgentRequests": true})");
    ::chmod(file.c_str(), 0644);
  }
  void TearDown() override {
    if (!old_root_.empty()) core::path::set_system_root(old_root_);
    SettingsCommands::TearDown();
  }

  testkit::TempDir root_;
  fs::path old_root_;
};

TEST_F(PolicyCommand, ForcedValuesBesideTheReadError) {
  testkit::write_file(data_ / "settings.json", R"({"settings_version": 3})");
  load();
  const Policy got = policy(*state_);
  EXPECT_EQ(got.managed.protected_paths, std::vector<fs::path>{"/srv/keep"});
  EXPECT_EQ(got.managed.allow_permanent_delete, false);
  EXPECT_EQ(got.managed.allow_command_line_clean, std::nullopt);
  EXPECT_EQ(call("policy").text(),
            R"({"settings_error":"written by a newer Quorvel (settings version 3); update Quorvel","set_aside":[],)"
            R"("managed":{"protected_paths":["/srv/keep"],"protected_names":[".venv"],)"
            R"("allow_permanent_delete":false,"allow_command_line_clean":null,"allow_agent_requests":true}})");
}

}  // namespace settings_commands_test
}  // namespace quorvel::desktop::commands

/*
 * Exercises the desktop's `AppState` on real files in temporary folders: what a start reads from
 * the settings, the last scan time and the journal, and what later saves leave there. A test
 * prepares the data folder, loads a state from it, and often loads a second one to see what
 * survives a restart. Clean-ups depend on two gates, readable settings and the clean lock, and a
 * child process plays the other program that holds that lock. Expiry of previews runs on a clock
 * moved by hand, so no test sleeps.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace app_state_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A monotonic clock the test moves by hand.
struct ManualClock {
  // Nanoseconds since the epoch of the steady clock; atomic, so the clock may be read from one
  // thread while another moves it.
  std::atomic<std::int64_t> ns{0};
  void advance(std::chrono::nanoseconds d) { ns += d.count(); }
};

// The lambda holds its own share of the clock, so the clock lives as long as the seams that read
// it, even if the test drops its pointer first.
StateSeams seams_on(const std::shared_ptr<ManualClock>& clock) {
  StateSeams seams;
  seams.clock.monotonic = [clock] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock->ns.load())); };
  return seams;
}

// The home handed to the adapters is a sibling of the data folder, inside the test's temporary
// folder, so the result does not depend on the home of whoever runs the tests.
ops::TextResult<std::unique_ptr<AppState>> load(const fs::path& data, StateSeams seams = {}) {
  return AppState::load(adapters::Context::for_home(data.parent_path() / "home"), data, std::move(seams));
}

// Another program holding the clean lock: a forked child that takes the lock with the system
// calls alone, writes `holder` into the file and keeps it until `release` is called.
class LockHolder {
 public:
  // Returns once the child has reported, so the lock is already taken, or known not to be, when
  // the test goes on. `ready` carries that one-byte report to the parent; `done` carries nothing
  // and only tells the child, by being closed, when to end.
  LockHolder(const fs::path& data, const std::string& holder) {
    int ready[2];
    int done[2];
    // Without pipes there is no child, and `held_` stays false for the test to notice.
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    // Built before the fork, so that the child has no string to allocate and needs system calls
    // alone.
    const std::string file = (data / "clean.lock").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      // The lock belongs to this open file, so the child keeps the descriptor open on purpose; its
      // exit closes it and frees the lock.
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      // `LOCK_NB` turns a lock that is already taken into an `n` at once, where a blocking call
      // would hang the test. The file is emptied first, so a longer text from an earlier holder
      // leaves no tail behind the new one.
      char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) == 0 &&
                        ::write(fd, holder.data(), holder.size()) == static_cast<ssize_t>(holder.size())
                    ? 'y'
                    : 'n';
      (void)!::write(ready[1], &ok, 1);
      // Blocks until the parent closes its end of `done`, which ends the read with no byte. The
      // child closed its own copy of that end above; with it open, the end of file would never
      // come.
      char wait_for_parent;
      (void)!::read(done[0], &wait_for_parent, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    // Kept open for as long as the lock should be held; closing it is the signal to let go.
    release_fd_ = done[1];
    char ok = 'n';
    // A child that dies before it reports gives an end of file, so the read returns 0 and `held_`
    // stays false.
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Closes the pipe first and then waits: the other way round, parent and child would wait for
  // each other. Once the child is gone the lock is free, so a test may take it right after this
  // returns. Both members are reset, which makes a second call, such as the destructor's, do
  // nothing.
  void release() {
    if (release_fd_ >= 0) ::close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

// An operation a clean-up left `running` in the journal of `data`, as a crash leaves it.
std::int64_t left_running(const fs::path& data, const fs::path& target) {
  // This store is closed when the function returns, so the state loaded next opens the journal
  // afresh, as after a real crash.
  auto store = core::Store::open(data / "state.sqlite");
  EXPECT_TRUE(store) << store.error().message();
  core::Json plan{{"target", target.string()}};
  auto id = store->create_operation_in(core::OperationKind::clean_artifact, plan, std::nullopt);
  EXPECT_TRUE(id) << id.error().message();
  EXPECT_TRUE(store->set_operation_status(*id, core::OperationStatus::running, std::nullopt));
  return *id;
}

// Gives nothing both when the read fails and when no operation has this id. Takes the state's
// store lock for the length of the call.
std::optional<core::OperationStatus> status_of(AppState& state, std::int64_t id) {
  auto store = state.store.lock();
  auto record = store->operation(id);
  if (!record || !*record) return std::nullopt;
  return (*record)->status;
}

// Several levels of the folder are missing here, so the start must make the parents too.
TEST(AppStateLoad, FirstStartMakesTheFolderAndTheJournal) {
  testkit::TempDir tmp;
  const fs::path data = tmp / ".local/share/quorvel";
  auto state = load(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_regular_file(data / "state.sqlite"));
  EXPECT_FALSE(fs::exists(data / "settings.json"));  // defaults are not written back
  EXPECT_EQ(*(*state)->settings.lock(), Settings::defaults());
  EXPECT_EQ(*(*state)->settings_error.lock(), std::nullopt);
  EXPECT_EQ(*(*state)->last_scan.lock(), std::nullopt);
  EXPECT_TRUE((*state)->recovered.lock()->empty());
  EXPECT_TRUE((*state)->settings_ok());
  EXPECT_EQ((*state)->data_dir, data);
}

// A plain file stands where the parent folder should be, so making the folder fails with ENOTDIR,
// number 20. Unlike unreadable settings, this makes the whole load fail.
TEST(AppStateLoad, AFolderThatCannotBeMade) {
  testkit::TempDir tmp;
  tmp.file("plain", "x");
  const fs::path data = tmp / "plain/Quorvel";
  auto state = load(data);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "cannot create " + data.string() + ": Not a directory (os error 20)");
}

// What `settings.json` holds at start, and the kept refusal that then stops every clean-up.
TEST(AppStateLoad, SettingsFileReadOrRefused) {
  // A refused file does not fail the load. The state comes up with default settings and keeps the
  // reason in `settings_error`, from which `settings_ok` builds its refusal.
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
    // `*` stands for a refusal whose exact wording is not checked.
    std::string error;  // "" when the file reads
    // Cases that name no check of their own expect the defaults, which is what a refused file must
    // leave in memory.
    std::function<void(const Settings&)> expect = [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); };
  };
  const std::vector<Case> cases = {
      {"a good file", [](const fs::path& f) {
         // Has no `settings_version` and still reads, so that field may be left out, while `roots`
         // may not.
         testkit::write_file(f, R"({"roots":["/Users/me/dev"],"protections":[],"onboarded":true})");
       },
       "",
       [](const Settings& s) {
         EXPECT_EQ(s.roots, std::vector<fs::path>{"/Users/me/dev"});
         EXPECT_TRUE(s.onboarded);
       }},
      {"a folder of that name", [](const fs::path& f) { fs::create_directories(f); }, "Is a directory (os error 21)"},
      {"a FIFO of that name", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
      {"version 2", [](const fs::path& f) {
         // Everything but the version is valid, so the version alone causes the refusal.
         testkit::write_file(f, R"({"settings_version":2,"roots":[],"protections":[],"onboarded":true})");
       },
       "written by a newer Quorvel (settings version 2); update Quorvel"},
      {"no roots", [](const fs::path& f) { testkit::write_file(f, R"({"protections":[],"onboarded":true})"); },
       "missing field `roots`"},
      {"not JSON", [](const fs::path& f) { testkit::write_file(f, "{\"roots\": ["); }, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir tmp;
    const fs::path data = tmp.dir("data");
    c.make(data / "settings.json");
    auto state = load(data);
    ASSERT_TRUE(state) << state.error();
    c.expect(*(*state)->settings.lock());
    const auto kept = *(*state)->settings_error.lock();
    if (c.error.empty()) {
      EXPECT_EQ(kept, std::nullopt);
      EXPECT_TRUE((*state)->settings_ok());
      continue;
    }
    ASSERT_TRUE(kept.has_value());
    // The text for broken JSON comes from the parser and is not pinned; the message below is still
    // checked to contain whatever was kept.
    if (c.error != "*") {
      EXPECT_EQ(*kept, c.error);
    }
    auto refused = (*state)->settings_ok();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Your settings can't be read (" + *kept + "), so nothing is cleaned. Reset them in Settings.");
  }
}

// Root may read a file whatever its mode, so the load runs through a helper meant to take that
// right away. The outcome leaves the helper as one string, which shows on a mismatch which step
// went another way.
TEST(AppStateLoad, UnreadableSettingsKeepTheSystemsText) {
  testkit::TempDir tmp;
  const fs::path data = tmp.dir("data");
  testkit::write_file(data / "settings.json", R"({"roots":[],"protections":[],"onboarded":true})");
  fs::permissions(data / "settings.json", fs::perms::none);
  const std::string seen = testkit::run_without_dac_override([&] {
    auto state = load(data);
    if (!state) return "load failed: " + state.error();
    auto ok = (*state)->settings_ok();
    return ok ? std::string("readable") : ok.error();
  });
  EXPECT_EQ(seen, "Your settings can't be read (Permission denied (os error 13)), so nothing is cleaned. Reset them in Settings.");
}

// White space around the number is accepted, but the rest must be one whole signed 64-bit number.
// 9223372036854775808 is one more than the largest such value and counts as no time. A bad file
// never fails the load.
TEST(AppStateLoad, LastScanTime) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {" 123\n", 123},
      {"1700000000000", 1'700'000'000'000},
      {"-5", -5},
      {"letters", std::nullopt},
      {"", std::nullopt},
      {"12 13", std::nullopt},
      {"1.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    testkit::TempDir tmp;
    const fs::path data = tmp.dir("data");
    testkit::write_file(data / "last-scan.json", text);
    auto state = load(data);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*(*state)->last_scan.lock(), expected);
  }
}

// Another program's clean-up holds the lock at start: start-up goes on and settles nothing; the
// next start with the lock free settles the operation and hands it out.
TEST(AppStateLoad, InterruptedOperationsAreSettledWhenTheLockIsFree) {
  // The two starts differ only in the lock. At the end of the inner block the first state goes
  // before the lock holder, being declared later, so the second start finds the journal closed and
  // the lock free.
  testkit::TempDir tmp;
  const fs::path data = tmp.dir("data");
  const std::int64_t id = left_running(data, tmp / "gone");
  {
    LockHolder cli(data, "quorvel, process 1");
    ASSERT_TRUE(cli.held());
    auto state = load(data);
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE((*state)->recovered.lock()->empty());
    // Untouched, because the operation might belong to the clean-up that holds the lock and still
    // be at work.
    EXPECT_EQ(status_of(**state, id), core::OperationStatus::running);
  }
  auto state = load(data);
  ASSERT_TRUE(state) << state.error();
  const auto recovered = *(*state)->recovered.lock();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].operation_id, id);
  // `was` keeps the status found at start, since the journal no longer shows it once the operation
  // is settled.
  EXPECT_EQ(recovered[0].was, core::OperationStatus::running);
  EXPECT_NE(status_of(**state, id), core::OperationStatus::running);
}

// The order of the members matters: `data_` is made inside `tmp_`, and `state_` comes last so that
// it is destroyed first, before its folder is removed.
class AppStateFiles : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the bodies may use `state_`
  // without checking it.
  void SetUp() override {
    auto loaded = load(data_, seams_on(clock_));
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = std::move(loaded).value();
  }

  testkit::TempDir tmp_;
  fs::path data_ = tmp_.dir("data");
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<AppState> state_;
};

// Saving writes the file and leaves the settings in memory alone, so a caller must replace them
// itself after a successful save.
TEST_F(AppStateFiles, SavedSettingsAreTheFileForm) {
  Settings s;
  s.roots = {"/Users/me/dev"};
  s.onboarded = true;
  ASSERT_TRUE(state_->save_settings(s));
  EXPECT_EQ(testkit::read_file(data_ / "settings.json"), to_file_text(s).value());
  // No temporary file may be left beside the settings after a save.
  EXPECT_FALSE(fs::exists(data_ / "settings.json.tmp"));
  EXPECT_EQ(*state_->settings.lock(), Settings::defaults());  // the caller replaces it

  auto again = load(data_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*(*again)->settings.lock(), s);
}

// In a folder the program may no longer write to, a save fails with the system's text and the
// file in place stays whole; `mark_cleaned` then keeps the settings as they were.
TEST_F(AppStateFiles, AFailedSaveKeepsTheOldFile) {
  Settings old;
  old.onboarded = true;
  ASSERT_TRUE(state_->save_settings(old));
  const std::string before = testkit::read_file(data_ / "settings.json");
  // Without write permission on the folder, no file can be created, renamed or replaced in it,
  // while reading still works.
  fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string seen = testkit::run_without_dac_override([&] {
    Settings changed = old;
    changed.roots = {"/elsewhere"};
    auto saved = state_->save_settings(changed);
    // This has to write the settings as well, so it fails the same way and must not set
    // `cleaned_before` in memory: otherwise memory would claim what the next start could not read.
    auto marked = state_->mark_cleaned();
    return (saved ? std::string("saved") : saved.error()) + " | " + (marked ? std::string("marked") : marked.error()) +
           " | " + (state_->settings.lock()->cleaned_before ? "cleaned" : "not cleaned");
  });
  // Write permission is given back before the checks, so the temporary folder can be removed
  // whatever they find.
  fs::permissions(data_, fs::perms::owner_all);
  EXPECT_EQ(seen, "Permission denied (os error 13) | Permission denied (os error 13) | not cleaned");
  EXPECT_EQ(testkit::read_file(data_ / "settings.json"), before);
}

// Unlike `save_settings`, `mark_cleaned` changes both the file and the settings in memory. The
// file is deleted between the two calls to make a second write visible: with the flag already set,
// the second call succeeds and writes nothing.
TEST_F(AppStateFiles, MarkCleanedWritesOnce) {
  ASSERT_TRUE(state_->mark_cleaned());
  EXPECT_TRUE(state_->settings.lock()->cleaned_before);
  auto written = read_settings(testkit::read_file(data_ / "settings.json"));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->cleaned_before);
  fs::remove(data_ / "settings.json");
  ASSERT_TRUE(state_->mark_cleaned());
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

// The file holds the bare milliseconds as digits, the same form that the start parses.
TEST_F(AppStateFiles, MarkScannedIsReadAtTheNextStart) {
  state_->mark_scanned(1'700'000'000'123);
  EXPECT_EQ(*state_->last_scan.lock(), 1'700'000'000'123);
  EXPECT_EQ(testkit::read_file(data_ / "last-scan.json"), "1700000000123");
  auto again = load(data_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*(*again)->last_scan.lock(), 1'700'000'000'123);

  // A folder where the file goes: the time is still kept in memory.
  fs::remove(data_ / "last-scan.json");
  // A folder of that name makes the write fail. `mark_scanned` reports nothing to its caller, so
  // the time in memory is the only trace, and it is lost at the next start.
  fs::create_directory(data_ / "last-scan.json");
  state_->mark_scanned(5);
  EXPECT_EQ(*state_->last_scan.lock(), 5);
}

// A preview is gone once its age reaches the limit, not just when it passes it. Plan 1 is made at
// 0 s and plan 2 at 1 s, so at 300 s only plan 2 remains, and at 301 s it goes too. Asking
// `has_open_preview` also removes the expired plans, as the size of `plans` shows.
TEST_F(AppStateFiles, KeptPreviewsExpireAtTheirAge) {
  EXPECT_EQ(state_->add_plan({}), 1u);
  clock_->advance(1s);
  EXPECT_EQ(state_->add_plan({}), 2u);
  clock_->advance(299s);  // plan 1 is 300 s old, plan 2 is 299 s old
  EXPECT_TRUE(state_->has_open_preview(300s));
  EXPECT_EQ(state_->plans.lock()->size(), 1u);
  EXPECT_EQ(state_->plans.lock()->count(2), 1u);
  clock_->advance(1s);
  EXPECT_FALSE(state_->has_open_preview(300s));
  EXPECT_EQ(state_->add_plan({}), 3u);  // ids are never reused
}

// Interrupted operations are settled after the lock is taken and before the body runs, so the body
// already finds this one no longer `running`. What the body returns comes back inside the result.
TEST_F(AppStateFiles, WithLockRunsTheBodyUnderTheCleanLock) {
  const std::int64_t id = left_running(data_, tmp_ / "gone");
  auto ran = state_->with_lock([&](core::Store& store) {
    // The lock file names this program while the body runs.
    EXPECT_EQ(testkit::read_file(data_ / "clean.lock"), std::string(kAppHolder) + ", process " + std::to_string(::getpid()));
    auto record = store.operation(id);
    return record && *record && (*record)->status != core::OperationStatus::running;
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(*ran);
  // Operations settled here are added to the same list that a start fills.
  const auto recovered = *state_->recovered.lock();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].operation_id, id);

  LockHolder cli(data_, "quorvel, process 77");
  // Succeeds only because `with_lock` gave the lock back when its body ended.
  ASSERT_TRUE(cli.held());
  bool body_ran = false;
  auto refused = state_->with_lock([&](core::Store&) { body_ran = true; });
  ASSERT_FALSE(refused);
  // The name in the brackets is the text the holder wrote into the lock file.
  EXPECT_EQ(refused.error(), "another cleanup is running (quorvel, process 77); try again when it is done");
  EXPECT_FALSE(body_ran);
}

// Loading succeeds in spite of the newer version; the refusal comes when a clean-up is tried. It
// carries the text of `settings_ok`, and the body is not run although no other program holds the
// lock.
TEST(AppStateLock, UnreadableSettingsRefuseBeforeTheLock) {
  testkit::TempDir tmp;
  const fs::path data = tmp.dir("data");
  testkit::write_file(data / "settings.json", R"({"settings_version":3,"roots":[],"protections":[],"onboarded":true})");
  auto state = load(data);
  ASSERT_TRUE(state) << state.error();
  bool body_ran = false;
  auto refused = (*state)->with_lock([&](core::Store&) { body_ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Your settings can't be read (written by a newer Quorvel (settings version 3); update Quorvel), so nothing "
            "is cleaned. Reset them in Settings.");
  EXPECT_FALSE(body_ran);
}

// The reply the interface reads for the pending offer: keys in their fixed order, every list
// present even when empty.
TEST(OfferJson, KeysInOrder) {
  // `worktrees` and `sessions` are left unset here, so that the expected text shows them as empty
  // lists.
  Offer offer;
  offer.at_ms = 1'700'000'000'000;
  offer.scan_at_ms = 1'699'999'990'000;
  offer.source = OfferSource::agent;
  offer.label = "Claude Code";
  offer.paths = {"/Users/me/dev/app/target"};
  offer.bytes = 4'000'000'000;
  offer.batches = {7, 9};
  EXPECT_EQ(to_json_text(offer).value(),
            R"({"at_ms":1700000000000,"scan_at_ms":1699999990000,"source":"agent","label":"Claude Code",)"
            R"("paths":["/Users/me/dev/app/target"],"worktrees":[],"sessions":[],"bytes":4000000000,"batches":[7,9]})");
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON form. The whole reply then
  // fails, instead of carrying a changed path.
  offer.sessions = {"/bad\xff"};
  EXPECT_FALSE(to_json_text(offer));
}

}  // namespace app_state_test
}  // namespace quorvel::desktop

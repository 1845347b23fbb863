// Deleting an emulator or its quick-boot snapshot, judged on real folders with real stand-in
// emulator processes and real mounts.
#include "quorvel/devices/cleanup.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <unistd.h>

#include "android_test.h"
#include "mount_namespace.h"
#include "quorvel/core/size.h"
#include "quorvel/devices/android.h"
#include "safety_fixture.h"

namespace quorvel::devices::cleanup {
namespace cleanup_test {

namespace fs = std::filesystem;
using safety::testing::describe;
using test::Running;
using Texts = std::vector<std::string>;

// The expected texts have the form describe() gives: reason code, risk class, then the message.
// They are compared whole, so a change of wording in the assessment has to be repeated here.
const std::string kWhole =
    "valuable_files review: the emulator, the apps on it and their data are deleted; Android Studio's Device Manager "
    "makes a new one";
const std::string kSnapshot =
    "costly_to_rebuild review: the next start is a cold boot, about a minute; it is saved again when the emulator "
    "closes";
const std::string kNotEmulator = "unsupported_artifact block: not an Android emulator's folder";

// Builds a home with one emulator folder, its config.ini and its quick-boot snapshot, plus a
// program named `emulator` that tests can start for real. Each assessment reads the live process
// table, so starting or killing a Running changes the next result.
class EmulatorCleanup : public ::testing::Test {
 protected:
  // world_ is built from a folder inside tmp_, so tmp_ has to stay declared before it. The body
  // may use name_, declared further down, because all members are initialised before the body
  // runs.
  EmulatorCleanup() : world_(tmp_.dir("home")) {
    EXPECT_TRUE(world_.scope.add_root(tmp_.path()).has_value());
    avd_ = tmp_.dir("home/.android/avd/" + name_ + ".avd");
    tmp_.file("home/.android/avd/" + name_ + ".avd/config.ini", "hw.lcd.density=420\n");
    tmp_.dir("home/.android/avd/" + name_ + ".avd/snapshots/default_boot");
    emulator_ = tmp_ / "sdk/emulator/emulator";
    fs::create_directories(emulator_.parent_path());
    // A real copy rather than a link: Running waits until the process's executable carries the
    // file name of the program it started, and on Linux a link would show up under its target's
    // name. copy_file carries over the permissions, so the copy can be executed.
    fs::copy_file(testkit::standin_program(), emulator_);
  }

  // The assessment with a context over a table read with arguments (`with_args`) or without.
  core::Assessment assess(const fs::path& path, bool with_args = true, const core::SizeReport* m = nullptr) {
    core::SnapshotOptions options;
    options.with_args = with_args;
    // Taken anew on each call, so that emulators started or killed since the last one are seen.
    // The activity index is derived from this table and so must be rebuilt after it; otherwise the
    // context would mix two moments.
    world_.table = std::make_unique<core::ProcessTable>(core::ProcessTable::snapshot(options));
    world_.index.reset();
    world_.index.emplace(adapters::activity::ActivityIndex::make(world_.agents, world_.adapters, *world_.table));
    return assess_emulator_cleanup(world_.context(), path, m);
  }
  Texts reasons(const fs::path& path, bool with_args = true) { return describe(assess(path, with_args).reasons); }

  testkit::TempDir tmp_;
  safety::testing::World world_;
  // Emulators are told apart by name machine-wide: each test process uses a name of its own, so
  // an emulator another test runs at the same time is never this one.
  std::string name_ = "Pixel_" + std::to_string(::getpid());
  fs::path avd_;
  fs::path emulator_;
};

// The decision is made on path components alone; none of these paths needs to exist. Doubled and
// trailing slashes don't count, one component more makes it Whole again, and
// `snapshots_default_boot` shows that a similar ending isn't enough. Whole is also the answer for
// paths that are no emulator at all, so that check belongs to the assessment.
TEST(EmulatorPartOf, LastTwoComponents) {
  EXPECT_EQ(EmulatorPart::of("/h/.android/avd/a.avd/snapshots/default_boot"), EmulatorPart::Snapshot);
  EXPECT_EQ(EmulatorPart::of("/h/.android/avd/a.avd/snapshots//default_boot/"), EmulatorPart::Snapshot);
  EXPECT_EQ(EmulatorPart::of("snapshots/default_boot"), EmulatorPart::Snapshot);
  EXPECT_EQ(EmulatorPart::of("/h/a.avd/snapshots/default_boot/x"), EmulatorPart::Whole);
  EXPECT_EQ(EmulatorPart::of("/h/a.avd/default_boot"), EmulatorPart::Whole);
  EXPECT_EQ(EmulatorPart::of("/h/a.avd/snapshots_default_boot"), EmulatorPart::Whole);
  EXPECT_EQ(EmulatorPart::of("/h/a.avd"), EmulatorPart::Whole);
}

TEST_F(EmulatorCleanup, WholeAndSnapshotAskForReview) {
  const core::Assessment whole = assess(avd_);
  EXPECT_EQ(whole.risk, core::RiskClass::review);
  EXPECT_EQ(describe(whole.reasons), Texts{kWhole});
  EXPECT_EQ(whole.operation, core::OperationKind::clean_artifact);
  const core::Assessment snap = assess(avd_ / "snapshots/default_boot");
  EXPECT_EQ(snap.risk, core::RiskClass::review);
  EXPECT_EQ(describe(snap.reasons), Texts{kSnapshot});
}

TEST_F(EmulatorCleanup, RunningEmulatorBlocksBoth) {
  // Same program, different name after -avd: an emulator that merely runs must not block this
  // folder. It stays alive to the end of the test, so the PID expected below also shows that the
  // right process was picked.
  Running other(emulator_, {"-avd", "Pixel_7"});
  EXPECT_EQ(reasons(avd_), Texts{kWhole});
  Running running(emulator_, {"-avd", name_, "-port", "5554"});
  const std::string blocked =
      "active_process block: the emulator is running (PID " + std::to_string(running.pid()) + "); close it first";
  // The blocking reason is put in front of the usual one and doesn't replace it, and the overall
  // risk becomes blocked instead of review.
  const core::Assessment whole = assess(avd_);
  EXPECT_EQ(whole.risk, core::RiskClass::blocked);
  EXPECT_EQ(describe(whole.reasons), (Texts{blocked, kWhole}));
  // The snapshot's emulator is named by the folder two levels up.
  EXPECT_EQ(reasons(avd_ / "snapshots/default_boot"), (Texts{blocked, kSnapshot}));
  // A context whose table has no argument vectors: a fresh snapshot still sees the emulator.
  EXPECT_EQ(reasons(avd_, false), (Texts{blocked, kWhole}));
}

// An emulator started under a definition whose `path=` names this folder (of another name) was
// judged closed: only the folder's own name was looked for.
TEST_F(EmulatorCleanup, RunningUnderAnotherDefinitionOfTheFolderBlocks) {
  const std::string work = "Work_" + std::to_string(::getpid());
  const std::string rel = "Rel_" + std::to_string(::getpid());
  const std::string elsewhere = "Else_" + std::to_string(::getpid());
  tmp_.file("home/.android/avd/" + work + ".ini", "avd.ini.encoding=UTF-8\npath=" + avd_.native() + "\n");
  // `path` leads nowhere on purpose, so this definition can match only through `path.rel`, which
  // is resolved against the .android folder: "avd/NAME.avd" ends up at avd_.
  tmp_.file("home/.android/avd/" + rel + ".ini", "path=/nowhere\npath.rel=avd/" + name_ + ".avd\n");
  tmp_.dir("home/.android/avd/other.avd");
  tmp_.file("home/.android/avd/" + elsewhere + ".ini", "path=" + (tmp_ / "home/.android/avd/other.avd").native() + "\n");
  Texts names = android::names_of_folder(avd_);
  ASSERT_FALSE(names.empty());
  std::sort(names.begin() + 1, names.end());  // the definitions come in listing order
  // The folder's own name stays first although no .ini of that name exists here; it comes from the
  // folder itself. After sorting, "Rel_" stands before "Work_", and "Else_" is absent because its
  // definition points at other.avd.
  EXPECT_EQ(names, (Texts{name_, rel, work}));

  // Runs throughout the loop under a definition of another folder, so each pass also shows that
  // only names leading to avd_ count.
  Running other(emulator_, {"-avd", elsewhere});
  EXPECT_EQ(reasons(avd_), Texts{kWhole});
  for (const std::string& name : {work, rel}) {
    // Killed and reaped at the end of each pass, so the second name is judged without the first
    // one's process still in the table.
    Running running(emulator_, {"-avd", name});
    const std::string blocked =
        "active_process block: the emulator is running (PID " + std::to_string(running.pid()) + "); close it first";
    EXPECT_EQ(reasons(avd_), (Texts{blocked, kWhole})) << name;
    EXPECT_EQ(reasons(avd_ / "snapshots/default_boot"), (Texts{blocked, kSnapshot})) << name;
  }
}

TEST_F(EmulatorCleanup, WhatIsNoEmulatorFolder) {
  // Each folder lacks one thing: `plain` has a config.ini but no .avd ending, `NoConfig.avd` the
  // ending but no config.ini, and `Odd.avd` a config.ini that isn't a file. A snapshot path is
  // judged by the folder two levels up, so it fails along with it.
  tmp_.dir("home/plain/snapshots/default_boot");
  tmp_.file("home/plain/config.ini");
  tmp_.dir("home/NoConfig.avd/snapshots/default_boot");
  tmp_.dir("home/Odd.avd/config.ini");  // a folder where the file belongs
  tmp_.file("home/file.avd", "x");
  tmp_.symlink("home/Link.avd", avd_);
  tmp_.dir("home/snapshots/default_boot");  // the snapshot shape right under the home
  // What the path itself is comes before whether it is an emulator: a link or a plain file gets
  // its own reason. The link is refused even though its target is a valid emulator folder. A
  // missing path is unknown rather than blocked, since nothing could be read about it.
  const struct {
    fs::path path;
    Texts reasons;
    core::RiskClass risk;
  } cases[] = {
      {tmp_ / "home/plain", {kNotEmulator}, core::RiskClass::blocked},
      {tmp_ / "home/plain/snapshots/default_boot", {kNotEmulator}, core::RiskClass::blocked},
      {tmp_ / "home/NoConfig.avd", {kNotEmulator}, core::RiskClass::blocked},
      {tmp_ / "home/NoConfig.avd/snapshots/default_boot", {kNotEmulator}, core::RiskClass::blocked},
      {tmp_ / "home/Odd.avd", {kNotEmulator}, core::RiskClass::blocked},
      {tmp_ / "home/file.avd", {"unexpected_contents block: is not a folder"}, core::RiskClass::blocked},
      {tmp_ / "home/Link.avd", {"is_link block: is a link to another location"}, core::RiskClass::blocked},
      {tmp_ / "home/Missing.avd", {"missing_evidence unknown: could not be read"}, core::RiskClass::unknown},
      {tmp_ / "home/snapshots/default_boot", {kNotEmulator}, core::RiskClass::blocked},
      {avd_ / "config.ini", {"unexpected_contents block: is not a folder"}, core::RiskClass::blocked},
  };
  for (const auto& c : cases) {
    const core::Assessment a = assess(c.path);
    EXPECT_EQ(describe(a.reasons), c.reasons) << c.path;
    EXPECT_EQ(a.risk, c.risk) << c.path;
  }
  // A FIFO in the snapshot's place.
  fs::remove(avd_ / "snapshots/default_boot");
  // mkfifo fails if the path exists, hence the removal above, which works because the snapshot
  // folder is empty. Opening a FIFO for reading normally waits for a writer, so an assessment that
  // opened the path could hang here.
  ASSERT_EQ(::mkfifo((avd_ / "snapshots/default_boot").c_str(), 0644), 0);
  EXPECT_EQ(reasons(avd_ / "snapshots/default_boot"), Texts{"unexpected_contents block: is not a folder"});
}

TEST_F(EmulatorCleanup, OutsideTheScopeIsBlockedToo) {
  // A temporary folder of its own, outside the root that the fixture added to the scope. The
  // folder is otherwise a proper emulator, so its place is what blocks it.
  testkit::TempDir elsewhere;
  fs::create_directories(elsewhere / "X.avd");
  testkit::write_file(elsewhere / "X.avd/config.ini", "");
  const core::Assessment a = assess(elsewhere / "X.avd");
  EXPECT_EQ(a.risk, core::RiskClass::blocked);
  ASSERT_FALSE(a.reasons.empty());
  EXPECT_EQ(a.reasons.front().code, core::ReasonCode::out_of_scope);
}

TEST_F(EmulatorCleanup, MeasurementProblems) {
  core::SizeReport m;
  // A count of issues is enough, with no details attached: the assessment then adds an unknown
  // reason ahead of the usual one.
  m.issue_count = 3;
  EXPECT_EQ(describe(assess(avd_, true, &m).reasons),
            (Texts{"incomplete_measurement unknown: parts of the folder could not be read", kWhole}));

  // Both mount points have to exist before anything can be mounted on them.
  tmp_.dir("home/.android/avd/" + name_ + ".avd/sdcard");
  tmp_.dir("home/.android/avd/" + name_ + ".avd/bound");
  tmp_.dir("elsewhere/data");
  // The callback hands back text: the sorted reasons, or why a mount or the measuring failed,
  // which the comparison below then prints. No value at all means that no private namespace could
  // be had, and the test is skipped.
  const auto got = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto why = testkit::tmpfs_mount(avd_ / "sdcard"); !why.empty()) return why;
    // The bound folder lies on the same filesystem as the emulator, so its device number doesn't
    // change at the mount point as it does for the tmpfs above. Comparing device numbers alone
    // would miss this one.
    if (auto why = testkit::bind_mount(tmp_ / "elsewhere", avd_ / "bound"); !why.empty()) return why;
    const auto measured = core::size::measure(avd_, core::CancellationToken());
    if (!measured) return "measure failed";
    Texts texts = describe(assess(avd_, true, &*measured).reasons);
    std::sort(texts.begin(), texts.end());  // mount points come in the order the walk met them
    std::string out;
    for (const std::string& r : texts) out += r + "\n";
    return out;
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got, "contains_links block: a volume is mounted inside: " + (avd_ / "bound").string() +
                      "\ncontains_links block: a volume is mounted inside: " + (avd_ / "sdcard").string() + "\n" +
                      kWhole + "\n");
}

}  // namespace
}  // namespace quorvel::devices::cleanup

/*
 * Checks how names of installed version folders are turned into comparable keys, and which answer
 * a VersionUse record gives for a path under a rule. The name readers and folds run on plain
 * strings, while the rules run on real folders in a temporary home. The record's clock stands
 * about 1,000 days ahead, so a test gives a file an age by setting its times back from that clock.
 * Each answer is flattened to one string, so a case checks both the verdict and its wording.
 * Within a test the steps build on each other: later answers rest on the folders, times and paired
 * devices set before them.
 */
#include "quorvel/devices/version_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/plist.h"
#include "quorvel/core/time.h"
#include "testkit.h"

namespace quorvel::devices {
namespace version_status_test {

namespace fs = std::filesystem;
namespace plist = core::plist;

using testkit::TempHome;
using Rule = VersionKind::Rule;

// In milliseconds, 24 * 60 * 60 * 1000, because the record's clock counts milliseconds. File times
// are set in seconds, so ages are divided by 1,000 on the way there.
constexpr std::int64_t kDay = 86'400'000;

// "free: note | note", "in use: text" or "unknown: text".
std::string describe(const VersionStatus& status) {
  // get_if gives null unless that alternative is held, so the kinds are tried in turn. The last
  // one is taken with std::get, which throws if the value holds something else.
  if (const auto* free = std::get_if<VersionStatus::Free>(&status.value)) {
    std::string out = "free:";
    // The leading space belongs to the first note, so an answer without notes is exactly "free:"
    // with nothing after it. Many cases below compare with that text. Two notes a and b give
    // "free: a | b".
    for (std::size_t i = 0; i < free->notes.size(); ++i) out += (i == 0 ? " " : " | ") + free->notes[i];
    return out;
  }
  if (const auto* in_use = std::get_if<VersionStatus::InUse>(&status.value)) return "in use: " + in_use->text;
  return "unknown: " + std::get<VersionStatus::Unknown>(status.value).text;
}

// ---------------------------------------------------------------------------------------------
// Name readers.

TEST(VersionNames, FamilyVersion) {
  // An expected value of nullopt means the name must be refused, not read as a family with an
  // empty version. The version after the last dash needs a "." but not a number behind it, so
  // "engine-1." gives {1}.
  struct Case {
    std::string name;
    std::optional<FamilyVersion> read;
  } cases[] = {
      {"kotlin-native-prebuilt-macos-aarch64-2.0.21", FamilyVersion{"kotlin-native-prebuilt-macos-aarch64", {2, 0, 21}}},
      {"llama.cpp-mac-arm64-1.18.0", FamilyVersion{"llama.cpp-mac-arm64", {1, 18, 0}}},
      {"engine-1.", FamilyVersion{"engine", {1}}},
      {"engine-2", std::nullopt},         // no "."
      {"-1.2", std::nullopt},             // the dash is the first character
      {"engine-1.2-beta", std::nullopt},  // the last dash decides
      {"engine-1.2b", std::nullopt},
      {"engine-", std::nullopt},
      {"engine", std::nullopt},
  };
  // Printing the name tells which row failed, as all rows share this one check.
  for (const Case& c : cases) EXPECT_EQ(family_version(c.name), c.read) << c.name;
}

// No dash parts the family from the version here. The letters run up to the first digit, and then
// exactly four digits must come before a "." or the end, so "PyCharm2024" is read and
// "PyCharm24.1" is not.
TEST(VersionNames, IdeVersion) {
  struct Case {
    std::string name;
    std::optional<FamilyVersion> read;
  } cases[] = {
      {"IntelliJIdea2024.1", FamilyVersion{"IntelliJIdea", {2024, 1}}},
      {"AndroidStudio2023.3", FamilyVersion{"AndroidStudio", {2023, 3}}},
      {"PyCharm2024", FamilyVersion{"PyCharm", {2024}}},
      {"GoLand2024.1.2", FamilyVersion{"GoLand", {2024, 1, 2}}},
      {"PyCharm-2024.1", std::nullopt},  // the family must be letters only
      {"PyCharm24.1", std::nullopt},     // four digits before the first "."
      {"PyCharm20241.1", std::nullopt},
      {"PyCharm2024.1-eap", std::nullopt},
      {"2024.1", std::nullopt},  // no family
      {"PyCharm", std::nullopt},
      {"PyCharmCE2024.1", FamilyVersion{"PyCharmCE", {2024, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ide_version(c.name), c.read) << c.name;
}

// The first word with a "." decides. In "iPhone15,2 17.2 (21C62)" the model has digits but no ".",
// so it is passed over and 17.2 gives {17, 2}. The build in parentheses stays out of the key. If
// the deciding word yields a single number, as "17." does, there is no key at all.
TEST(VersionNames, DeviceSupportVersion) {
  struct Case {
    std::string name;
    std::optional<VersionKey> key;
  } cases[] = {
      {"17.2 (21C62)", VersionKey{17, 2}},
      {"iPhone15,2 17.2 (21C62)", VersionKey{17, 2}},
      {"17.2.1 (21C66) arm64e", VersionKey{17, 2, 1}},
      {"Watch6,1 10.2 (21S364)", VersionKey{10, 2}},
      {"17.\u00a0(21C62)", std::nullopt},  // the deciding word's key has one number
      {"17 (21C62)", std::nullopt},        // no word with a "."
      {"Latest", std::nullopt},
      {"x\u20037.1", VersionKey{7, 1}},  // words split at Unicode white space too
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(device_support_version(c.name), c.key) << c.name;
}

TEST(VersionNames, NewestOfTheLastEqualKey) {
  EXPECT_EQ(newest({}), std::nullopt);
  // Numbers are compared, not text: {8, 10} beats {8, 9}, although "8.9" sorts after "8.10" as a
  // string.
  EXPECT_EQ(newest({"8.9", "8.10", "8.2"}), "8.10");
  // The keys are {34}, {34, 8} and {}. The longer key beats its own prefix, and a name without
  // digits ranks lowest.
  EXPECT_EQ(newest({"android-34", "android-34-ext8", "android-UpsideDownCake"}), "android-34-ext8");
  EXPECT_EQ(newest({"v8.7", "8.7"}), "8.7");  // equal keys: the last
  EXPECT_EQ(newest({"8.7", "v8.7"}), "v8.7");
}

// ---------------------------------------------------------------------------------------------
// Folds over sibling names.

TEST(VersionFolds, NewestOfAFamily) {
  // "other-2099.1" carries the highest version but belongs to another family, and "junk" can't be
  // read, so neither may win.
  const std::vector<std::string> siblings{"ide-2023.1", "ide-2023.3", "other-2099.1", "ide-2023.3.1", "junk"};
  EXPECT_EQ(versions::newest_of_family(siblings, "ide", {0}), (VersionKey{2023, 3, 1}));
  // The last argument is a floor: it comes back when no sibling of the family exceeds it.
  EXPECT_EQ(versions::newest_of_family(siblings, "ide", {2030}), (VersionKey{2030}));
  // "id" is only the beginning of "ide". Families must match whole, so nothing is found and the
  // empty floor is returned.
  EXPECT_EQ(versions::newest_of_family(siblings, "id", {}), (VersionKey{}));
}

TEST(VersionFolds, NewerIdeVersion) {
  // "GoLand2023.03.1" reads as {2023, 3, 1}, the same key as "GoLand2023.3.1", because a leading
  // zero adds nothing. That makes the tie in which listing order decides.
  const std::vector<std::string> siblings{"GoLand2023.3", "GoLand2023.3.1", "PyCharm2030.1", "GoLand2023.03.1"};
  // An equal version is not newer; one that extends the version by a number is, and of two
  // equal newer ones the first in listing order is named.
  auto newer = versions::newer_ide_version(siblings, "GoLand", {2023, 3}, std::nullopt);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->name, "GoLand2023.3.1");
  // With {2023, 3, 1} as the version asked about, both longer siblings are equal to it, so none is
  // newer.
  EXPECT_EQ(versions::newer_ide_version(siblings, "GoLand", {2023, 3, 1}, std::nullopt), std::nullopt);
  EXPECT_EQ(versions::newer_ide_version(siblings, "Go", {1}, std::nullopt), std::nullopt);
  // The whole folder name is kept beside its parts, so that an answer can show the name as it
  // stands on disk.
  EXPECT_EQ(versions::ide_folder("GoLand2023.3"), (versions::IdeFolder{"GoLand", {2023, 3}, "GoLand2023.3"}));
}

// The part from the underscore on is cut away, which is how Homebrew marks a revision of the same
// version. A name that starts with the underscore gives an empty text, while one that isn't valid
// UTF-8 gives no value.
TEST(VersionFolds, InstalledVersionName) {
  EXPECT_EQ(versions::installed_version_name("8.7_1"), "8.7");
  EXPECT_EQ(versions::installed_version_name("8.7"), "8.7");
  EXPECT_EQ(versions::installed_version_name("_x"), "");
  EXPECT_EQ(versions::installed_version_name("8.7\xff"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The rules, on real sibling folders in a temporary home.

class VersionRules : public ::testing::Test {
 protected:
  VersionRules() {
    use_.home = home_.home();
    // Far ahead of the clock, so everything made by the test is about 1,000 days old unless a
    // case dates it.
    use_.now_ms = core::time::now_ms() / 1000 * 1000 + 1000 * kDay;  // whole seconds, as file times are set
    // These fields can hold a problem text instead of a value. Empty values stand for a record
    // that was read without a problem and found nothing in use.
    use_.gradle_wrappers = TextSet{};
    use_.avd_images = TextSet{};
    use_.android = AndroidUse{};
  }

  // Makes the folder and a file in it; both count as used `days_ago` before the record's time.
  fs::path folder(const fs::path& rel, std::optional<std::int64_t> days_ago = std::nullopt) {
    const fs::path dir = home_.dir(rel);
    home_.file(rel / "data", "x");
    // Only the file is dated. The folder keeps its creation time, about 1,000 days before the
    // record's clock, so for any smaller age the file's time is the later one and decides.
    if (days_ago) used(dir / "data", *days_ago, *days_ago);
    return dir;
  }

  // Sets the file's access and modification times to these ages.
  void used(const fs::path& file, std::int64_t read_days_ago, std::int64_t changed_days_ago) {
    // The access time comes first, then the modification time, both in whole seconds. Because the
    // clock was rounded to a full second, an age of 90 days comes out as exactly 90 * kDay and the
    // edges of the windows can be tested.
    testkit::set_times(file, (use_.now_ms - read_days_ago * kDay) / 1000, (use_.now_ms - changed_days_ago * kDay) / 1000);
  }

  // The manager is fixed to nvm, so the cases that go through here differ only in rule, path and
  // the state of the record.
  std::string status(Rule rule, const fs::path& path) const {
    return describe(use_.status(rule, VersionManager::nvm, path));
  }

  TempHome home_;
  // Tests change this record between calls, and each call to status answers from what it holds at
  // that moment.
  VersionUse use_;
};

TEST_F(VersionRules, NameThatCantBeReadForEveryKind) {
  // Walks the enum by number, which reaches every rule only while the values run without gaps and
  // agent_vm is the last. A rule added behind it needs this bound moved.
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(Rule::agent_vm); ++k) {
    const auto rule = static_cast<Rule>(k);
    // The runtime rule also needs to know which runtime is meant, so its kind is built from a
    // Runtime and not from the bare rule.
    const VersionKind kind = rule == Rule::runtime ? VersionKind(runtimes::Runtime::node) : VersionKind(rule);
    // Three ways to have no readable name: bytes that aren't UTF-8, the root with no last
    // component, and "..", which names no folder of its own.
    for (const fs::path& path : {home_ / "versions/17.2 \xff", fs::path("/"), home_ / "versions/.."}) {
      EXPECT_EQ(describe(use_.status(kind, VersionManager::nvm, path)), "unknown: its name can't be read")
          << int(k) << " " << path;
    }
  }
}

// Device support -----------------------------------------------------------------------------

class DeviceSupport : public VersionRules {
 protected:
  // The platform stands in the parent folder's name, as in "iOS DeviceSupport". The rule takes it
  // from there to match paired devices.
  fs::path support(const std::string& platform, const std::string& name, std::optional<std::int64_t> days = {}) {
    return folder("Library/Developer/Xcode/" + platform + " DeviceSupport/" + name, days);
  }
  std::string status_of(const fs::path& path) { return status(Rule::device_support, path); }
};

TEST_F(DeviceSupport, NewestPairedOrRecentlyUsedStays) {
  const fs::path v17_2 = support("iOS", "17.2 (21C62)");
  const fs::path v16_4 = support("iOS", "16.4 (20E247)");
  EXPECT_EQ(status_of(v17_2), "in use: the newest version here");
  // Its file was made just now, which is about 1,000 days ago for the record, so no window of
  // recent use keeps it.
  EXPECT_EQ(status_of(v16_4), "free:");

  use_.paired_devices = {PairedDevice{"iOS", {16, 4}}};
  EXPECT_EQ(status_of(v16_4), "in use: a device paired with this Mac runs this version and was connected in the last 90 days");
  // Neither device matches: the first is of another platform, and the key {16, 4, 1} of the second
  // is longer than the folder's {16, 4}.
  use_.paired_devices = {PairedDevice{"watchOS", {16, 4}}, PairedDevice{"iOS", {16, 4, 1}}};
  EXPECT_EQ(status_of(v16_4), "free:");

  // The change is 400 days old, so it is the access time alone that keeps the folder.
  used(v16_4 / "data", 89, 400);
  EXPECT_EQ(status_of(v16_4), "in use: it was used in the last 90 days");
  used(v16_4 / "data", 90, 400);  // exactly 90 days old is outside the window
  EXPECT_EQ(status_of(v16_4), "free:");
}

TEST_F(DeviceSupport, PairedDevices) {
  const fs::path v17_2 = support("iOS", "17.2 (21C62)");
  const fs::path v17_2_1 = support("iOS", "17.2.1 (21C66)");
  // Makes 17.3 the newest, so that the two folders under test can be kept only by a paired device.
  // The 1.1 folder below does the same for xrOS.
  support("iOS", "17.3 (21D50)");
  const fs::path xr = support("xrOS", "1.0 (21N305)");
  support("xrOS", "1.1 (21O211)");
  // A device matches when its key is the folder's key or a prefix of it and the platforms agree.
  // iPadOS devices use the iOS folder and visionOS devices the xrOS one, but iPadOS doesn't match
  // xrOS.
  struct Case {
    PairedDevice device;
    fs::path folder;
    bool kept;
  } cases[] = {
      {{"iPadOS", {17, 2}}, v17_2_1, true},  // its key is a prefix of the folder's
      {{"iOS", {17, 2, 1}}, v17_2, false},   // the folder's key is shorter than the device's
      {{"iOS", {17, 2}}, v17_2, true},
      {{"visionOS", {1, 0}}, xr, true},
      {{"xrOS", {1, 0}}, xr, true},
      {{"iPadOS", {1, 0}}, xr, false},
      {{"watchOS", {17, 2}}, v17_2, false},
  };
  for (const Case& c : cases) {
    use_.paired_devices = {c.device};
    // Only "free:" or not is compared. The exact wording for a paired device is checked in the
    // test before.
    EXPECT_EQ(status_of(c.folder) != "free:", c.kept) << c.device.platform << " " << c.folder;
  }
}

TEST_F(DeviceSupport, NamesItDoesntKnow) {
  // A name without a readable version is kept rather than offered, since it can't be ranked
  // against its siblings.
  EXPECT_EQ(status_of(support("iOS", "Latest")), "in use: Quorvel doesn't know this kind of name");
  // An architecture suffix beside the plain folder: both are the newest.
  const fs::path plain = support("iOS", "17.2 (21C62)");
  // Both names give the key {17, 2}. Being equal to the highest key is enough to count as the
  // newest.
  const fs::path arm = support("iOS", "17.2 (21C62) arm64e");
  EXPECT_EQ(status_of(plain), "in use: the newest version here");
  EXPECT_EQ(status_of(arm), "in use: the newest version here");
  // Outside a "<platform> DeviceSupport" folder no paired device matches.
  const fs::path loose = folder("elsewhere/16.4 (20E247)");
  // A newer sibling, so that 16.4 isn't kept for being the newest.
  folder("elsewhere/17.0 (21A329)");
  // The parent's name holds no platform, which is treated as an empty one: a device with platform
  // "" and version 16.4 matches, and the iOS device further down doesn't.
  use_.paired_devices = {PairedDevice{"", {16, 4}}};
  EXPECT_EQ(status_of(loose), "in use: a device paired with this Mac runs this version and was connected in the last 90 days");
  use_.paired_devices = {PairedDevice{"iOS", {16, 4}}};
  EXPECT_EQ(status_of(loose), "free:");
}

// IDE settings -------------------------------------------------------------------------------

TEST_F(VersionRules, IdeSettings) {
  const fs::path settings = home_ / "Library/Application Support/JetBrains";
  const fs::path logs = home_ / "Library/Logs/JetBrains";
  for (const fs::path& base : {settings, logs}) {
    // The two IntelliJIdea folders compete, PyCharm2024.1 is alone in its family, and
    // "PyCharm-2023.1" can't be read because of its dash.
    for (const char* name : {"IntelliJIdea2023.3", "IntelliJIdea2024.1", "PyCharm2024.1", "PyCharm-2023.1"})
      folder(base / name);
  }
  // The note appears only under the settings folder, where removing a version loses the user's own
  // choices. The same version under Logs is plainly "free:".
  const std::string note =
      "free: IntelliJIdea2024.1 is here too and keeps its own settings; this older version's settings, plugins and "
      "keymaps go";
  struct Case {
    fs::path path;
    std::string status;
  } cases[] = {
      {settings / "IntelliJIdea2023.3", note},
      {settings / "IntelliJIdea2024.1", "in use: the newest IntelliJIdea here"},
      {settings / "PyCharm2024.1", "in use: the newest PyCharm here"},
      {settings / "PyCharm-2023.1", "in use: Quorvel doesn't know this kind of name"},
      {logs / "IntelliJIdea2023.3", "free:"},
      {logs / "IntelliJIdea2024.1", "in use: the newest IntelliJIdea here"},
  };
  for (const Case& c : cases) EXPECT_EQ(status(Rule::ide_settings, c.path), c.status) << c.path;

  // A change counts, a read doesn't; 3 levels down still counts.
  const fs::path old = settings / "IntelliJIdea2023.3";
  // Read one day ago but changed 400 days ago: the read must not keep it.
  used(old / "data", 1, 400);
  EXPECT_EQ(status(Rule::ide_settings, old), note);
  // Counted from the version folder, options is level 1, keymaps level 2 and the file level 3. The
  // new folders carry times about 1,000 days old, so only the file's date matters.
  home_.file(old / "options/keymaps/my.xml", "x");
  used(old / "options/keymaps/my.xml", 400, 29);
  EXPECT_EQ(status(Rule::ide_settings, old), "in use: it was changed in the last 30 days");
  // At exactly 30 days the change lies outside the window, so the answer turns back to the note.
  used(old / "options/keymaps/my.xml", 400, 30);
  EXPECT_EQ(status(Rule::ide_settings, old), note);
}

// Editors' cached data -----------------------------------------------------------------------

TEST_F(VersionRules, EditorCachedData) {
  // These folder names hold no version to rank by, so the time of last use decides which one
  // stays.
  const fs::path base = home_ / "Library/Application Support/Code/CachedData";
  const fs::path a = folder(base / "aaaa", 365);
  const fs::path b = folder(base / "bbbb", 400);
  const fs::path c = folder(base / "cccc", 500);
  // Were the link counted with the times of its target, it would tie with a and win by its greater
  // name, and a would wrongly become free.
  home_.root().symlink(base / "zzzz", a);  // a link is no sibling
  EXPECT_EQ(status(Rule::editor_cached_data, a), "in use: the one used last");  // a year ago, still the last
  EXPECT_EQ(status(Rule::editor_cached_data, b), "free:");

  used(b / "data", 365, 365);  // equal times: the greater name
  EXPECT_EQ(status(Rule::editor_cached_data, b), "in use: the one used last");
  EXPECT_EQ(status(Rule::editor_cached_data, a), "free:");

  used(c / "data", 29, 400);
  used(a / "data", 10, 400);
  EXPECT_EQ(status(Rule::editor_cached_data, c), "in use: it was used in the last 30 days");
  // This one was also used within 30 days, but being the last used is the reason given first.
  EXPECT_EQ(status(Rule::editor_cached_data, a), "in use: the one used last");
}

// Versioned engines --------------------------------------------------------------------------

TEST_F(VersionRules, VersionedEngine) {
  const fs::path base = home_ / ".konan";
  const fs::path newer = folder(base / "kotlin-native-prebuilt-macos-aarch64-2.0.21");
  const fs::path older = folder(base / "kotlin-native-prebuilt-macos-aarch64-1.9.22");
  // Its 9.9.9 is higher than 2.0.21, so newer would lose its place if families were mixed.
  folder(base / "kotlin-native-prebuilt-linux-x86_64-9.9.9");  // another family
  const fs::path odd = folder(base / "dependencies");
  EXPECT_EQ(status(Rule::versioned_engine, newer), "in use: the newest version here");
  EXPECT_EQ(status(Rule::versioned_engine, older), "free:");
  EXPECT_EQ(status(Rule::versioned_engine, odd), "in use: Quorvel doesn't know this kind of name");

  home_.file(older / "bin/konanc", "x");
  // The file lies two levels below the version folder, and its read 29 days ago still counts.
  used(older / "bin/konanc", 29, 400);
  EXPECT_EQ(status(Rule::versioned_engine, older), "in use: it was used in the last 30 days");

  // A version folder that is not there itself is not the newest.
  EXPECT_EQ(status(Rule::versioned_engine, base / "kotlin-native-prebuilt-macos-aarch64-3.0.0"), "free:");
}

// Every rule that keeps the newest or the last used version of a folder offered the only one as
// free when the folder above it could be passed through but not listed.
TEST_F(VersionRules, VersionWhoseSiblingsCantBeListedIsUnknown) {
  struct Case {
    Rule rule;
    fs::path path;
    std::string listed;  // the answer while the siblings can be listed
  };
  const std::vector<Case> cases = {
      {Rule::device_support, home_ / "Library/Developer/Xcode/iOS DeviceSupport/17.2 (21C62)",
       "in use: the newest version here"},
      {Rule::versioned_engine, home_ / ".konan/kotlin-native-prebuilt-macos-aarch64-2.0.21",
       "in use: the newest version here"},
      {Rule::editor_cached_data, home_ / "Library/Application Support/Code/CachedData/aaaa",
       "in use: the one used last"},
      {Rule::ide_settings, home_ / "Library/Application Support/JetBrains/IntelliJIdea2024.1",
       "in use: the newest IntelliJIdea here"},
      {Rule::android_build_tools, home_ / "Library/Android/sdk/build-tools/34.0.0",
       "in use: the newest Android build tools here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    folder(c.path);
    // Asked first with the folder open, so that the only thing that differs in the second answer
    // is the missing permission to list.
    EXPECT_EQ(status(c.rule, c.path), c.listed);
    const fs::path parent = c.path.parent_path();
    ::chmod(parent.c_str(), 0311);
    // Mode 0311 leaves the owner write and pass-through but no listing. A process with the right
    // to override file permissions, such as root, would list the folder anyway, so the question is
    // asked without that right. The mode is put back afterwards so that the home can be cleaned
    // up.
    const std::string got = testkit::run_without_dac_override([&] { return status(c.rule, c.path); });
    ::chmod(parent.c_str(), 0755);
    EXPECT_EQ(got, "unknown: the other installed versions can't be listed (I/O error at " + parent.string() +
                       ": Permission denied (os error 13))");
  }
}

// Xcode archives -----------------------------------------------------------------------------

plist::Value text(std::string value) {
  plist::Value v;
  v.type = plist::Type::string;
  v.text = std::move(value);
  return v;
}

// The entries are a vector of pairs, so they keep the order in which they are given.
plist::Value dict(std::vector<std::pair<std::string, plist::Value>> entries) {
  plist::Value v;
  v.type = plist::Type::dict;
  v.entries = std::move(entries);
  return v;
}

// Property lists count dates in seconds from the start of 2001 in UTC, not from 1970.
plist::Value date(double seconds_since_2001) {
  plist::Value v;
  v.type = plist::Type::date;
  v.real = seconds_since_2001;
  return v;
}

// Archives lie in dated folders below one Archives folder, so the rivals of an archive are found
// across its parent's siblings, not just beside it.
class Archives : public VersionRules {
 protected:
  // An archive of `bundle` in the dated folder `day`, its Info.plist in `format`.
  fs::path archive(const std::string& day, const std::string& name, const std::string& bundle, double created,
                   plist::Format format = plist::Format::xml, const std::string& build = "41") {
    const fs::path dir = home_.dir("Library/Developer/Xcode/Archives/" + day + "/" + name + ".xcarchive");
    std::vector<std::pair<std::string, plist::Value>> app{{"CFBundleShortVersionString", text("1.0")},
                                                          {"CFBundleVersion", text(build)}};
    if (!bundle.empty()) app.insert(app.begin(), {"CFBundleIdentifier", text(bundle)});
    // Name is "Shop" whatever the bundle or folder is called. The answers show this name, while
    // archives are grouped by bundle identifier.
    testkit::write_file(dir / "Info.plist",
                        plist::write(dict({{"ApplicationProperties", dict(app)},
                                           {"CreationDate", date(created)},
                                           {"Name", text("Shop")}}),
                                     format));
    return dir;
  }
  std::string status_of(const fs::path& path) { return status(Rule::xcode_archive, path); }

  // Adding the 978,307,200 seconds between 1970 and 2001 gives the Unix time 1,704,449,430, which
  // is the moment named here.
  static constexpr double kJan5 = 726142230;  // 2024-01-05T10:10:30Z
};

TEST_F(Archives, InfoPlistRead) {
  const fs::path xml = archive("2024-01-05", "Shop 1", "com.acme.shop", kJan5 + 0.75);
  const fs::path binary = archive("2024-01-05", "Shop 2", "com.acme.shop", kJan5, plist::Format::binary, "42");
  // The 0.75 seconds are dropped, so both archives show the same time. The version text joins the
  // short version and the build number in parentheses.
  EXPECT_EQ(archive_info(xml), (ArchiveInfo{"com.acme.shop", "Shop", "1.0 (41)", "2024-01-05T10:10:30Z"}));
  EXPECT_EQ(archive_info(binary), (ArchiveInfo{"com.acme.shop", "Shop", "1.0 (42)", "2024-01-05T10:10:30Z"}));

  // No Name: the bundle id; no versions or date: empty parts.
  testkit::write_file(xml / "Info.plist",
                      plist::write(dict({{"ApplicationProperties", dict({{"CFBundleIdentifier", text("com.a")}})},
                                         {"CreationDate", text("2024-01-05T10:10:30Z")}}),
                                   plist::Format::xml));
  // CreationDate is a string here and not a date value, so it counts as missing even though it
  // looks like a date. With both version parts absent only " ()" is left.
  EXPECT_EQ(archive_info(xml), (ArchiveInfo{"com.a", "com.a", " ()", ""}));

  struct Bad {
    std::string what;
    std::string bytes;
  } bad[] = {
      {"no bundle id", plist::write(dict({{"ApplicationProperties", dict({{"CFBundleVersion", text("1")}})}}),
                                    plist::Format::binary)},
      {"empty bundle id", plist::write(dict({{"ApplicationProperties", dict({{"CFBundleIdentifier", text("")}})}}),
                                       plist::Format::xml)},
      {"properties not a dict", plist::write(dict({{"ApplicationProperties", text("com.a")}}), plist::Format::xml)},
      {"root not a dict", plist::write(text("com.a"), plist::Format::xml)},
      {"not a property list", "{\"Name\": \"Shop\"}"},
  };
  for (const Bad& b : bad) {
    testkit::write_file(xml / "Info.plist", b.bytes);
    EXPECT_EQ(archive_info(xml), std::nullopt) << b.what;
  }
  // The old file must go first, as mkfifo fails on an existing path. Opening a pipe for reading
  // can block until a writer comes, so the reader has to refuse it by its type.
  fs::remove(xml / "Info.plist");
  ASSERT_EQ(::mkfifo((xml / "Info.plist").c_str(), 0644), 0);
  EXPECT_EQ(archive_info(xml), std::nullopt) << "fifo";
  EXPECT_EQ(status_of(xml), "unknown: its Info.plist can't be read");
}

TEST_F(Archives, TheTwoNewestOfAnAppStay) {
  const fs::path first = archive("2024-01-05", "Shop 1", "com.acme.shop", kJan5);
  const fs::path second = archive("2024-01-06", "Shop 2", "com.acme.shop", kJan5 + 0.5, plist::Format::binary);
  // One hour older than the other two, so two archives are newer and this third one may go.
  const fs::path third = archive("2024-01-05", "Shop 3", "com.acme.shop", kJan5 - 3600, plist::Format::xml, "40");
  // Newer than all three and also named "Shop", but of another bundle, so it takes none of their
  // places.
  archive("2024-02-01", "Other", "com.acme.other", kJan5 + 86400 * 30);
  home_.file("Library/Developer/Xcode/Archives/2024-01-05/Shop 4.xcarchive.zip", "not an archive");
  EXPECT_EQ(status_of(first), "in use: one of the 2 newest archives of Shop");  // the same second
  EXPECT_EQ(status_of(second), "in use: one of the 2 newest archives of Shop");
  EXPECT_EQ(status_of(third), "free: an older archive of Shop 1.0 (40); the 2 newest of it stay");

  // One newer archive: the two of the same second still share the second place.
  archive("2024-03-01", "Shop 5", "com.acme.shop", kJan5 + 86400 * 60);
  // An archive stays while fewer than 2 of its app are newer, counted in whole seconds. Only Shop
  // 5 is newer than these two; neither is newer than the other.
  EXPECT_EQ(status_of(first), "in use: one of the 2 newest archives of Shop");
  archive("2024-03-02", "Shop 6", "com.acme.shop", kJan5 + 86400 * 61, plist::Format::binary, "50");
  // Shop 5 and Shop 6 are both newer now, so the pair of the same second goes together.
  EXPECT_EQ(status_of(first), "free: an older archive of Shop 1.0 (41); the 2 newest of it stay");
  EXPECT_EQ(status_of(second), "free: an older archive of Shop 1.0 (41); the 2 newest of it stay");
}

TEST_F(Archives, NameThatIsNotUtf8IsShownReplaced) {
  const fs::path old = archive("2024-01-01", "Old", "com.acme.shop", kJan5 - 10);
  archive("2024-01-05", "Shop 1", "com.acme.shop", kJan5);
  archive("2024-01-06", "Shop 2", "com.acme.shop", kJan5 + 10);
  // A binary list stores a one-byte string as it is, invalid bytes too.
  std::string binary = plist::write(dict({{"ApplicationProperties", dict({{"CFBundleIdentifier", text("com.acme.shop")},
                                                                          {"CFBundleVersion", text("7")}})},
                                          {"CreationDate", date(kJan5 - 10)},
                                          {"Name", text("ShopX")}}),
                                    plist::Format::binary);
  const std::size_t at = binary.find("ShopX");
  ASSERT_NE(at, std::string::npos);
  // Replaces the "X" with one invalid byte. The length stays the same, so the offsets inside the
  // binary list remain right.
  binary[at + 4] = '\xff';
  testkit::write_file(old / "Info.plist", binary);
  ASSERT_TRUE(archive_info(old));
  EXPECT_EQ(archive_info(old)->name, "Shop\xff");
  // The reader keeps the raw byte, and only the shown text replaces it. There is no short version
  // here, hence the two spaces before "(7)".
  EXPECT_EQ(status_of(old), "free: an older archive of Shop\uFFFD  (7); the 2 newest of it stay");
}

TEST_F(Archives, OutsideAnArchivesFolder) {
  const fs::path shop = archive("2024-01-05", "Shop", "com.acme.shop", kJan5);
  // A path too short to have a grandparent: the archive named from inside its dated folder.
  const fs::path was = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before anything is
  // checked and before the temporary home goes away.
  fs::current_path(shop.parent_path());
  const std::string got = status_of("Shop.xcarchive");
  fs::current_path(was);
  EXPECT_EQ(got, "unknown: not in Xcode's archives folder");
}

TEST_F(Archives, ArchiveInAFolderThatCantBeListedStillCounts) {
  const fs::path newest = archive("2024-03-01", "Shop 9", "com.acme.shop", kJan5 + 86400 * 60);
  archive("2024-01-05", "Shop 1", "com.acme.shop", kJan5);
  archive("2024-01-06", "Shop 2", "com.acme.shop", kJan5 + 1);
  // The dated folder can be passed through but not listed.
  ::chmod(newest.parent_path().c_str(), 0311);
  // The archive's own Info.plist can still be opened by its path, so it is counted although
  // listing its folder fails.
  const std::string got = testkit::run_without_dac_override([&] { return status_of(newest); });
  ::chmod(newest.parent_path().c_str(), 0755);
  EXPECT_EQ(got, "in use: one of the 2 newest archives of Shop");
}

// Many threads at once on one record ---------------------------------------------------------

TEST_F(VersionRules, ConcurrentCallsAgree) {
  const fs::path base = home_ / "Library/Developer/Xcode/iOS DeviceSupport";
  const fs::path newer = folder(base / "17.2 (21C62)");
  const fs::path older = folder(base / "16.4 (20E247)");
  std::vector<std::thread> threads;
  // Sized before the first thread starts. Each thread writes only its own element and the vector
  // doesn't grow, so the strings need no lock; the shared record is only read.
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) got[i] += status(Rule::device_support, i % 2 ? newer : older) + ";";
    });
  }
  // The results may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::string expected;
    for (int n = 0; n < 20; ++n) expected += (i % 2 ? "in use: the newest version here;" : "free:;");
    EXPECT_EQ(got[i], expected);
  }
}

}  // namespace
}  // namespace quorvel::devices

// The system's facts: the version read from os-release (quoting, trimming, the length rule, files
// that are no regular file), the home volume's space on a tmpfs mounted for the test and with
// HOME unset, the language through the background hook, and the privacy panes that open nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "mount_namespace.h"
#include "quorvel/desktop/background.h"
#include "system_desk.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;
using systemtest::Desk;

// The length rule counts the value after unquoting and trimming: 31 sevens inside quotes pass,
// although the raw value is 33 bytes, and 32 sevens give no version. When the key repeats, the
// last line wins. A commented key, a longer key such as VERSION_ID_LIKE, and a quote that is never
// closed all give no version. The lone byte 0xFF comes back as the three bytes EF BF BD, the UTF-8
// replacement character.
TEST(OsReleaseVersion, IsTheUnquotedTrimmedValueOfOneTo31Bytes) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  const std::string v31(31, '7');
  for (const Case& c : {
           Case{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
           Case{"VERSION_ID=24.04", "24.04"},
           Case{"VERSION_ID='3.19.1'\n", "3.19.1"},
           Case{"VERSION_ID=\"  12.4 \"\r\n", "12.4"},
           Case{"VERSION_ID=\"a\\\"b\\\\c\"\n", "a\"b\\c"},
           Case{"VERSION_ID=1\nVERSION_ID=2\n", "2"},
           Case{"VERSION_ID=\"" + v31 + "\"", v31},
           Case{"VERSION_ID=\"" + v31 + "7\"", std::nullopt},
           Case{"VERSION_ID=\" \t \"\n", std::nullopt},
           Case{"VERSION_ID=\n", std::nullopt},
           Case{"VERSION_ID=\"12\n", std::nullopt},
           Case{"NAME=Debian\nPRETTY_NAME=\"Debian trixie/sid\"\n", std::nullopt},
           Case{"#VERSION_ID=9\nVERSION_ID_LIKE=9\n", std::nullopt},
           Case{"VERSION_ID=\"1\xff\"", "1\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(version_from_os_release(c.text), c.version) << c.text;
  }
}

TEST(OsReleaseSystemName, TheDistributionsOwnNameWithItsVersion) {
  struct Case {
    std::string text;
    std::string name;
  };
  // One byte over the limit, so PRETTY_NAME is passed over and the name is built from the next
  // source: NAME=Short and VERSION_ID=1 give "Short 1".
  const std::string long_name(kMaxSystemNameBytes + 1, 'x');
  // The cases walk down the fallbacks: PRETTY_NAME as it stands, then NAME with VERSION_ID
  // appended if there is one, then "Linux" in place of a name. A blank PRETTY_NAME counts as
  // absent.
  for (const Case& c : {
           Case{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                "Debian GNU/Linux 12 (bookworm)"},
           Case{"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
           Case{"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
           Case{"VERSION_ID=3.19\n", "Linux 3.19"},
           Case{"", "Linux"},
           Case{"PRETTY_NAME=\"  \"\nNAME='Void'\n", "Void"},
           Case{"PRETTY_NAME=\"" + long_name + "\"\nNAME=Short\nVERSION_ID=1\n", "Short 1"},
           Case{"PRETTY_NAME=\"Caf\xe9 OS\"\n", "Caf\xEF\xBF\xBD OS"},
       }) {
    EXPECT_EQ(system_name_from_os_release(c.text), c.name) << c.text;
  }
  testkit::TempDir dir;
  EXPECT_EQ(read_system_name(dir.file("os-release", "NAME=Fedora\nVERSION_ID=40\n")), "Fedora 40");
  // A file that cannot be read gives no name at all, unlike empty text, which still gives "Linux"
  // above.
  EXPECT_EQ(read_system_name(dir / "missing"), std::nullopt);
}

TEST(OsReleaseVersion, OnlyARegularFileIsRead) {
  testkit::TempDir dir;
  auto file = dir.file("os-release", "ID=debian\nVERSION_ID=\"12\"\n");
  dir.symlink("link", file);
  dir.dir("folder");
  // Nothing ever opens the writing end, so a plain blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::optional<std::string> version;
  };
  // A link to a regular file is followed. /dev/zero never reaches an end, so a reader that went on
  // to end of file would not return.
  for (const Case& c : {Case{file, "12"}, Case{dir / "link", "12"}, Case{dir / "missing", std::nullopt},
                        Case{dir / "folder", std::nullopt}, Case{dir / "fifo", std::nullopt},
                        Case{"/dev/zero", std::nullopt}}) {
    EXPECT_EQ(read_macos_version(c.path), c.version) << c.path;
  }
}

TEST(SystemFacts, TheVersionCommandRepliesTheTextOrNull) {
  testkit::TempDir dir;
  SystemSeams seams;
  seams.os_release = dir.file("os-release", "VERSION_ID=\"12\"\n");
  Desk desk(seams);
  EXPECT_EQ(desk.call("macos_version").value(), "\"12\"");
  // The same desk answers all three calls, so the changed replies show that the file is read again
  // for each call. An empty value and a removed file both reply null.
  testkit::write_file(seams.os_release, "VERSION_ID=\n");
  EXPECT_EQ(desk.call("macos_version").value(), "null");
  fs::remove(seams.os_release);
  EXPECT_EQ(desk.call("macos_version").value(), "null");
}

// Puts the background hooks back as they were when the test ends.
class HooksKept {
 public:
  // The copy is taken before the test installs anything; the destructor puts it back even when an
  // assertion returns early.
  HooksKept() : kept_(background::hooks()) {}
  ~HooksKept() { background::install(kept_); }

 private:
  background::Hooks kept_;
};

TEST(SystemFacts, TheLanguageComesFromTheHookAndIsEnglishWhenItFails) {
  // Declared before the desk and so destroyed after it: the earlier hooks return only once the
  // desk is gone.
  HooksKept kept;
  Desk desk;
  background::Hooks hooks;
  hooks.macos_language = [] { return std::string("pt-BR"); };
  background::install(hooks);
  EXPECT_EQ(desk.call("system_language").value(), "\"pt-BR\"");
  // The return type must be spelled out, since a lambda that only throws would deduce void.
  hooks.macos_language = []() -> std::string { throw std::runtime_error("no language list"); };
  background::install(hooks);
  EXPECT_EQ(desk.call("system_language").value(), "\"en\"");
}

TEST(SystemFacts, APrivacyPaneIsReadAndNothingIsOpened) {
  Desk desk;
  EXPECT_EQ(desk.call("open_privacy_settings", R"({"pane":"full_disk_access"})").value(), "null");
  EXPECT_EQ(desk.call("open_privacy_settings", R"({"pane":"files_and_folders"})").value(), "null");
  auto refused = desk.call("open_privacy_settings", R"({"pane":"camera"})");
  // Stops the test on a success reply, so that error() is read only from a refusal.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("invalid args `pane` for command `open_privacy_settings`"), std::string::npos)
      << refused.error();
}

TEST(DiskSpace, IsTheHomeVolumesSpaceAndNullWithoutHome) {
  testkit::TempDir dir;
  const fs::path mount = dir.dir("volume");
  // The callback reports through its string: a "skip: " prefix, the name of the step that failed,
  // or the command's JSON reply.
  auto result = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto why = testkit::tmpfs_mount(mount, "size=4m"); !why.empty()) return "skip: " + why;
    testkit::ScopedEnv home("HOME", mount.c_str());
    Desk desk;
    auto empty = disk_space(mount.c_str());
    if (!empty || empty->total_bytes != 4u << 20 || empty->free_bytes != empty->total_bytes) return "empty volume";
    testkit::write_file(mount / "blob", testkit::noise(1 << 20, 1));
    auto used = disk_space(mount.c_str());
    // Free space must drop by at least the 1 MiB written: from 4194304 bytes to 3145728 or less.
    // The volume may use more than that for its own bookkeeping.
    if (!used || used->total_bytes != 4u << 20 || used->free_bytes + (1u << 20) > empty->free_bytes) {
      return "after writing 1 MiB";
    }
    return desk.call("disk_space").value();
  });
  if (!result) GTEST_SKIP() << "no private mount namespace here";
  // Searching backwards from position 0 matches only at the start, so this is a prefix test.
  if (result->rfind("skip: ", 0) == 0) GTEST_SKIP() << *result;
  auto reply = core::parse_strict(*result);
  // A step name such as "empty volume" is not JSON, so a failed step ends here with its name
  // printed.
  ASSERT_TRUE(reply) << *result;
  EXPECT_EQ((*reply)["total_bytes"], 4u << 20) << *result;
  EXPECT_EQ(result->rfind("{\"free_bytes\":", 0), 0u) << *result;
}

TEST(DiskSpace, HomeUnsetOrNowhereRepliesNull) {
  Desk desk;
  {
    // The inner scope restores HOME before the second override, so each case starts from the
    // original value.
    testkit::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(desk.call("disk_space").value(), "null");
  }
  testkit::ScopedEnv home("HOME", (desk.home / "nowhere").c_str());
  EXPECT_EQ(desk.call("disk_space").value(), "null");
}

}  // namespace
}  // namespace quorvel::desktop::commands

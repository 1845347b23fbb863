// Shown-only items in a temporary home and system root: virtual machine folders of every row,
// OrbStack, Multipass and Podman through stand-ins, device backups readable and not, the Nix store
// and MacPorts; and the readers of those tools' output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quorvel/core/plist.h"
#include "quorvel/tools/shown.h"
#include "tools_fixture.h"

namespace quorvel::tools::shown {
namespace shown_test {

using test::ids;
using test::details;

namespace fs = std::filesystem;
using core::ReasonCode;
using core::RiskClass;
using test::ToolRoot;
namespace plist = core::plist;

// The one clock value handed to discover in these tests, whether through look() or directly, so
// results don't depend on when the tests run.
constexpr std::int64_t kNowMs = 1704844800000;

// Sets the type tag and its matching member by hand. Entries are a list of pairs, so their order
// is kept and nothing here rejects a repeated key.
plist::Value dict(std::vector<std::pair<std::string, plist::Value>> entries) {
  plist::Value v;
  v.type = plist::Type::dict;
  v.entries = std::move(entries);
  return v;
}

// Makes a string node even when the text looks like a number: text("42") and integer(42) differ in
// type, which the volume_used cases rely on.
plist::Value text(std::string s) {
  plist::Value v;
  v.type = plist::Type::string;
  v.text = std::move(s);
  return v;
}

// Takes a signed number so that a test can write a negative capacity, such as -1, and check that
// the reader turns it down.
plist::Value integer(std::int64_t n) {
  plist::Value v;
  v.type = plist::Type::integer;
  v.integer = n;
  return v;
}

class ShownTest : public ::testing::Test {
 protected:
  fs::path home() const { return root.dir() / "home"; }
  // Gives the full path of a folder that can be filled at once, as the OrbStack test does when it
  // copies a program into it.
  fs::path in_home(const fs::path& rel) const { return root.dir().dir(fs::path("home") / rel); }
  // A stand-in for `name` that answers `args` with the contents of a reply file and `exit`.
  void answer(const std::string& name, const std::string& args, std::string_view reply, int exit = 0) {
    // Made once per name, so a test may call answer() repeatedly for one tool and only add rules.
    if (!fs::exists(root.bin() / name)) root.standin(name);
    // The counter keeps reply files apart: a first answer for multipass goes to multipass0 and a
    // second one for podman to podman1, so no earlier rule loses its file.
    auto file = root.dir().file("replies/" + name + std::to_string(replies++), reply);
    // The "@" makes the last field a path to the reply, so JSON and XML need no escaping; the
    // orbctl rules below give their short text in place instead.
    root.rule({name, args, std::to_string(exit), "@" + file.native()});
  }
  // Uses a new token that nothing cancels. Only the home folder is passed, so the Nix and MacPorts
  // tests depend on ToolRoot for the system root.
  Found look() { return discover(home(), core::CancellationToken(), kNowMs); }

  ToolRoot root;
  int replies = 0;
};

TEST_F(ShownTest, VirtualMachineFoldersOfEveryRow) {
  // The order of the rows is part of the test: the expected ids are built row by row and compared
  // as one list, so a new row must stand where discover would list it.
  const struct {
    const char* folder;
    std::vector<const char*> made;  // folders made inside; the first is the machine, if any
    const char* tool;
    const char* label;
    const char* reason;
  } rows[] = {
      {".colima/_lima",
       {"default", "_config"},
       "colima",
       "default",
       "a Colima virtual machine with its containers and volumes; `colima delete` removes it"},
      {".lima",
       {"dev.box", "_config", ".cache"},
       "lima",
       "dev.box",
       "a Lima virtual machine; `limactl delete` removes it"},
      {".local/share/containers/podman/machine/applehv",
       {"podman-machine-default"},
       "podman",
       "podman-machine-default",
       "a Podman virtual machine with its containers; `podman machine rm` removes it"},
      {".local/share/containers/podman/machine/libkrun",
       {"krun"},
       "podman",
       "krun",
       "a Podman virtual machine with its containers; `podman machine rm` removes it"},
      {"Library/Containers/com.utmapp.UTM/Data/Documents",
       {"Linux.utm", "notes", ".utm"},
       "utm",
       "Linux",
       "a UTM virtual machine; delete it in UTM if you no longer need it"},
      {"Parallels",
       {"Win11.pvm", "Other"},
       "parallels",
       "Win11",
       "a Parallels virtual machine; delete it in Parallels Desktop if you no longer need it"},
      {"VirtualBox VMs",
       {"Ubuntu 22.04"},
       "virtualbox",
       "Ubuntu 22.04",
       "a VirtualBox virtual machine; delete it in VirtualBox if you no longer need it"},
      {".tart/vms", {"sonoma"}, "tart", "sonoma", "a Tart virtual machine; `tart delete` removes it"},
  };
  std::vector<std::string> want;
  for (const auto& row : rows) {
    // Each folder gets a file, so names such as "_config", ".cache", "notes" and ".utm" can't be
    // left out merely for being empty.
    for (const char* name : row.made) root.dir().file(fs::path("home") / row.folder / name / "disk.img", "disk");
    // The id holds the whole path with its suffix, while the label may drop it: the UTM id ends in
    // "Linux.utm" and its label is "Linux".
    want.push_back(std::string("vm:") + row.tool + ":" + (home() / row.folder / row.made[0]).native());
  }
  // Neither a link to a machine folder, a plain file nor a name that is not UTF-8 is a machine.
  auto utm = home() / rows[4].folder;
  // The link's name ends in .utm and its target is a real machine, so only its being a link can
  // keep it out. The folder comes from rows[4], the UTM row; a row put in ahead of it would shift
  // that index.
  fs::create_directory_symlink(utm / "Linux.utm", utm / "Link.utm");
  root.dir().file(fs::path("home/.tart/vms/notes.txt"), "x");
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this folder name can't be read as text.
  root.dir().dir(fs::path("home/.lima") / "\xff\xfe");

  auto found = look();
  // Compares the full list, so a folder wrongly taken for a machine fails here as much as a
  // missing one.
  EXPECT_EQ(ids(found.entries), want);
  EXPECT_TRUE(found.notes.empty());
  // Bounded by both lengths because the check above doesn't stop the test: with a wrong count the
  // loop still stays inside both lists.
  for (std::size_t i = 0; i < found.entries.size() && i < std::size(rows); ++i) {
    const auto& e = found.entries[i];
    EXPECT_EQ(e.tool, "vm");
    EXPECT_EQ(e.label, rows[i].label);
    EXPECT_EQ(e.path, home() / rows[i].folder / rows[i].made[0]);
    EXPECT_EQ(details(e), std::vector<std::string>{rows[i].reason});
    // These items are for information only: a protected reason, blocked risk and no action, though
    // their size is still measured.
    EXPECT_EQ(e.assessment.reasons[0].code, ReasonCode::protected_);
    EXPECT_EQ(e.assessment.risk, RiskClass::blocked);
    EXPECT_FALSE(e.action);
    EXPECT_GT(e.bytes, 0u);
  }
}

TEST_F(ShownTest, MachinesSortedByPathWithTheirLastChange) {
  // Made before "a", so that creation order differs from the path order expected below.
  auto b = root.dir().file("home/.lima/b/deep/er/disk", "x");
  auto a = root.dir().file("home/.lima/a/disk", "x");
  root.dir().file("home/.lima/c\nd/disk", "x");  // a line feed in the name is only a name
  // The newest time sits only on the file deep inside; the loop then gives the folders above it an
  // older one. The expected value can therefore come only from looking through the whole tree, not
  // from the machine folder alone.
  testkit::set_mtime(b, 1'650'000'000);
  for (auto p : {b.parent_path(), b.parent_path().parent_path(), home() / ".lima/b"})
    testkit::set_mtime(p, 1'600'000'000);
  auto found = look();
  ASSERT_EQ(ids(found.entries), (std::vector<std::string>{"vm:lima:" + (home() / ".lima/a").native(),
                                                          "vm:lima:" + (home() / ".lima/b").native(),
                                                          "vm:lima:" + (home() / ".lima/c\nd").native()}));
  EXPECT_EQ(found.entries[2].label, "c\nd");
  // File times are set in seconds and entries hold milliseconds, hence 1'650'000'000 becomes
  // 1'650'000'000'000.
  EXPECT_EQ(found.entries[1].last_used_ms, 1'650'000'000'000);
  // The times under "a" were left as the file system set them, so only the presence of a value can
  // be checked.
  EXPECT_TRUE(found.entries[0].last_used_ms);
}

TEST_F(ShownTest, OrbStackWithAndWithoutOrbctl) {
  auto data = in_home("Library/Group Containers/HUAQ24HBR6.dev.orbstack/data");
  root.dir().file("home/Library/Group Containers/HUAQ24HBR6.dev.orbstack/data/data.img", "img");
  const std::string disk =
      "OrbStack's disk: its Docker images, containers and Linux machines; Docker's items are listed on their own, and "
      "`orb delete` removes a machine";

  // Looks once before orbctl is there: the data folder alone must give the item, with just the
  // disk text.
  auto alone = look();
  ASSERT_EQ(ids(alone.entries), std::vector<std::string>{"vm:orbstack"});
  EXPECT_EQ(alone.entries[0].label, "OrbStack");
  EXPECT_EQ(alone.entries[0].path, data);
  EXPECT_EQ(details(alone.entries[0]), std::vector<std::string>{disk});
  EXPECT_TRUE(alone.entries[0].last_used_ms);

  // orbctl lives in the home folder's .orbstack/bin.
  auto orbctl = in_home(".orbstack/bin") / "orbctl";
  // Copied by hand rather than made with root.standin(), because the test is about finding the
  // program in this folder of the home.
  fs::copy_file(testkit::standin_program(), orbctl);
  // The reply has an empty line and a padded one. Blank lines are dropped and spaces trimmed, so
  // the names come out as "ubuntu, arch".
  root.rule({"orbctl", "list -q", "0", "ubuntu\\n\\n  arch \\n"});
  EXPECT_EQ(details(look().entries[0]), (std::vector<std::string>{disk, "its Linux machines: ubuntu, arch"}));

  // A failing or silent orbctl adds nothing.
  ToolRoot silent;
  fs::create_directories(silent.dir() / "home/Library/Group Containers/HUAQ24HBR6.dev.orbstack/data");
  fs::create_directories(silent.dir() / "home/.orbstack/bin");
  fs::copy_file(testkit::standin_program(), silent.dir() / "home/.orbstack/bin/orbctl");
  // The program succeeds but prints only a space and a line end. Nothing is left after trimming,
  // so no "its Linux machines:" detail with an empty list may appear.
  silent.rule({"orbctl", "list -q", "0", " \\n"});
  // Calls discover directly because look() is tied to the home of the fixture's own root.
  auto quiet = discover(silent.dir() / "home", core::CancellationToken(), kNowMs);
  ASSERT_EQ(quiet.entries.size(), 1u);
  EXPECT_EQ(details(quiet.entries[0]), std::vector<std::string>{disk});
}

TEST_F(ShownTest, MultipassMachines) {
  // Sizes may be text or numbers and are added per machine: primary has 100 + 200 = 300, and its
  // "total" isn't counted. For dev the two negative sizes are skipped, not subtracted, which
  // leaves 1000.
  answer("multipass", "info --all --format json", R"({"errors":[],"info":{
      "primary":{"disks":{"sda1":{"used":"100","total":"5"},"sdb":{"used":"200"}}},
      "dev":{"disks":{"sda1":{"used":1000},"sdb":{"used":"-5"},"sdc":{"used":-5}}}}})");
  auto found = look();
  // The machines keep the order of the reply; sorted by name, dev would come first.
  ASSERT_EQ(ids(found.entries), (std::vector<std::string>{"vm:multipass:primary", "vm:multipass:dev"}));
  EXPECT_EQ(found.entries[0].bytes, 300u);
  EXPECT_EQ(found.entries[0].label, "primary");
  EXPECT_FALSE(found.entries[0].path);
  EXPECT_EQ(found.entries[1].bytes, 1000u);
  EXPECT_EQ(
      details(found.entries[0]),
      std::vector<std::string>{"a Multipass virtual machine; `multipass delete` and then `multipass purge` remove it"});
}

TEST_F(ShownTest, MultipassFailingAddsNothing) {
  // The reply is well formed and names a machine, so the exit code 1 alone must be what discards
  // it.
  answer("multipass", "info --all --format json", R"({"info":{"a":{"disks":{}}}})", 1);
  EXPECT_TRUE(look().entries.empty());
}

TEST_F(ShownTest, PodmanImages) {
  const std::string id = "0123456789abcdef0123";
  // The two images differ in name, container count and the form of their size, so each optional
  // field is seen both present and absent.
  answer("podman", "images --format json", R"([{"Id":")" + id + R"(","Size":2000},
             {"Id":"named","Names":["quay.io/x/y:1"],"Containers":2,"Size":"1.5 GB"}])");
  auto found = look();
  ASSERT_EQ(ids(found.entries), (std::vector<std::string>{"podman:image:" + id, "podman:image:named"}));
  const std::string rm = "remove it with `podman image rm`; whether `podman pull` can get it back can't be told";
  EXPECT_EQ(found.entries[0].label, "<none> 0123456789ab");
  EXPECT_EQ(found.entries[0].tool, "podman");
  EXPECT_EQ(found.entries[0].bytes, 2000u);
  EXPECT_EQ(details(found.entries[0]), std::vector<std::string>{rm});
  EXPECT_EQ(found.entries[1].label, "quay.io/x/y:1");
  // The units are decimal: "1.5 GB" is 1.5 times 1'000'000'000, not a multiple of 1024.
  EXPECT_EQ(found.entries[1].bytes, 1'500'000'000u);
  // The text about a container comes from the count of 2 and follows the usual removal text. The
  // first image gives no count and gets only the latter.
  EXPECT_EQ(details(found.entries[1]),
            (std::vector<std::string>{rm, "used by a container (running or stopped); remove the container first"}));
  EXPECT_EQ(found.entries[1].assessment.risk, RiskClass::blocked);
}

TEST_F(ShownTest, UnreadableBackupsGiveTheNoteAndNoEntries) {
  auto backups = in_home("Library/Application Support/MobileSync/Backup");
  // Puts a backup inside, so that finding no entries can't be explained by an empty folder.
  root.dir().file("home/Library/Application Support/MobileSync/Backup/abc/Info.plist", "x");
  // Mode 0 stops the folder from being listed. It is put back before the result is checked, so the
  // temporary tree can be removed afterwards.
  ASSERT_EQ(::chmod(backups.c_str(), 0), 0);
  // A privileged user passes over permission bits, which would make the folder readable after all.
  // The result is returned as one string, each note on its own line and then the number of
  // entries, so the expected text ends in "\n0".
  auto out = testkit::run_without_dac_override([&] {
    auto found = look();
    std::string text;
    for (const auto& n : found.notes) text += n + "\n";
    return text + std::to_string(found.entries.size());
  });
  ::chmod(backups.c_str(), 0755);
  EXPECT_EQ(out, backups.native() + ": iPhone and iPad backups can't be read without Full Disk Access\n0");
}

TEST_F(ShownTest, BackupsNamedByTheirDevice) {
  const fs::path base = "home/Library/Application Support/MobileSync/Backup";
  // The first two backups hold the same key in XML and in binary form; both must give the device's
  // name.
  root.dir().file(base / "00008101-aaaa/Info.plist",
                  plist::write(dict({{"Device Name", text("Anna's iPhone")}}), plist::Format::xml));
  root.dir().file(base / "00008101-bbbb/Info.plist",
                  plist::write(dict({{"Device Name", text("iPad")}, {"Build", text("21A")}}), plist::Format::binary));
  // A valid list without a device name falls back to the folder's name, as do the broken list and
  // the one that isn't a plain file below.
  root.dir().file(base / "00008101-cccc/Info.plist", plist::write(dict({{"Build", text("21A")}}), plist::Format::xml));
  root.dir().file(base / "00008101-dddd/Info.plist", "not a property list");
  root.dir().dir(base / "00008101-eeee");
  // Opening a pipe to read normally waits for a writer, and there is none. A reader that opened
  // Info.plist without checking its kind would hang the test here.
  ASSERT_EQ(::mkfifo((root.dir() / base / "00008101-eeee/Info.plist").c_str(), 0644), 0);
  // A hidden folder and a plain file beside the backups must give neither an entry nor a note.
  root.dir().dir(base / ".hidden");
  root.dir().file(base / "stray.txt", "x");

  auto found = look();
  EXPECT_TRUE(found.notes.empty());
  std::vector<std::string> labels;
  for (const auto& e : found.entries) labels.push_back(e.label);
  // Sorted by folder, not by label: "Anna's iPhone" comes first because its folder ends in aaaa,
  // although the labels starting with digits would sort ahead of it.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Anna's iPhone", "iPad", "00008101-cccc", "00008101-dddd", "00008101-eeee"}));
  const auto& first = found.entries[0];
  EXPECT_EQ(first.id, "backup:" + (root.dir() / base / "00008101-aaaa").native());
  EXPECT_EQ(first.tool, "backup");
  EXPECT_EQ(first.path, root.dir() / base / "00008101-aaaa");
  EXPECT_GT(first.bytes, 0u);
  EXPECT_EQ(details(first), std::vector<std::string>{"a backup of an iPhone or iPad; nothing makes it again. Delete it "
                                                     "in the Finder: connect the device, then Manage Backups"});
}

TEST_F(ShownTest, MissingBackupsFolderIsNoProblem) {
  // The home is empty here. A folder that isn't there stays silent, unlike one that can't be read,
  // which gives a note.
  auto found = look();
  EXPECT_TRUE(found.entries.empty());
  EXPECT_TRUE(found.notes.empty());
}

TEST_F(ShownTest, NixStoreSizeFromDiskutil) {
  fs::create_directories(root.root() / "nix/store/abc-hello");
  const std::string id = "nix:store";
  const std::string reason =
      "clean it with `nix-collect-garbage`, which removes what no generation uses; with `-d` it also deletes old "
      "generations, so you can't go back to them. Quorvel doesn't run it";

  auto missing = look();  // no diskutil at all
  ASSERT_EQ(ids(missing.entries), std::vector<std::string>{id});
  // The store is listed even when its size can't be learned; the size is then 0.
  EXPECT_EQ(missing.entries[0].bytes, 0u);
  EXPECT_EQ(missing.entries[0].label, "nix store");
  EXPECT_EQ(missing.entries[0].tool, "nix");
  EXPECT_EQ(missing.entries[0].path, root.root() / "nix/store");
  EXPECT_EQ(details(missing.entries[0]), std::vector<std::string>{reason});

  // The reply itself is valid and holds a size, so an entry that still shows 0 proves the exit
  // code is checked before the output is used.
  answer("diskutil", "info -plist *", plist::write(dict({{"CapacityInUse", integer(123456)}}), plist::Format::xml), 1);
  EXPECT_EQ(look().entries[0].bytes, 0u);  // failing

  // A second root is needed because the fixture's diskutil already has a failing rule.
  ToolRoot answering;
  fs::create_directories(answering.root() / "nix/store");
  answering.standin("diskutil");
  auto reply =
      answering.dir().file("reply", plist::write(dict({{"CapacityInUse", integer(123456)}}), plist::Format::xml));
  // This rule spells out the argument: diskutil must be asked about the nix folder, not about
  // nix/store, which is the path the entry shows.
  answering.rule({"diskutil", "info -plist " + (answering.root() / "nix").native(), "0", "@" + reply.native()});
  auto found = discover(answering.dir() / "home", core::CancellationToken(), kNowMs);
  ASSERT_EQ(found.entries.size(), 1u);
  EXPECT_EQ(found.entries[0].bytes, 123456u);
}

TEST_F(ShownTest, MacPortsCountsItsThreeFolders) {
  auto distfiles = root.root() / "opt/local/var/macports/distfiles";
  fs::create_directories(distfiles);
  testkit::write_file(distfiles / "a.tar.gz", std::string(10000, 'x'));
  // Five times the size of the archive, so counting the registry by mistake would show clearly in
  // the total.
  testkit::write_file(root.root() / "opt/local/var/macports/registry/registry.db", std::string(50000, 'x'));
  auto found = look();
  ASSERT_EQ(ids(found.entries), std::vector<std::string>{"macports"});
  // Compared with measure() over the one folder rather than with 10000, so the test doesn't fix
  // how a file's size is counted.
  EXPECT_EQ(found.entries[0].bytes, measure(distfiles, core::CancellationToken()));
  EXPECT_GT(found.entries[0].bytes, 0u);
  EXPECT_EQ(found.entries[0].label, "MacPorts");
  EXPECT_EQ(found.entries[0].path, root.root() / "opt/local/var/macports");
  EXPECT_EQ(
      details(found.entries[0]),
      std::vector<std::string>{"clean it with `sudo port reclaim`; it needs an administrator password, so Quorvel "
                               "doesn't run it"});
}

TEST_F(ShownTest, EntriesComeInStepOrder) {
  // One item from each source, so the list below shows the order in which discover goes through
  // them.
  root.dir().file("home/.tart/vms/sonoma/disk", "x");
  root.dir().file("home/Library/Group Containers/HUAQ24HBR6.dev.orbstack/data/x", "x");
  // A machine without any disks is still listed; the last check of this test expects 0 bytes for
  // it.
  answer("multipass", "info --all --format json", R"({"info":{"m":{}}})");
  answer("podman", "images --format json", R"([{"Id":"p"}])");
  root.dir().dir("home/Library/Application Support/MobileSync/Backup/dev");
  fs::create_directories(root.root() / "nix/store");
  fs::create_directories(root.root() / "opt/local/var/macports");
  auto found = look();
  // The order is that of the steps, not of the ids: sorted as text, "backup:" would come first and
  // "vm:orbstack" ahead of "vm:tart".
  EXPECT_EQ(ids(found.entries),
            (std::vector<std::string>{
                "vm:tart:" + (home() / ".tart/vms/sonoma").native(), "vm:orbstack", "vm:multipass:m", "podman:image:p",
                "backup:" + (home() / "Library/Application Support/MobileSync/Backup/dev").native(), "nix:store",
                "macports"}));
  EXPECT_EQ(found.entries[2].bytes, 0u);
}

TEST(ShownReaders, Multipass) {
  using Machines = std::vector<std::pair<std::string, std::uint64_t>>;
  // In the first case only "+7" counts: 18446744073709551616 is 2^64, one more than 64 bits hold,
  // and "1.5" isn't whole. In the second, odd values add nothing but the machines stay, even "c",
  // which is a bare number. If "info" isn't an object or is absent, the list is empty.
  const struct {
    const char* text;
    Machines machines;
  } cases[] = {
      {R"({"info":{"a":{"disks":{"x":{"used":"+7"},"y":{"used":"18446744073709551616"},"z":{"used":"1.5"}}}}})",
       {{"a", 7}}},
      {R"({"info":{"a":{"disks":{"x":{"used":null},"y":{"used":2.5},"z":"used"}},"b":{"disks":[]},"c":5}})",
       {{"a", 0}, {"b", 0}, {"c", 0}}},
      {R"({"info":[]})", {}},
      {R"({"errors":[]})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_multipass(c.text), c.machines) << c.text;
}

TEST(ShownReaders, PodmanImages) {
  auto images = parse_podman_images(R"([
      {"Id":"short","Names":[7,"x"],"Size":-4,"Containers":-1},
      {"Id":"a","Names":[],"Size":"12 KiB","Containers":3},
      {"Names":["no id"]}, {"Id":5}, "x",
      {"Id":"b","Names":["b:1"],"Size":"2kB","Containers":"2"}])");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0], (PodmanImage{"short", "<none> short", 0, 0}));
  // "12 KiB" isn't a unit the reader takes, so the size is 0 while the image and its count of 3
  // are kept.
  EXPECT_EQ(images[1], (PodmanImage{"a", "<none> a", 0, 3}));
  // "2kB" is read as 2000, but a container count given as text isn't accepted and stays 0.
  EXPECT_EQ(images[2], (PodmanImage{"b", "b:1", 2000, 0}));
  // The top level must be an array; a single image object on its own gives nothing.
  EXPECT_TRUE(parse_podman_images(R"({"Id":"a"})").empty());
  EXPECT_TRUE(parse_podman_images("").empty());
}

TEST(ShownReaders, VolumeUsed) {
  // A list with a number inside, to show that the reader wants a dictionary on top and doesn't
  // pick up just any integer.
  plist::Value top_array;
  top_array.type = plist::Type::array;
  top_array.items.push_back(integer(5));
  // A capacity of 0 is a real answer and differs from no answer, hence the optional. A negative
  // number, a number written as text and a missing key all give none.
  const struct {
    std::string text;
    std::optional<std::uint64_t> used;
  } cases[] = {
      {plist::write(dict({{"CapacityInUse", integer(42)}, {"MountPoint", text("/nix")}}), plist::Format::xml), 42},
      {plist::write(dict({{"CapacityInUse", integer(0)}}), plist::Format::xml), 0},
      {plist::write(dict({{"CapacityInUse", integer(-1)}}), plist::Format::xml), std::nullopt},
      {plist::write(dict({{"CapacityInUse", text("42")}}), plist::Format::xml), std::nullopt},
      {plist::write(dict({{"Other", integer(42)}}), plist::Format::xml), std::nullopt},
      {plist::write(top_array, plist::Format::xml), std::nullopt},
      {plist::write(dict({{"CapacityInUse", integer(42)}}), plist::Format::binary), std::nullopt},  // XML only
      {"Could not find disk: /nix", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_used(c.text), c.used) << c.text;
}

}  // namespace
}  // namespace quorvel::tools::shown

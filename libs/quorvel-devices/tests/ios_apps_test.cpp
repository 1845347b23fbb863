// Apps read from a simulator's data folder made in a temporary folder with property lists
// written by the property-list layer, and the strict records behind them in XML and binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvel/core/size.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/ios_apps.h"
#include "testkit.h"

namespace quorvel::devices::ios {
namespace ios_apps_test {

namespace fs = std::filesystem;
namespace plist = core::plist;
using plist::Format;
using plist::Type;
using plist::Value;
using Entries = std::vector<std::pair<std::string, Value>>;

// Sets `type` together with the member that belongs to it. A Value is filled in by hand here, so
// setting one without the other would describe a different node.
Value text(std::string t) {
  Value v;
  v.type = Type::string;
  v.text = std::move(t);
  return v;
}

Value number(std::int64_t n) {
  Value v;
  v.type = Type::integer;
  v.integer = n;
  return v;
}

Value dict(Entries entries) {
  Value v;
  v.type = Type::dict;
  v.entries = std::move(entries);
  return v;
}

// A property list whose top level names `key` twice: written with a stand-in key of the same
// length, whose bytes are then replaced by `key`'s.
std::string with_key_twice(Entries entries, const std::string& key, Format format) {
  std::string stand_in = key;
  stand_in.back() = stand_in.back() == 'X' ? 'Y' : 'X';
  entries.emplace_back(stand_in, text("second"));
  std::string bytes = plist::write(dict(std::move(entries)), format);
  const auto at = bytes.find(stand_in);
  EXPECT_NE(at, std::string::npos);
  bytes.replace(at, key.size(), key);
  return bytes;
}

// Gives nullopt both when the bytes are no property list and when the record refuses the parsed
// document, so a failed expectation alone does not tell which of the two said no.
std::optional<InfoPlist> info_from(const std::string& bytes) {
  auto doc = plist::parse(bytes);
  if (!doc) return std::nullopt;
  return InfoPlist::from(*doc);
}

TEST(SimulatorRecords, InfoPlistIsStrictInBothForms) {
  const Entries full{{"CFBundleIdentifier", text("com.acme.shop")},
                     {"CFBundleDisplayName", text("Shop")},
                     {"CFBundleName", text("ShopApp")},
                     {"CFBundleShortVersionString", text("1.2")},
                     {"UIDeviceFamily", number(1)}};
  // The same expectations run on both written forms, because a repeated key or a wrong type has to
  // be noticed whichever form the bytes had.
  for (Format format : {Format::xml, Format::binary}) {
    SCOPED_TRACE(format == Format::xml ? "xml" : "binary");
    const auto info = info_from(plist::write(dict(full), format));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bundle_identifier, "com.acme.shop");
    EXPECT_EQ(info->display_name, "Shop");
    EXPECT_EQ(info->name, "ShopApp");
    EXPECT_EQ(info->short_version, "1.2");

    // The identifier alone is enough for a record. An optional key that is absent reads as
    // nullopt, unlike one present with the wrong type, which makes the whole record unreadable.
    const auto only_id = info_from(plist::write(dict({{"CFBundleIdentifier", text("a.b")}}), format));
    ASSERT_TRUE(only_id);
    EXPECT_EQ(only_id->display_name, std::nullopt);

    const struct {
      const char* what;
      Entries entries;
    } unreadable[] = {
        {"no identifier", {{"CFBundleName", text("x")}}},
        {"identifier as a number", {{"CFBundleIdentifier", number(7)}}},
        {"optional key of the wrong type", {{"CFBundleIdentifier", text("a.b")}, {"CFBundleName", number(1)}}},
    };
    for (const auto& c : unreadable) EXPECT_FALSE(info_from(plist::write(dict(c.entries), format))) << c.what;

    // Both values under the repeated key are texts ("a.b" and "second"), so the repetition is what
    // gets the record refused, not a type. The next check shows the same for an optional key.
    EXPECT_FALSE(info_from(with_key_twice({{"CFBundleIdentifier", text("a.b")}}, "CFBundleIdentifier", format)));
    EXPECT_FALSE(info_from(
        with_key_twice({{"CFBundleIdentifier", text("a.b")}, {"CFBundleName", text("n")}}, "CFBundleName", format)));
    // A key the record does not list may repeat.
    EXPECT_TRUE(info_from(
        with_key_twice({{"CFBundleIdentifier", text("a.b")}, {"UIDeviceFamily", text("1")}}, "UIDeviceFamily", format)));

    // The dictionary inside the array would be readable by itself, so the refusal comes from the
    // array around it.
    Value list;
    list.type = Type::array;
    list.items.push_back(dict({{"CFBundleIdentifier", text("a.b")}}));
    EXPECT_FALSE(info_from(plist::write(list, format))) << "top level not a dictionary";
  }
  const std::string xml = plist::write(dict({{"CFBundleIdentifier", text("a.b")}}), Format::xml);
  // A comment after the closing tag is still well-formed XML, while a second root element is not.
  // The pair marks where the reader's tolerance for trailing text ends.
  EXPECT_TRUE(info_from(xml + "\n<!-- a comment -->\n"));
  EXPECT_FALSE(info_from(xml + "<plist><dict/></plist>")) << "text after the end";
}

TEST(SimulatorRecords, SingleKeyRecords) {
  // Dereferences the parse result at once, so these entries must always form a readable list. The
  // refusals below therefore come from the records and not from the parser.
  const auto doc = [](Entries e) { return *plist::parse(plist::write(dict(std::move(e)), Format::binary)); };
  EXPECT_EQ(ContainerMetadata::from(doc({{"MCMMetadataIdentifier", text("a.b")}}))->identifier, "a.b");
  EXPECT_FALSE(ContainerMetadata::from(doc({{"MCMMetadataIdentifier", number(1)}})));
  EXPECT_EQ(DerivedDataInfo::from(doc({{"WorkspacePath", text("/x/Shop.xcworkspace")}}))->workspace_path,
            "/x/Shop.xcworkspace");
  EXPECT_FALSE(DerivedDataInfo::from(doc({{"LastAccessedDate", text("x")}})));
  EXPECT_EQ(BuiltAppInfo::from(doc({{"CFBundleIdentifier", text("c.d")}}))->bundle_identifier, "c.d");
  // An empty dictionary parses well, yet the record needs its one key, so nothing comes back.
  EXPECT_FALSE(BuiltAppInfo::from(doc({})));
}

// A simulator's data folder with small verbs for its bundle and data containers.
class SimulatorAppsTest : public ::testing::Test {
 protected:
  fs::path bundle_root() const { return tmp_ / "data/Containers/Bundle/Application"; }
  fs::path data_root() const { return tmp_ / "data/Containers/Data/Application"; }

  // Writes the identifier next to a second key, a number, so the container's record is also read
  // with a key present that the tests never ask for.
  static void metadata(const fs::path& container, const std::string& id) {
    testkit::write_file(container / ".com.apple.mobile_container_manager.metadata.plist",
                        plist::write(dict({{"MCMMetadataIdentifier", text(id)},
                                           {"MCMMetadataContentClass", number(2)}}),
                                     Format::binary));
  }
  // A bundle container `uuid` holding the app bundle `app` with an Info.plist of `info` (none:
  // no Info.plist), named by its metadata as `id` (empty: no metadata list).
  fs::path bundle(const std::string& uuid, const std::string& app, std::optional<Entries> info,
                  const std::string& id = {}) const {
    const fs::path container = bundle_root() / uuid;
    // Succeeds when the folder is already there, so a test can call this twice with one `uuid` to
    // put two app bundles into the same container.
    fs::create_directories(container / app);
    if (info) testkit::write_file(container / app / "Info.plist", plist::write(dict(*info), Format::xml));
    // Gives the app bundle 3000 bytes of content, so it has a size to measure even when no
    // Info.plist is written.
    testkit::write_file(container / app / "Shop", std::string(3000, 'x'));
    if (!id.empty()) metadata(container, id);
    return container;
  }
  // Makes a data container whose size follows `bytes`, with its metadata list on top. Tests choose
  // different values to tell from the measured size which container was used.
  fs::path data(const std::string& uuid, const std::string& id, std::size_t bytes) const {
    const fs::path container = data_root() / uuid;
    testkit::write_file(container / "Documents/blob", std::string(bytes, 'd'));
    metadata(container, id);
    return container;
  }
  std::vector<App> read() {
    // Cleared first, so `measured_` holds the folders of the latest reading even when a test reads
    // twice.
    measured_.clear();
    // Measures with the real size code and notes each folder before measuring it, so a folder
    // whose measuring fails is recorded too. A failure is passed on as nullopt, not as zero.
    return read_apps(tmp_ / "data", [this](const fs::path& p) -> std::optional<std::uint64_t> {
      measured_.push_back(p);
      auto report = core::size::measure(p, core::CancellationToken());
      if (!report) return std::nullopt;
      return report->logical_bytes;
    });
  }
  // Expected sizes come from the same measuring code that read() hands over, so tests need not
  // work out how many bytes the written property lists take.
  static std::uint64_t size_of(const fs::path& p) {
    return core::size::measure(p, core::CancellationToken())->logical_bytes;
  }

  testkit::TempDir tmp_;
  std::vector<fs::path> measured_;
};

TEST_F(SimulatorAppsTest, AppWithItsDataContainer) {
  // Taken before the bundle is made, as the lower bound for the install time. The checks allow
  // 2000 ms on either side, since file times can be coarser than the clock.
  const std::int64_t before = core::time::now_ms();
  const fs::path shop = bundle("B1", "Shop.app",
                               Entries{{"CFBundleIdentifier", text("com.acme.shop")},
                                       {"CFBundleName", text("ShopName")},
                                       {"CFBundleDisplayName", text("Shop")},
                                       {"CFBundleShortVersionString", text("2.0")}},
                               "com.acme.shop");
  const fs::path shop_data = data("D1", "com.acme.shop", 5000);
  const std::vector<App> apps = read();
  ASSERT_EQ(apps.size(), 1u);
  const App& app = apps[0];
  EXPECT_EQ(app.id, "com.acme.shop");
  EXPECT_EQ(app.name, "Shop");
  EXPECT_EQ(app.version, "2.0");
  EXPECT_EQ(app.bytes, size_of(shop));  // the whole container, not only the .app
  // The container also holds the metadata list beside Shop.app, so its size must be strictly
  // larger. Measuring the .app folder by mistake would fail here.
  EXPECT_GT(*app.bytes, size_of(shop / "Shop.app"));
  EXPECT_EQ(app.data_bytes, size_of(shop_data));
  ASSERT_TRUE(app.installed_ms);
  EXPECT_GE(*app.installed_ms, before - 2000);
  EXPECT_LE(*app.installed_ms, core::time::now_ms() + 2000);
  EXPECT_EQ(app.debuggable, std::nullopt);
  EXPECT_EQ(app.project, std::nullopt);
  EXPECT_EQ(app.tool, std::nullopt);
  // Comparing vectors checks order and count as well: the data container is measured first, then
  // the bundle container, each once.
  EXPECT_EQ(measured_, (std::vector<fs::path>{shop_data, shop}));
}

TEST_F(SimulatorAppsTest, InfoPlistUnreadableFallsBackToTheContainerMetadata) {
  bundle("B1", "NoId.app", Entries{{"CFBundleShortVersionString", text("9.9")}}, "com.acme.noid");
  // The identifier is present but is a number, so the record is refused as a whole and the id has
  // to come from the metadata.
  bundle("B2", "Numbered.app", Entries{{"CFBundleIdentifier", number(42)}}, "com.acme.numbered");
  bundle("B3", "Missing.app", std::nullopt, "com.acme.missing");
  bundle("B4", "Nameless.app", std::nullopt);  // no Info.plist and no metadata: left out
  const std::vector<App> apps = read();
  ASSERT_EQ(apps.size(), 3u);
  // In the order of the containers B1, B2 and B3. The ids come from the metadata and the names
  // from the bundle folders without their extension, so NoId.app gives NoId.
  const struct {
    const char* id;
    const char* name;
  } expected[] = {{"com.acme.noid", "NoId"}, {"com.acme.numbered", "Numbered"}, {"com.acme.missing", "Missing"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(apps[i].id, expected[i].id);
    EXPECT_EQ(apps[i].name, expected[i].name);
    EXPECT_EQ(apps[i].version, std::nullopt) << "even with a version in the unreadable Info.plist";
  }
}

TEST_F(SimulatorAppsTest, NameFromDisplayNameThenNameThenFolder) {
  bundle("B1", "One.app", Entries{{"CFBundleIdentifier", text("a.one")}, {"CFBundleName", text("OneName")}});
  bundle("B2", "Two.app", Entries{{"CFBundleIdentifier", text("a.two")}});
  // The byte 0xff never occurs in valid UTF-8. The literal is split because a hex escape takes in
  // as many hex digits as follow, so "\xffee" would be read as one escape.
  bundle("B3", std::string("Thr\xff") + "ee.app", Entries{{"CFBundleIdentifier", text("a.three")}});
  const std::vector<App> apps = read();
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].name, "OneName");
  EXPECT_EQ(apps[1].name, "Two");
  // The invalid byte comes out as the three bytes EF BF BD, the UTF-8 form of the replacement
  // character U+FFFD, with the rest of the name unchanged.
  EXPECT_EQ(apps[2].name, "Thr\xef\xbf\xbd" "ee");
}

TEST_F(SimulatorAppsTest, WhichFolderIsTheAppBundle) {
  // Two bundles: the first in byte order.
  bundle("B1", "Zed.app", Entries{{"CFBundleIdentifier", text("a.zed")}});
  // Made second in the same container, yet it is the one chosen: A (0x41) sorts before Z (0x5A).
  // One container gives one app, so a.zed does not appear.
  bundle("B1", "Alpha.app", Entries{{"CFBundleIdentifier", text("a.alpha")}});
  // A file and a link named like a bundle, and a capital extension: no bundle at all.
  testkit::write_file(bundle_root() / "B2/File.app", "not a folder");
  // With a usable id in the metadata, the absence of a.file from the result can be due only to
  // there being no real bundle folder.
  metadata(bundle_root() / "B2", "a.file");
  bundle("B3", "Real.app", Entries{{"CFBundleIdentifier", text("a.real")}});
  fs::create_directories(bundle_root() / "B4");
  fs::create_directory_symlink(bundle_root() / "B3/Real.app", bundle_root() / "B4/Link.app");
  metadata(bundle_root() / "B4", "a.link");
  bundle("B5", "Caps.APP", Entries{{"CFBundleIdentifier", text("a.caps")}}, "a.caps");
  // A folder named just .app has nothing before its extension and does not count as a bundle, even
  // with a good Info.plist and metadata.
  bundle("B6", ".app", Entries{{"CFBundleIdentifier", text("a.hidden")}}, "a.hidden");
  // A container that is itself a link is not followed either.
  fs::create_directory_symlink(bundle_root() / "B3", bundle_root() / "B7");

  std::vector<std::string> ids;
  for (const App& app : read()) ids.push_back(app.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a.alpha", "a.real"}));
}

TEST_F(SimulatorAppsTest, DataContainers) {
  bundle("B1", "One.app", Entries{{"CFBundleIdentifier", text("a.one")}});
  bundle("B2", "Two.app", Entries{{"CFBundleIdentifier", text("a.two")}});
  data("D1", "a.one", 100);
  const fs::path later = data("D2", "a.one", 7000);  // two containers of one app: the later wins
  // Belongs to no installed app. It must not add an app to the list, though container_id still
  // reads its identifier below.
  data("D3", "a.other", 100);
  testkit::write_file(data_root() / "D4/.com.apple.mobile_container_manager.metadata.plist",
                      with_key_twice({{"MCMMetadataIdentifier", text("a.two")}}, "MCMMetadataIdentifier", Format::binary));
  const std::vector<App> apps = read();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].data_bytes, size_of(later));
  EXPECT_EQ(apps[1].data_bytes, std::nullopt);  // its only container's metadata names the key twice
  EXPECT_EQ(container_id(data_root() / "D4"), std::nullopt);
  EXPECT_EQ(container_id(data_root() / "D3"), "a.other");
  EXPECT_EQ(container_id(data_root() / "missing"), std::nullopt);

  // With the whole data root gone, a second reading keeps both apps and leaves their data size
  // unset instead of zero.
  fs::remove_all(data_root());  // data removed: still listed with its bundle size
  const std::vector<App> again = read();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].data_bytes, std::nullopt);
  EXPECT_TRUE(again[0].bytes);
}

TEST_F(SimulatorAppsTest, OddFilesInPlaceOfPropertyLists) {
  const fs::path fifo_app = bundle("B1", "Fifo.app", std::nullopt, "a.fifo");
  // Opening a named pipe for reading normally blocks until a writer appears, and none comes here,
  // so a reader that simply opened the path would hang the test. The app is still found through
  // its metadata.
  ASSERT_EQ(::mkfifo((fifo_app / "Fifo.app/Info.plist").c_str(), 0644), 0);
  const fs::path zero_app = bundle("B2", "Zero.app", std::nullopt);
  // The link leads to a device that never reaches an end, so reading it to the end would not
  // finish. Both lists of this container are such links, which leaves no identifier and so no app.
  fs::create_symlink("/dev/zero", zero_app / "Zero.app/Info.plist");
  fs::create_symlink("/dev/zero", zero_app / ".com.apple.mobile_container_manager.metadata.plist");
  std::vector<std::string> ids;
  for (const App& app : read()) ids.push_back(app.id);
  EXPECT_EQ(ids, std::vector<std::string>{"a.fifo"});
}

TEST_F(SimulatorAppsTest, MissingFoldersGiveNothing) {
  // Nothing was created under the temporary folder, so there is no data folder at all. That reads
  // as an empty list, with no folder measured, and not as an error.
  EXPECT_TRUE(read().empty());
  EXPECT_TRUE(measured_.empty());
  EXPECT_TRUE(subdirs(tmp_ / "nowhere").empty());
}

TEST(SimulatorSubdirs, OnlyRealFoldersSortedByPath) {
  testkit::TempDir tmp;
  tmp.dir("b");
  tmp.dir("a");
  // Made in the order b, a, B so that sorting has work to do. By bytes B (0x42) comes before a
  // (0x61) and b (0x62).
  tmp.dir("B");
  tmp.file("file");
  tmp.symlink("link", tmp / "a");
  // Sorts last only if bytes compare as unsigned. As a signed value 0xff would be -1 and come
  // first.
  tmp.dir(std::string("\xff"));
  EXPECT_EQ(subdirs(tmp.path()), (std::vector<fs::path>{tmp / "B", tmp / "a", tmp / "b", tmp / std::string("\xff")}));
}

}  // namespace
}  // namespace quorvel::devices::ios

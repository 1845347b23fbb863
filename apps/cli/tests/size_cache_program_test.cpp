// The real `quorvel` program scanning a temporary home twice or more, with files grown in place
// between the scans: the figures follow, through the size-cache file in the data folder.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/core/size_cache.h"
#include "testkit.h"

namespace quorvel::cli {
namespace size_cache_program_test {

namespace fs = std::filesystem;
using testing::Outcome;

class SizeCacheProgram : public testing::Program {
 protected:
  SizeCacheProgram() {
    testkit::write_file(npm_index, testkit::noise(1'200'000, 1));
    testkit::write_file(avd / "config.ini", "");
    testkit::write_file(image, testkit::noise(1'000'000, 2));
    testkit::write_file(home / ".android/avd/Pixel.ini", "path=" + avd.string() + "\n");
  }

  // The bytes `quorvel scan --json` gives the item at `path` in the report's list `list`.
  std::uint64_t bytes_in_scan(const char* list, const fs::path& path) const {
    const Outcome r = run({"scan", home.string(), "--json"}, {}, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    auto doc = core::parse_strict(r.out);
    if (!doc) {
      ADD_FAILURE() << r.out.substr(0, 400);
      return 0;
    }
    for (const auto& item : (*doc)[list]) {
      if (item["path"] == path.string()) return item["bytes"].get<std::uint64_t>();
    }
    ADD_FAILURE() << "no item " << path << " in " << list;
    return 0;
  }

  // Makes every folder record in the size-cache file `age_ms` older, as if listed that long ago.
  void age_cache_file(std::int64_t age_ms) const { testkit::age_size_cache_file(data / "size-cache.json", age_ms); }

  fs::path npm_index = home / ".npm/_cacache/index";
  fs::path avd = home / ".android/avd/Pixel.avd";
  fs::path image = avd / "userdata-qemu.img.qcow2";
};

// After 200 MB went into an emulator's disk image and 100 MB into an npm cache file, every later
// scan reported the old sizes. The image's growth shows at the next scan; the cache file's once
// its folder's record has aged (a day).
TEST_F(SizeCacheProgram, GrownFilesShowInLaterScans) {
  const fs::path npm = home / ".npm/_cacache";
  const std::uint64_t avd_first = bytes_in_scan("device_items", avd);
  const std::uint64_t npm_first = bytes_in_scan("caches", npm);
  ASSERT_TRUE(fs::exists(data / "size-cache.json"));

  testkit::append_file(image, testkit::noise(2'000'000, 99));
  testkit::append_file(npm_index, testkit::noise(1'000'000, 99));
  EXPECT_GE(bytes_in_scan("device_items", avd), avd_first + 1'900'000);

  age_cache_file(core::SizeCache::kMaxRecordAgeMs + 1000);
  EXPECT_GE(bytes_in_scan("caches", npm), npm_first + 900'000);
}

// A save killed before its rename left a temporary in the data folder for good.
TEST_F(SizeCacheProgram, StaleTemporariesGoAtTheNextScan) {
  const fs::path stale = data / "size-cache.Xy12ab.tmp";
  testkit::write_file(stale, "{\"half\":");
  testkit::set_mtime(stale, 1'000'000);
  bytes_in_scan("caches", home / ".npm/_cacache");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(data / "size-cache.json"));
}

}  // namespace size_cache_program_test
}  // namespace quorvel::cli

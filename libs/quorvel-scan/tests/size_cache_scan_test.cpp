// The scan's figures follow what files hold: through the size-cache file, over a temporary home
// with an npm cache and an Android emulator whose files grow in place between scans.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "mount_namespace.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/core/time.h"
#include "quorvel/scan/pipeline.h"
#include "testkit.h"

namespace quorvel::scan {
namespace size_cache_scan_test {

namespace fs = std::filesystem;

std::uint64_t bytes_of(const std::vector<ItemEntry>& items, const fs::path& path) {
  for (const ItemEntry& item : items) {
    if (item.path == path) return item.bytes;
  }
  ADD_FAILURE() << "no item " << path;
  return 0;
}

struct SizeCacheScan : ::testing::Test {
  SizeCacheScan() : base(fs::canonical(tmp.path())), home(base / "home"), context(adapters::Context::for_home(home)) {
    fs::create_directories(base / "Code");
    fs::create_directories(base / "sysroot");
    testkit::write_file(npm_index, testkit::noise(1'200'000, 1));
    testkit::write_file(avd / "config.ini", "");
    testkit::write_file(image, testkit::noise(1'000'000, 2));
    testkit::write_file(avd / "snapshots/default_boot/ram.img", testkit::noise(8000, 3));
    testkit::write_file(home / ".android/avd/Pixel.ini", "path=" + avd.string() + "\n");
  }

  // One scan of the home through the size-cache file, as either program runs it.
  ScanReport scan() {
    testkit::ScopedEnv home_env("HOME", home.c_str());
    const fs::path system_root = core::path::system_root();
    core::path::set_system_root(base / "sysroot");
    ScanOptions o;
    o.roots = {base / "Code"};
    o.include_dev_caches = true;
    o.include_devices = true;
    o.size_cache = cache_file;
    o.devices_file = base / "state/devices.json";
    core::CancellationToken token;
    auto out = run_scan_observed(context, o, token, [](const ScanEvent&) {});
    core::path::set_system_root(system_root);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? std::move(out->report) : ScanReport{};
  }

  // Makes every folder record in the size-cache file `age_ms` older.
  void age_cache_file(std::int64_t age_ms) { testkit::age_size_cache_file(cache_file, age_ms); }

  testkit::TempDir tmp;
  fs::path base;
  fs::path home;
  adapters::Context context;
  fs::path cache_file = base / "state/size-cache.json";
  fs::path npm_index = home / ".npm/_cacache/index";
  fs::path avd = home / ".android/avd/Pixel.avd";
  fs::path image = avd / "userdata-qemu.img.qcow2";
};

// Growing an emulator's disk image and an npm cache file in place left every later scan with
// the first figures. The disk image shows at the next scan; the cache file, which the cache
// does not watch, once its folder's record has aged (a day).
TEST_F(SizeCacheScan, FilesGrownInPlaceChangeTheFigures) {
  testkit::check_with_own_processes([&] {
    const fs::path npm = home / ".npm/_cacache";
    const ScanReport first = scan();
    const std::uint64_t npm_first = bytes_of(first.caches, npm);
    const std::uint64_t avd_first = bytes_of(first.device_items, avd);
    ASSERT_TRUE(fs::exists(cache_file));

    testkit::append_file(image, testkit::noise(2'000'000, 99));
    testkit::append_file(npm_index, testkit::noise(1'000'000, 99));
    const ScanReport second = scan();
    EXPECT_GE(bytes_of(second.device_items, avd), avd_first + 1'900'000);
    // A young record still stands for the cache folder: the speed of warm scans.
    EXPECT_EQ(bytes_of(second.caches, npm), npm_first);

    age_cache_file(core::SizeCache::kMaxRecordAgeMs + 1000);
    const ScanReport third = scan();
    EXPECT_GE(bytes_of(third.caches, npm), npm_first + 900'000);
    EXPECT_EQ(bytes_of(third.device_items, avd), bytes_of(second.device_items, avd));
  });
}

}  // namespace size_cache_scan_test
}  // namespace quorvel::scan

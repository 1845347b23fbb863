// The disk-map commands over a temporary home and outside places: the kept map answered without
// touching the disk, a fresh run replacing it, runs stopped by a newer run or by their number,
// the progress events, the last report's found bytes and an unset HOME.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "feature_desk.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/insight_commands.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace disk_map_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using feature_desk::Desk;
using feature_desk::Pending;

// The volume numbers every run reads first: 100 GB in all, nothing free. One reading can be held
// back until the test lets it go, so a run stays started.
class Volume {
 public:
  diskmap::VolumeSpace reader() const {
    return [state = state_](const fs::path&) { return state->read(); };
  }
  int readings() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  // Holds the next reading until `release`.
  void hold_next() {
    std::lock_guard lock(state_->mutex);
    state_->hold_at = state_->calls;
    state_->released = false;
  }
  void wait_held() {
    std::unique_lock lock(state_->mutex);
    ASSERT_TRUE(state_->changed.wait_for(lock, 30s, [&] { return state_->holding; }));
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int hold_at = -1;
    bool holding = false;
    bool released = false;

    std::optional<std::pair<std::uint64_t, std::uint64_t>> read() {
      std::unique_lock lock(mutex);
      if (calls++ == hold_at) {
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        holding = false;
      }
      return std::pair<std::uint64_t, std::uint64_t>{0, 100'000'000'000};
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class DiskMapCommandsTest : public ::testing::Test {
 protected:
  DiskMapCommandsTest() {
    desk_.home.file("Projects/app/src/main.c", std::string(200'000, 'x'));
    places_.file("Applications/Tool.app/binary", std::string(100'000, 'y'));
    places_.dir("Library");
  }

  InsightSeams seams() const {
    InsightSeams seams;
    seams.outside = [places = places_.path(), volume = volume_.reader()] {
      diskmap::Outside outside;
      outside.applications = places / "Applications";
      outside.shared = {places / "Library"};
      outside.data_volume = places / "System/Volumes/Data";  // absent: no system bytes
      outside.diskutil.program = places / "no-diskutil";
      outside.volume_space = volume;
      return outside;
    };
    return seams;
  }

  Pending send(bool fresh, std::uint32_t run) {
    return desk_.send("disk_map", Json{{"fresh", fresh}, {"run", run}}.dump());
  }
  dispatch::Reply map(bool fresh, std::uint32_t run) { return desk_.wait(send(fresh, run)); }

  // The percentages sent, each after the run it names: "1:0".
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const std::string& payload : desk_.payloads("disk-map-progress")) {
      const Json event = Json::parse(payload);
      EXPECT_EQ(event.size(), 2u) << payload;
      out.push_back(std::to_string(event["run"].get<std::uint32_t>()) + ":" +
                    std::to_string(event["percent"].get<unsigned>()));
    }
    return out;
  }

  std::optional<std::uint32_t> registered() {
    return desk_.state->disk_map_run.with(
        [](const std::optional<DiskMapRun>& slot) { return slot ? std::optional(slot->run) : std::nullopt; });
  }

  testkit::TempDir places_;
  Volume volume_;
  Desk desk_{[this](dispatch::Dispatcher& d) { bind_insight_commands(d, seams()); }};
  testkit::ScopedEnv home_env_{"HOME", desk_.home.home().c_str()};
};

// The walk counts a few hundred kilobytes of the 100 GB the volume uses: the first report, 0, is
// sent once however often the walk reports it.
TEST_F(DiskMapCommandsTest, AMapIsMeasuredOnceThenAnsweredFromTheKeptOne) {
  const dispatch::Reply first = map(false, 1);
  ASSERT_TRUE(first.ok()) << first.text();
  EXPECT_EQ(progress(), (std::vector<std::string>{"1:0"}));
  const Json got = Json::parse(first.text());
  EXPECT_EQ(got["total_bytes"], 100'000'000'000u);
  EXPECT_TRUE(got["found_bytes"].is_null());
  EXPECT_EQ(got["complete"], true);
  std::set<std::string> keys;
  for (const Json& part : got["parts"]) keys.insert(part["key"].get<std::string>());
  EXPECT_TRUE(keys.contains("apps")) << first.text();

  desk_.home.file("Projects/app/more.bin", std::string(300'000, 'z'));
  const dispatch::Reply again = map(false, 2);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.text(), first.text());
  EXPECT_EQ(volume_.readings(), 1);
  EXPECT_EQ(progress().size(), 1u);
  EXPECT_EQ(registered(), 1u);
}

// The kept map's parts are the estimate of a fresh run, which then counts more than that: its
// percentages rise to 99 and stop there, each sent once. Fixed: the events carried only the
// percentage, so two runs on one stream could not be told apart; each names its run.
TEST_F(DiskMapCommandsTest, AFreshRunMeasuresAgainAndReplacesTheKeptMap) {
  ASSERT_TRUE(map(false, 1).ok());
  EXPECT_EQ(progress(), (std::vector<std::string>{"1:0"}));
  desk_.home.file("Projects/app/more.bin", std::string(3'000'000, 'z'));
  const dispatch::Reply fresh = map(true, 2);
  ASSERT_TRUE(fresh.ok()) << fresh.text();
  EXPECT_EQ(volume_.readings(), 2);
  const std::vector<std::string> all = progress();
  const std::vector<std::string> sent(all.begin() + 1, all.end());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "2:99");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(sent[i].starts_with("2:")) << sent[i];
    EXPECT_LE(std::stoi(sent[i].substr(2)), 99);
    if (i > 0) {
      EXPECT_NE(sent[i], sent[i - 1]) << i;
    }
  }
  EXPECT_EQ(map(false, 3).text(), fresh.text());
}

TEST_F(DiskMapCommandsTest, ANewerRunStopsTheOneBefore) {
  volume_.hold_next();
  const Pending older = send(true, 1);
  volume_.wait_held();
  const dispatch::Reply newer = map(true, 2);
  ASSERT_TRUE(newer.ok()) << newer.text();
  EXPECT_FALSE(older.answered());
  volume_.release();
  const dispatch::Reply stopped = desk_.wait(older);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.text(), "stopped");
  EXPECT_EQ(map(false, 3).text(), newer.text());
  EXPECT_EQ(registered(), 2u);
}

TEST_F(DiskMapCommandsTest, StopNamesItsRunAndTheKeptMapStays) {
  const dispatch::Reply kept = map(false, 1);
  ASSERT_TRUE(kept.ok());
  volume_.hold_next();
  const Pending running = send(true, 7);
  volume_.wait_held();
  EXPECT_EQ(desk_.call("stop_disk_map", R"({"run":8})").text(), "null");
  EXPECT_EQ(registered(), 7u);
  EXPECT_EQ(desk_.call("stop_disk_map", R"({"run":7})").text(), "null");
  EXPECT_EQ(registered(), std::nullopt);
  volume_.release();
  const dispatch::Reply stopped = desk_.wait(running);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.text(), "stopped");
  EXPECT_EQ(map(false, 9).text(), kept.text());
  // Stopping a run that has ended, or with nothing registered, changes nothing.
  EXPECT_EQ(desk_.call("stop_disk_map", R"({"run":7})").text(), "null");
}

TEST_F(DiskMapCommandsTest, TheLastReportsItemsAreFoundBytes) {
  desk_.state->scan.with([&](std::optional<scan::ScanOutput>& scan) {
    scan.emplace();
    scan::ItemEntry item;
    item.path = desk_.home / "Projects/app/target";
    item.kind = "build_output";
    item.bytes = 7'000'000;
    scan->report.artifacts.push_back(item);
  });
  const dispatch::Reply reply = map(true, 1);
  ASSERT_TRUE(reply.ok()) << reply.text();
  EXPECT_EQ(Json::parse(reply.text())["found_bytes"], 7'000'000u);
}

TEST_F(DiskMapCommandsTest, WithoutHomeNothingIsMeasured) {
  testkit::ScopedEnv no_home("HOME", std::nullopt);
  const dispatch::Reply reply = map(true, 1);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.text(), "No home folder.");
  EXPECT_EQ(volume_.readings(), 0);
  EXPECT_EQ(registered(), std::nullopt);
}

}  // namespace disk_map_commands_test
}  // namespace quorvel::desktop::commands

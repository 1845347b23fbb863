// `quorvel clean` killed at the worst moments of a run (the crash seams of a test build), then run
// again: the next run settles what the killed one left, and the journal (what the history reads)
// says of each item what was done to it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "clean_fixture.h"

namespace quorvel::cli::testing {
namespace clean_crash_test {

using core::OperationStatus;

class KilledClean : public CleanHome {
 protected:
  // projects/mono: a repository of `count` packages, each with an ignored node_modules (Ready).
  void make_mono(std::size_t count) const {
    write_settings();
    testkit::GitRepo mono = testkit::GitRepo::init(projects / "mono");
    mono.write(".gitignore", "node_modules/\n");
    for (std::size_t i = 0; i < count; ++i) {
      mono.write(package(i) / "package.json", "{\"name\": \"pkg-" + std::to_string(i) + "\"}\n");
      testkit::write_file(package(i) / "node_modules/left-pad/index.js", "module.exports = 1;\n");
    }
    mono.commit("packages");
  }

  fs::path package(std::size_t i) const { return projects / "mono" / ("pkg-" + std::to_string(i)); }

  // The entries of the Trash's `files` and `info` folders.
  std::set<std::string> listed(const std::string& folder) const {
    std::set<std::string> out;
    const fs::path dir = home / ".local/share/Trash" / folder;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
};

// What the journal says of one item of the killed run: its status, and the status recovery found
// it in (none when it was not interrupted).
struct Said {
  OperationStatus status;
  std::string was;
  bool operator==(const Said&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Said& s) {
  return os << core::json_name(s.status) << " was " << s.was;
}

// A run of eight killed right after its third deletion for good, right after the third item's
// steps were journalled and before it acted, or right after its third move into the Trash; then
// the next run. Before, a run journalled a group of items as running before any moved and wrote
// their ends with the next group's: a kill after three deletions left all three, and every item
// of the group not yet touched, as "Didn't finish" (failed, was running). Now the items done
// read done, the one that never left its place reads not started (aborted), one whose deletion
// began and may have gone part way reads as not finished, and those never reached read not
// started.
TEST_F(KilledClean, TheHistorySaysWhatWasDoneToEachItem) {
  constexpr std::size_t kItems = 8;
  const Said done{OperationStatus::succeeded, ""};
  const Said moved_found{OperationStatus::succeeded, "running"};
  const Said left_in_place{OperationStatus::aborted, "running"};
  const Said part_way{OperationStatus::failed, "running"};
  const Said never_reached{OperationStatus::aborted, "planned"};
  struct Case {
    const char* seam;
    bool delete_;
    Said third;  // what the third item reads
  };
  for (const Case& c : {Case{"QUORVEL_TEST_KILL_AFTER_DELETE", true, moved_found},
                        Case{"QUORVEL_TEST_KILL_AFTER_START", true, part_way},
                        Case{"QUORVEL_TEST_KILL_AFTER_START", false, left_in_place},
                        Case{"QUORVEL_TEST_KILL_AFTER_TRASH_MOVE", false, moved_found}}) {
    SCOPED_TRACE(std::string(c.seam) + (c.delete_ ? " --delete" : ""));
    fs::remove_all(projects);
    fs::remove_all(home / ".local/share/Trash");
    fs::remove_all(data / "state.sqlite");
    fs::remove_all(data / "state.sqlite-wal");
    fs::remove_all(data / "state.sqlite-shm");
    make_mono(kItems);
    std::vector<std::string> args = {"clean", "--yes"};
    if (c.delete_) args.push_back("--delete");

    env[c.seam] = "3";
    const Outcome killed = run(args);
    env.erase(c.seam);
    ASSERT_TRUE(killed.signaled) << killed.out << killed.err;
    const Outcome next = run(args);
    EXPECT_EQ(next.status, 0) << next.out << next.err;

    // The killed run's operations are the journal's first eight, in plan order.
    auto ops = journal().recent_operations(100);
    ASSERT_TRUE(ops);
    std::map<std::int64_t, Said> said;
    for (const core::OperationRecord& op : *ops) {
      if (op.id > static_cast<std::int64_t>(kItems)) continue;
      const core::Json result = core::Json::parse(op.result_json.value_or("{}"));
      said[op.id] = Said{op.status, result.value("was", "")};
    }
    std::map<std::int64_t, Said> expected;
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(kItems); ++id) {
      expected[id] = id < 3 ? done : id == 3 ? c.third : never_reached;
    }
    EXPECT_EQ(said, expected);
    // Whatever the kill cut short, the Trash lists no record without its entry.
    std::set<std::string> records;
    for (const std::string& entry : listed("files")) records.insert(entry + ".trashinfo");
    EXPECT_EQ(listed("info"), records);
    // The next run cleaned the rest.
    for (std::size_t i = 0; i < kItems; ++i) EXPECT_FALSE(fs::exists(package(i) / "node_modules")) << i;
  }
}

}  // namespace clean_crash_test
}  // namespace quorvel::cli::testing

// A Trash entry emptied by hand and a new folder made under the same name, which on ext4 takes
// the freed inode number at once: put-back and emptying must leave the newcomer alone, while the
// folder the clean-up moved (even changed in the Trash) and journals written before the entry's
// times were recorded are handled as before. Real folders, a real Trash and a real journal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "putback_fixture.h"
#include "quorvel/executor/putback.h"
#include "testkit.h"

namespace quorvel::executor::run {
namespace {

namespace fs = std::filesystem;
using core::Json;
using core::OperationStatus;
using testing::TrashFixture;

enum class Act { empty, put_back };

class TrashNewcomerTest : public TrashFixture {
 protected:
  testing::Trashed cache(const std::string& name) {
    const fs::path folder = tmp_.file("proj/" + name + "/blob", "b").parent_path();
    return trash_away(folder, std::nullopt, 1);
  }

  ActionOutcome act(Act a, std::int64_t id) {
    auto outcome = a == Act::empty ? empty_from_trash(store(), id, trash(), {}) : restore_from_trash(store(), id);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return outcome ? *outcome : ActionOutcome{};
  }

  // The detail of the move's `trash:moved` event.
  Json moved_detail(std::int64_t id) {
    for (const auto& e : events(id)) {
      if (e.step == "trash:moved") return e.detail;
    }
    ADD_FAILURE() << "no trash:moved event";
    return Json();
  }

  // Removes `keys` from the move's `trash:moved` event, as a journal written without them.
  void forget(std::int64_t id, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      sql("UPDATE operation_events SET detail_json = json_remove(detail_json, '$." + key +
          "') WHERE step = 'trash:moved' AND operation_id = " + std::to_string(id));
    }
  }

  // Empties the entry by hand, as a file manager does, and makes a new folder holding "precious"
  // under its name until the new one has the old inode number. False when the file system
  // never gives it back.
  bool newcomer_in_place_of(const fs::path& entry) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return false;
    // Made first, so it takes no inode number freed below.
    const fs::path aside = tmp_.dir("aside/" + entry.filename().native());
    fs::remove_all(entry);
    fs::remove(info(entry));
    // Each miss keeps a lower free number taken, so the freed one comes up once those are used.
    for (int attempt = 0; attempt < 4096; ++attempt) {
      fs::create_directory(entry);
      struct stat now {};
      if (::lstat(entry.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
        tmp_.file(entry.lexically_relative(tmp_.path()) / "precious", "p");
        return true;
      }
      fs::rename(entry, aside / std::to_string(attempt));
    }
    return false;
  }
};

constexpr const char* kMadeElsewhen =
    "the entry in the Trash is not the one Quorvel left there (it was made at another time); ";
constexpr const char* kChanged =
    "the entry in the Trash is not the one Quorvel left there (it changed after Quorvel moved it there); ";

TEST_F(TrashNewcomerTest, TheMoveRecordsTheEntrysTimesAsTheyStandAfterIt) {
  const auto trashed = cache("build");
  const Json detail = moved_detail(trashed.id);
  auto stamp = fsops::entry_stamp(trashed.entry);
  ASSERT_TRUE(stamp);
  Json expected{{"to", trashed.entry.native()}, {"changed_ns", stamp->changed_ns}};
  if (stamp->born_ns) expected["born_ns"] = *stamp->born_ns;
  EXPECT_EQ(detail, expected);
}

TEST_F(TrashNewcomerTest, ANewcomerWithTheOldInodeNumberIsNeitherDeletedNorMoved) {
  struct Case {
    const char* name;
    Act act;
    bool without_birth_time;  // as a file system that keeps none
  };
  const std::vector<Case> cases = {
      {"emptying", Act::empty, false},
      {"put-back", Act::put_back, false},
      {"emptying, change time only", Act::empty, true},
      {"put-back, change time only", Act::put_back, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto trashed = cache("c" + std::to_string(++n));
    const bool born = moved_detail(trashed.id).contains("born_ns") && !c.without_birth_time;
    if (c.without_birth_time) forget(trashed.id, {"born_ns"});
    if (!newcomer_in_place_of(trashed.entry)) GTEST_SKIP() << "the file system gave no inode number back";

    const auto outcome = act(c.act, trashed.id);
    EXPECT_EQ(outcome.status, OperationStatus::aborted) << c.name;
    const std::string tail = c.act == Act::empty ? "nothing was deleted" : "nothing was moved";
    EXPECT_EQ(outcome.message, std::string(born ? kMadeElsewhen : kChanged) + tail) << c.name;
    EXPECT_EQ(testkit::read_file(trashed.entry / "precious"), "p") << c.name;
    EXPECT_FALSE(fs::exists(tmp_ / ("proj/c" + std::to_string(n)))) << c.name;
    EXPECT_EQ(row(*outcome.operation_id).status, OperationStatus::aborted) << c.name;
  }
}

TEST_F(TrashNewcomerTest, TheMovedFolderChangedInTheTrashPassesOnlyByItsBirthTime) {
  struct Case {
    const char* name;
    Act act;
    bool without_birth_time;
  };
  const std::vector<Case> cases = {
      {"emptying", Act::empty, false},
      {"put-back", Act::put_back, false},
      {"emptying, change time only", Act::empty, true},
      {"put-back, change time only", Act::put_back, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto trashed = cache("d" + std::to_string(++n));
    if (!c.without_birth_time && !moved_detail(trashed.id).contains("born_ns")) continue;
    if (c.without_birth_time) forget(trashed.id, {"born_ns"});
    fs::remove(trashed.entry / "blob");

    const auto outcome = act(c.act, trashed.id);
    const fs::path home = tmp_ / ("proj/d" + std::to_string(n));
    if (c.without_birth_time) {
      EXPECT_EQ(outcome.status, OperationStatus::aborted) << c.name;
      const std::string tail = c.act == Act::empty ? "nothing was deleted" : "nothing was moved";
      EXPECT_EQ(outcome.message, kChanged + tail) << c.name;
      EXPECT_TRUE(fs::exists(trashed.entry)) << c.name;
    } else {
      EXPECT_EQ(outcome.status, OperationStatus::succeeded) << c.name << ": " << outcome.message;
      EXPECT_FALSE(fs::exists(trashed.entry)) << c.name;
      EXPECT_EQ(fs::exists(home), c.act == Act::put_back) << c.name;
    }
  }
}

TEST_F(TrashNewcomerTest, AMoveJournalledWithoutTheTimesIsJudgedByItsIdentityAsBefore) {
  for (const Act a : {Act::empty, Act::put_back}) {
    const auto trashed = cache(a == Act::empty ? "old-empty" : "old-back");
    forget(trashed.id, {"changed_ns", "born_ns"});
    fs::remove(trashed.entry / "blob");  // a change the times would have told
    const auto outcome = act(a, trashed.id);
    EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
    EXPECT_FALSE(fs::exists(trashed.entry));
  }
}

}  // namespace
}  // namespace quorvel::executor::run

/*
 * Tests the two timed free-space checks that follow a clean-up, against a real journal in a
 * temporary folder. run_check_pair gets a job, a way to reach the store, a way to send a check and
 * the seams; the fixture makes all of these and counts their use in one shared Observed. With a
 * batch, a check is both sent and put in the journal, where the second takes the place of the
 * first. Most tests call the pair directly, and the last one starts it on its own thread, so
 * Observed is guarded by a mutex.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvel/core/state/sqlite.h"
#include "quorvel/desktop/named_lock.h"
#include "quorvel/desktop/space.h"
#include "testkit.h"

namespace quorvel::desktop::space {
namespace space_thread_test {

namespace fs = std::filesystem;

constexpr std::uint64_t kBefore = 10'000'000'000;

// What the pair did: the checks sent and how often it asked for the store or a reading.
struct Observed {
  // Guards the fields below, which the callbacks may change on the pair's thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<core::SpaceCheck> sent;
  int store_steps = 0;
  int readings = 0;
};

// A real journal behind a "store lock", and a pair of checks with shortened waits whose free-space
// readings come from a list.
class CheckPairTest : public ::testing::Test {
 protected:
  CheckPairTest() {
    auto store = core::Store::open(db_path());
    EXPECT_TRUE(store.has_value());
    store_ = std::make_shared<NamedLock<core::Store>>("store lock", std::move(*store));
    // The batch must exist in the journal, since the tests look up the stored check under its id.
    batch = (*store_->lock()).create_batch().value();
    seams.first_wait = std::chrono::milliseconds(1);
    seams.second_wait = std::chrono::milliseconds(1);
  }

  fs::path db_path() const { return tmp_ / "data" / "state.sqlite"; }

  void read_as(std::vector<std::optional<std::uint64_t>> list) {
    auto left = std::make_shared<std::vector<std::optional<std::uint64_t>>>(std::move(list));
    seams.free_bytes = [left, seen = observed_](const fs::path& folder) -> std::optional<std::uint64_t> {
      EXPECT_EQ(folder, "/home/me");
      std::lock_guard lock(seen->mutex);
      // The counter also goes up past the end of the list, so it tells how often a reading was
      // asked for, not how many were given.
      const auto at = static_cast<std::size_t>(seen->readings++);
      return at < left->size() ? (*left)[at] : std::nullopt;
    };
  }

  WithStore with_store() const {
    // The count is made in a block of its own, so the mutex of Observed is let go before the store
    // lock is taken and the two are never held together here.
    return [store = store_, seen = observed_](const StoreStep& step) {
      {
        std::lock_guard lock(seen->mutex);
        ++seen->store_steps;
      }
      // The lock is a temporary that lives to the end of this statement, and so covers the whole
      // step.
      step(*store->lock());
    };
  }

  SendCheck send() const {
    return [seen = observed_](const core::SpaceCheck& check) {
      std::lock_guard lock(seen->mutex);
      seen->sent.push_back(check);
      seen->changed.notify_all();
    };
  }

  CheckJob job(std::optional<std::int64_t> batch_id) const {
    // With 6 GB deleted, a check is short until 3 GB have come back. The tests choose their
    // readings around that.
    return {batch_id, 6'000'000'000, 123, kBefore, "/home/me"};
  }

  // The checks kept in the journal, by batch, read through a connection of its own.
  std::map<std::int64_t, core::Json> stored() const {
    return core::Store::open(db_path()).value().batch_spaces().value();
  }

  Observed& observed() { return *observed_; }

  std::int64_t batch = 0;
  Seams seams;

 private:
  testkit::TempDir tmp_;
  std::shared_ptr<NamedLock<core::Store>> store_;
  std::shared_ptr<Observed> observed_ = std::make_shared<Observed>();
};

core::Json json_of(const core::SpaceCheck& check) {
  // Goes through the written text, so that a sent check can be compared with what the journal
  // gives back.
  return core::parse_strict(core::to_json_text(check).value()).value();
}

TEST_F(CheckPairTest, TheStoredCheckIsTheSecond) {
  // 1 GB back is under the 3 GB half, so the first check is short; 4 GB is over it, so the second
  // is not. Two different outcomes show which one was kept.
  read_as({kBefore + 1'000'000'000, kBefore + 4'000'000'000});
  run_check_pair(job(batch), with_store(), send(), seams);
  ASSERT_EQ(observed().sent.size(), 2u);
  EXPECT_EQ(observed().sent[0].free_change, 1'000'000'000);
  EXPECT_EQ(observed().sent[1].free_change, 4'000'000'000);
  EXPECT_TRUE(observed().sent[0].short_);
  EXPECT_FALSE(observed().sent[1].short_);
  for (const auto& check : observed().sent) {
    EXPECT_EQ(check.batch, batch);
    EXPECT_EQ(check.deleted_bytes, 6'000'000'000u);
    EXPECT_EQ(check.trashed_bytes, 123u);
  }
  EXPECT_EQ(observed().store_steps, 2);
  auto kept = stored();
  ASSERT_EQ(kept.count(batch), 1u);
  EXPECT_EQ(kept.at(batch), json_of(observed().sent[1]));
}

TEST_F(CheckPairTest, WithoutABatchBothAreSentAndNothingIsStored) {
  read_as({kBefore, kBefore + 5'000'000'000});
  run_check_pair(job(std::nullopt), with_store(), send(), seams);
  ASSERT_EQ(observed().sent.size(), 2u);
  EXPECT_EQ(observed().sent[0].batch, std::nullopt);
  EXPECT_EQ(observed().sent[1].batch, std::nullopt);
  // Without a batch there is nothing to store under, so the store isn't even locked.
  EXPECT_EQ(observed().store_steps, 0);
  EXPECT_TRUE(stored().empty());
}

TEST_F(CheckPairTest, AnUnreadableFirstReadingSendsNothingAndStops) {
  read_as({std::nullopt, kBefore});
  run_check_pair(job(batch), with_store(), send(), seams);
  EXPECT_TRUE(observed().sent.empty());
  EXPECT_EQ(observed().store_steps, 0);
  // One reading asked for means the pair ended at the failure and didn't go on to the usable
  // second value.
  EXPECT_EQ(observed().readings, 1);
  EXPECT_TRUE(stored().empty());
}

TEST_F(CheckPairTest, AnUnreadableSecondReadingKeepsTheFirst) {
  read_as({kBefore + 6'000'000'000, std::nullopt});
  run_check_pair(job(batch), with_store(), send(), seams);
  ASSERT_EQ(observed().sent.size(), 1u);
  // The first check was stored at once and not held back for the second, so it is still there when
  // the second can't be made.
  EXPECT_EQ(stored().at(batch), json_of(observed().sent[0]));
}

TEST_F(CheckPairTest, UnknownSpaceBeforeTheCleanUpGivesNothing) {
  read_as({kBefore, kBefore});
  auto unknown = job(batch);
  unknown.free_before.reset();
  run_check_pair(unknown, with_store(), send(), seams);
  EXPECT_TRUE(observed().sent.empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(CheckPairTest, AJournalThatCantKeepTheCheckStillSendsIt) {
  {
    // Renaming the table through a separate connection makes each store step fail while the store
    // itself stays open. The connection closes with the block, before the pair runs.
    auto raw = core::sqlite::Connection::open(db_path(), SQLITE_OPEN_READWRITE).value();
    ASSERT_TRUE(raw.exec("ALTER TABLE batches RENAME TO batches_gone").has_value());
  }
  read_as({kBefore, kBefore});
  run_check_pair(job(batch), with_store(), send(), seams);
  EXPECT_EQ(observed().sent.size(), 2u);
  // Both steps were still tried: a failure at the first doesn't stop the second.
  EXPECT_EQ(observed().store_steps, 2);
}

TEST_F(CheckPairTest, TheStartedThreadOwnsWhatItUses) {
  read_as({kBefore + 1, kBefore + 2});
  // Everything the thread holds is handed over: nothing of the caller's need outlive the call.
  start_check_pair(job(batch), with_store(), send(), seams);
  // Emptying the caller's seams straight after the start would break the pair if the thread still
  // referred to them.
  seams = Seams{};
  // The mutex is held before waiting and the condition looks at the count, so checks sent before
  // this point are not missed. It stays held for the read below.
  std::unique_lock lock(observed().mutex);
  ASSERT_TRUE(observed().changed.wait_for(lock, std::chrono::seconds(60), [&] { return observed().sent.size() == 2; }));
  EXPECT_EQ(observed().sent[1].free_change, 2);
}

}  // namespace
}  // namespace quorvel::desktop::space

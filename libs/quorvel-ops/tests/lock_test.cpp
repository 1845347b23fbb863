/*
 * Exercises the cleanup lock on real files in a temporary folder, both through
 * CleanLock::try_take, which gives the lock or a LockError, and through with_clean_lock, which
 * also settles operations a crash left in the journal and then runs a body. The lock file and
 * state.sqlite sit side by side in one data folder. Contention comes from a second taker in the
 * same process, a raw flock on another descriptor or a forked child. Outcomes are read from the
 * lock file's text, the error, and whether a probe can take the lock.
 */
#include "quorvel/ops/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include "quorvel/core/fd.h"
#include "quorvel/ops/text_result.h"
#include "testkit.h"

namespace quorvel::ops::lock {
namespace lock_test {

namespace fs = std::filesystem;
using executor::run::RecoveredOperation;
using testkit::TempDir;

// With two copies, the end of either could release the lock while the other still counted on it.
static_assert(!std::is_copy_constructible_v<CleanLock> && !std::is_copy_assignable_v<CleanLock>);
static_assert(std::is_nothrow_move_constructible_v<CleanLock>);

// Must match what a holder writes to the byte: line_of("cli", 7) gives "cli, process 7", with no
// newline at the end.
std::string line_of(std::string_view holder, pid_t pid) {
  return std::string(holder) + ", process " + std::to_string(pid);
}

class LockTest : public ::testing::Test {
 protected:
  fs::path lock_file() const { return data / "clean.lock"; }
  std::string content() const { return testkit::read_file(lock_file()); }

  // Whether a fresh taker gets the lock now (it is released again at once).
  bool free_now() const { return CleanLock::try_take(data, "probe").has_value(); }

  // Journals one operation that a crash left `planned`; gives its id.
  std::int64_t unfinished_operation() const {
    // In the tests that call this first the data folder does not exist yet, so Store::open has to
    // make it. The store goes out of scope at return, leaving the operation with nobody working on
    // it.
    auto store = core::Store::open(data / "state.sqlite");
    EXPECT_TRUE(store) << store.error().message();
    core::Json plan = {{"target", (tmp / "gone").native()}};
    auto id = store->create_operation_in(core::OperationKind::clean_artifact, plan, std::nullopt);
    EXPECT_TRUE(id) << id.error().message();
    return *id;
  }
  std::size_t unfinished_count() const {
    auto store = core::Store::open(data / "state.sqlite");
    return store->unfinished_operations()->size();
  }

  // Declared before `data`, which is built from it. The data folder itself is not created here, so
  // a test that needs it beforehand makes it.
  TempDir tmp;
  fs::path data = tmp / ".local/share/quorvel";
};

TEST_F(LockTest, Messages) {
  EXPECT_EQ(LockError::busy("cli, process 7").message(),
            "another cleanup is running (cli, process 7); try again when it is done");
  EXPECT_EQ(LockError::other("Permission denied (os error 13)").message(),
            "the cleanup lock can't be taken: Permission denied (os error 13)");
}

TEST_F(LockTest, MissingDataFolderIsMadeAndTheFileEmptiedOnRelease) {
  {
    auto held = CleanLock::try_take(data, "cli");
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(content(), line_of("cli", ::getpid()));
  }
  // Release empties the file but keeps it. A flock belongs to the open file and not to its name,
  // so after a removal two takers could each lock a different file under the same name.
  EXPECT_TRUE(fs::is_regular_file(lock_file()));
  EXPECT_EQ(content(), "");
  EXPECT_TRUE(free_now());
}

TEST_F(LockTest, StaleLineOfADeadHolderIsReplaced) {
  // Longer than the line that replaces it, so a write without truncation would leave part of the
  // old tail. Nobody holds a flock here, and that decides, not the process number in the text.
  testkit::write_file(lock_file(), "the Quorvel app, process 99999999 and a much longer tail");
  auto held = CleanLock::try_take(data, "app");
  ASSERT_TRUE(held);
  EXPECT_EQ(content(), line_of("app", ::getpid()));
}

TEST_F(LockTest, SecondTakerInTheSameProcessIsBusyAndRunsNeitherRecoveryNorBody) {
  // Journaled before the lock is taken, so the count of 1 at the end shows that the refused call
  // settled nothing.
  unfinished_operation();
  auto first = CleanLock::try_take(data, "the Quorvel app");
  ASSERT_TRUE(first);
  bool ran = false;
  auto second = with_clean_lock(data, "cli", [&](core::Store&, std::vector<RecoveredOperation>) { ran = true; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), LockError::busy(line_of("the Quorvel app", ::getpid())));
  EXPECT_FALSE(ran);
  EXPECT_EQ(unfinished_count(), 1u);
  EXPECT_EQ(content(), line_of("the Quorvel app", ::getpid()));  // the refused taker wrote nothing
}

TEST_F(LockTest, HolderTextIsTrimmedOrUnknown) {
  struct Case {
    std::string content, holder;
  };
  // Whitespace goes from both ends: "  cli, process 12\n" loses two spaces and the newline. When
  // nothing remains, the holder is called "unknown".
  const std::vector<Case> cases = {
      {"", "unknown"},
      {" \n\t ", "unknown"},
      {"  cli, process 12\n", "cli, process 12"},
  };
  for (const auto& c : cases) {
    testkit::write_file(lock_file(), c.content);
    // A holder that has locked the file but not written its line yet.
    core::Fd other(::open(lock_file().c_str(), O_RDWR | O_CLOEXEC));
    // LOCK_NB makes a lock left over from the previous round fail the test instead of hanging it;
    // `other` has to close at the end of each round.
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    auto refused = CleanLock::try_take(data, "cli");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), LockError::busy(c.holder)) << c.content;
  }
}

TEST_F(LockTest, LockHeldByAnotherProcess) {
  // One pipe brings the child's answer, the other holds the child back. Nothing is ever written to
  // to_child: closing its write end ends the child's read.
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // Fork comes before the lock is taken, because an inherited descriptor would share the lock
  // instead of competing for it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    // The child reports by a byte and its exit status, not by assertions. _exit skips destructors,
    // so neither the lock's release nor the removal of the temporary folder runs in the child.
    auto held = CleanLock::try_take(data, "cli");
    char c = held ? 'y' : 'n';
    (void)::write(to_parent[1], &c, 1);
    (void)::read(to_child[0], &c, 1);  // hold until the parent is done
    ::_exit(held ? 0 : 1);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  char c = 0;
  // Waits until the child has tried the lock. The parent has closed its own write end, so a child
  // that died early gives 0 here rather than a hang.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto refused = with_clean_lock(data, "app", [](core::Store&, std::vector<RecoveredOperation> settled) {
    return settled.size();
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "another cleanup is running (" + line_of("cli", child) + "); try again when it is done");

  ::close(to_child[1]);
  // The child must be gone before the last checks, since the kernel drops its lock only when its
  // descriptor closes.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(to_parent[0]);
  // A holder that ends without releasing leaves its line; the lock itself went with it.
  EXPECT_EQ(content(), line_of("cli", child));
  // Has to follow the content check, because the probe's own release empties the file.
  EXPECT_TRUE(free_now());
}

TEST_F(LockTest, UnfinishedOperationIsSettledBeforeTheBodyAndHandedToIt) {
  std::int64_t id = unfinished_operation();
  auto result = with_clean_lock(data, "app", [&](core::Store& store, std::vector<RecoveredOperation> settled) {
    EXPECT_EQ(content(), line_of("app", ::getpid()));
    EXPECT_TRUE(store.unfinished_operations()->empty());
    EXPECT_FALSE(free_now());
    return settled;
  });
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].operation_id, id);
  // `was` keeps the status from before settling, although the store no longer lists the operation
  // as unfinished.
  EXPECT_EQ((*result)[0].was, core::OperationStatus::planned);
  EXPECT_EQ(content(), "");
  EXPECT_TRUE(free_now());

  // Nothing is left for the next holder.
  auto again = with_clean_lock(data, "cli", [](core::Store&, std::vector<RecoveredOperation> settled) {
    return settled.size();
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST_F(LockTest, BodyFailureIsTheBodysResultAndTheLockIsReleased) {
  // Two results are nested: the outer one says whether the body ran, the inner one is what the
  // body returned.
  auto result = with_clean_lock(data, "cli", [](core::Store&, std::vector<RecoveredOperation>) {
    return TextResult<int>(std::string("nothing to do"));
  });
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "nothing to do");
  EXPECT_TRUE(free_now());
}

TEST_F(LockTest, JournalThatCannotBeOpenedGivesOtherAndLeavesTheLockFree) {
  // A folder can't be opened as a database, so the journal fails while the lock file beside it
  // stays usable.
  fs::create_directories(data / "state.sqlite");
  bool ran = false;
  auto result = with_clean_lock(data, "cli", [&](core::Store&, std::vector<RecoveredOperation>) { ran = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LockError::Kind::Other);
  EXPECT_TRUE(result.error().message().starts_with("the cleanup lock can't be taken: ")) << result.error().message();
  EXPECT_FALSE(ran);
  EXPECT_EQ(content(), "");
  EXPECT_TRUE(free_now());
}

TEST_F(LockTest, MovedLockStaysHeldAndAssigningOverReleasesTheOld) {
  auto taken = CleanLock::try_take(data, "cli");
  ASSERT_TRUE(taken);
  // `taken` still contains the moved-from lock until the test ends; that empty shell must not
  // release anything.
  CleanLock moved = std::move(taken).value();
  EXPECT_FALSE(free_now());

  fs::path other_data = tmp / "other";
  auto second = CleanLock::try_take(other_data, "app");
  ASSERT_TRUE(second);
  // The assignment has to let go of the first folder's lock before `moved` stands for the second;
  // the two checks below look at one folder each.
  moved = std::move(second).value();
  EXPECT_TRUE(free_now());
  EXPECT_FALSE(CleanLock::try_take(other_data, "probe"));
}

TEST_F(LockTest, WhatStandsInThePlaceOfTheFileOrFolder) {
  // A folder named like the lock file.
  fs::create_directories(lock_file());
  auto refused = CleanLock::try_take(data, "cli");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LockError::Kind::Other);
  fs::remove(lock_file());

  // A file where the data folder should be.
  testkit::write_file(tmp / "plain", "x");
  refused = CleanLock::try_take(tmp / "plain", "cli");
  ASSERT_FALSE(refused);
  // EEXIST is what making a folder gives where a plain file stands, so the error from that step
  // has to reach the caller.
  EXPECT_EQ(refused.error(), LockError::other(core::os_error_text(EEXIST)));

  // A FIFO: neither the holder nor a refused taker hangs.
  ASSERT_EQ(::mkfifo(lock_file().c_str(), 0600), 0);
  // Opening a FIFO one way can block until the other end is opened, and reading an empty one
  // blocks while a writer has it open.
  auto held = CleanLock::try_take(data, "cli");
  ASSERT_TRUE(held);
  auto busy = CleanLock::try_take(data, "app");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), LockError::Kind::Busy);
}

TEST_F(LockTest, DeviceThatNeverEndsIsReadOnlyAsFarAsAHolderLine) {
  fs::create_directories(data);
  fs::create_symlink("/dev/zero", lock_file());
  // open follows the link, so the flock is on the device that try_take reaches by the same path.
  // Reading the holder's text until end of file would never finish there.
  core::Fd other(::open(lock_file().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  auto busy = CleanLock::try_take(data, "cli");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), LockError::Kind::Busy);
}

TEST_F(LockTest, UnwritableDataFolderGivesOther) {
  fs::create_directories(data);
  ::chmod(data.c_str(), 0500);
  // Root passes over permission bits, so without this wrapper a run as root would take the lock
  // despite mode 0500.
  auto text = testkit::run_without_dac_override([&] {
    auto r = CleanLock::try_take(data, "cli");
    return r ? std::string("taken") : r.error().message();
  });
  ::chmod(data.c_str(), 0700);
  EXPECT_EQ(text, "the cleanup lock can't be taken: " + core::os_error_text(EACCES));
}

}  // namespace
}  // namespace quorvel::ops::lock

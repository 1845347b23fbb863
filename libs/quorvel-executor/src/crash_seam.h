#pragma once
// The crash seams the programs carry in test builds, for the tests that restart them after a
// crash at the worst moments of a clean-up. Each is a positive whole number N in the environment
// and ends the process with SIGKILL:
//   QUORVEL_TEST_KILL_AFTER_TRASH_MOVE  right after its Nth folder moved into the Trash, before
//                                       the journal hears of the move;
//   QUORVEL_TEST_KILL_AFTER_DELETE      right after its Nth folder was deleted for good, before
//                                       the journal hears of it;
//   QUORVEL_TEST_KILL_AFTER_START       right after the steps of its Nth folder removal up to the
//                                       act were journalled, before the folder is touched.
// Unset, empty or anything else: nothing happens. A build without the tests
// (`QUORVEL_TESTS=OFF`) compiles `crash_seam_none.cpp` instead, which never reads them.

namespace quorvel::executor::run::detail {

// Called right after each folder's move into the Trash.
void trash_move_done();
// Called right after each folder's deletion for good.
void deletion_done();
// Called right after the steps of a folder removal up to its act were journalled.
void journal_written();

}  // namespace quorvel::executor::run::detail

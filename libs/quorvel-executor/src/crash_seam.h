#pragma once
// The one crash seam the real programs carry, for the tests that restart them after a crash at
// the worst moment of a clean-up. QUORVEL_TEST_KILL_AFTER_TRASH_MOVE=N (a positive whole number)
// ends the process with SIGKILL right after its Nth folder moved into the Trash, before the
// journal hears of the move. Unset, empty or anything else: nothing happens.

namespace quorvel::executor::run::detail {

// Called right after each folder's move into the Trash.
void trash_move_done();

}  // namespace quorvel::executor::run::detail

#pragma once
// The put-back's kill seam, carried by test builds only, for the tests that restart a program
// killed in the middle of putting things back. QUORVEL_TEST_KILL_AFTER_PUT_BACK=N (a positive
// whole number) ends the process with SIGKILL right after its Nth folder moved out of the Trash,
// before the journal hears of it. Unset, empty or anything else, and in a build without the
// tests: nothing happens.

namespace quorvel::executor::run::detail {

// Called right after each folder's move back out of the Trash.
void put_back_done();

}  // namespace quorvel::executor::run::detail

// A build without the tests carries no crash seam: the calls do nothing and no variable is read.
#include "crash_seam.h"

namespace quorvel::executor::run::detail {

void trash_move_done() {}
void deletion_done() {}
void journal_written() {}

}  // namespace quorvel::executor::run::detail

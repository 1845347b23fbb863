// A build without the tests carries no kill seam: a put-back goes on as it always does.
#include "putback_seam.h"

namespace quorvel::executor::run::detail {

void put_back_done() {}

}  // namespace quorvel::executor::run::detail

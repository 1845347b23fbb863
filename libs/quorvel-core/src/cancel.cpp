/*
 * Carries a stop request in a shared atomic flag, which check() turns into an error.
 */
#include "quorvel/core/cancel.h"

namespace quorvel::core {

CancellationToken::CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

// Pairs with the acquire in is_cancelled(): writes made before cancelling are visible once the
// flag is seen.
void CancellationToken::cancel() const { flag_->store(true, std::memory_order_release); }

bool CancellationToken::is_cancelled() const { return flag_->load(std::memory_order_acquire); }

Result<void> CancellationToken::check() const {
  if (is_cancelled()) return Error::cancelled();
  return {};
}

}  // namespace quorvel::core

#pragma once
// A shared cancellation flag. Copies share one flag; it only ever goes from false to true.

#include <atomic>
#include <memory>

#include "quorvel/core/error.h"

namespace quorvel::core {

class CancellationToken {
 public:
  // A new token with its own flag, not cancelled.
  CancellationToken();

  // Sets the flag for every holder; calling it again changes nothing.
  void cancel() const;
  bool is_cancelled() const;
  // Success while the flag is false; the cancelled error once it is set.
  Result<void> check() const;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace quorvel::core

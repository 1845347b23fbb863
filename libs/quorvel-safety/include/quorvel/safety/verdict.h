#pragma once
// The verdict engine: every assess function collects its findings about one target and operation
// in a `Verdict` and folds them with `finish` into the shared `Assessment`. Folding is the one
// place where reasons are de-duplicated, capped per code and effect, ordered and turned into a
// risk class, so every assessment reads the same way.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/model.h"

namespace quorvel::safety {

using core::Assessment;
using core::OperationKind;
using core::Reason;
using core::ReasonCode;
using core::ReasonEffect;
using core::RiskClass;
using core::Unlock;

// The findings about one target for one operation. The appending operations never attach an
// unlock; callers that know what would lift a block push a complete `Reason` onto `reasons`.
// Nothing here fails.
struct Verdict {
  Verdict(std::filesystem::path target, OperationKind operation)
      : target(std::move(target)), operation(operation) {}

  void add(ReasonCode code, ReasonEffect effect, std::string_view detail);
  void add(ReasonCode code, ReasonEffect effect, std::string&& detail);
  void add(ReasonCode code, ReasonEffect effect, const char* detail) { add(code, effect, std::string_view(detail)); }
  void info(ReasonCode code, std::string detail) { add(code, ReasonEffect::info, std::move(detail)); }
  void review(ReasonCode code, std::string detail) { add(code, ReasonEffect::review, std::move(detail)); }
  void unknown(ReasonCode code, std::string detail) { add(code, ReasonEffect::unknown, std::move(detail)); }
  void block(ReasonCode code, std::string detail) { add(code, ReasonEffect::block, std::move(detail)); }

  // Folds the reasons into the assessment, consuming the verdict:
  // - a reason equal in code, effect and text to a kept one is dropped (the first unlock stays);
  // - at most five reasons per code and effect are kept; the rest are counted once each, text by
  //   text, in one "and N more like the above" reason of that code and effect;
  // - the worst effect gives the risk; a safe result gets `all_checks_passed` unless it has one;
  // - reasons are ordered worst effect first, otherwise in the order they were added.
  Assessment finish(std::int64_t evidence_at_ms) &&;

  std::filesystem::path target;
  std::vector<Reason> reasons;
  OperationKind operation;
};

// The count in decimal, a blank, and `singular` for exactly 1, else `plural_word`:
// plural(1, "file", "files") is "1 file", plural(0, "file", "files") is "0 files".
std::string plural(std::uint32_t count, std::string_view singular, std::string_view plural_word);

}  // namespace quorvel::safety

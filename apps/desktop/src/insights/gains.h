#pragma once
// What clean-ups gave back, counted from the history rows.

#include <cstdint>
#include <vector>

#include "quorvel/core/state/snapshots.h"
#include "quorvel/desktop/history.h"
#include "quorvel/desktop/insights.h"

namespace quorvel::desktop::insights::detail {

// The gains of `history` (newest first). `newest` is the newest snapshot, or null when there is
// none; it tells how much came back at places cleaned this year.
Gains gains_of(const std::vector<commands::HistoryEntry>& history, const core::Snapshot* newest, std::int64_t now_ms,
               std::int64_t year_start_ms);

}  // namespace quorvel::desktop::insights::detail

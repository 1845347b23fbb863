#include <algorithm>

#include "quorvel/desktop/app_state.h"

namespace quorvel::desktop {

// A job's place in the waiting line, from the moment it asks until it has the slot or gives
// up, however its coroutine ends.
class AppState::InLine {
 public:
  InLine(AppState& state, WaitingJob entry) : state_(state), ticket_(entry.ticket) {
    state_.waiting.lock()->push_back(std::move(entry));
  }
  InLine(const InLine&) = delete;
  InLine& operator=(const InLine&) = delete;
  ~InLine() {
    auto line = state_.waiting.lock();
    std::erase_if(*line, [&](const WaitingJob& w) { return w.ticket == ticket_; });
  }

 private:
  AppState& state_;
  std::uint64_t ticket_;
};

ops::TextResult<core::CancellationToken> AppState::begin(Job job) {
  auto slot = busy.lock();
  if (*slot) return std::string(kBusyText);
  // Background work never goes ahead of work the user is waiting for.
  if (!waiting.lock()->empty()) return std::string(kBusyText);
  core::CancellationToken token;
  *slot = SlotHolder{job, token};
  return token;
}

runtime::Task<ops::TextResult<core::CancellationToken>> AppState::begin_now(Job job) {
  const core::CancellationToken token;
  const InLine in_line(*this, WaitingJob{next_ticket.fetch_add(1), job, token});
  const auto deadline = seams.clock.monotonic() + seams.slot.deadline;
  while (true) {
    if (take_or_cancel_scan(job, token)) co_return token;
    if (seams.clock.monotonic() >= deadline) co_return std::string(kBusyText);
    // The pause sits on the blocking pool, so the worker runs other tasks meanwhile.
    auto paused = runtime::blocking([pause = seams.slot.pause, look = seams.slot.look] { pause(look); });
    (void)co_await std::move(paused);
  }
}

bool AppState::take_or_cancel_scan(Job job, const core::CancellationToken& token) {
  auto slot = busy.lock();
  if (!*slot) {
    *slot = SlotHolder{job, token};
    return true;
  }
  if ((*slot)->job == Job::Scan) (*slot)->token.cancel();
  return false;
}

void AppState::end() { busy.lock()->reset(); }

void AppState::cancel() {
  if (auto slot = busy.lock(); *slot) (*slot)->token.cancel();
  auto line = waiting.lock();
  for (const auto& w : *line) w.token.cancel();
}

void AppState::cancel_scans() {
  if (auto slot = busy.lock(); *slot && (*slot)->job == Job::Scan) (*slot)->token.cancel();
  auto line = waiting.lock();
  for (const auto& w : *line) {
    if (w.job == Job::Scan) w.token.cancel();
  }
}

}  // namespace quorvel::desktop

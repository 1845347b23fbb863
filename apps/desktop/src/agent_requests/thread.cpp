// The intake thread: a look every poll until it is asked to stop.
#include <stop_token>

#include "quorvel/desktop/agent_requests.h"
#include "quorvel/desktop/runtime.h"

namespace quorvel::desktop::agent_requests {
namespace {

// The two times live here only: a restart forgets them.
void loop(shell::App& app, const Seams& seams, const std::stop_token& stop) {
  std::int64_t last_take = 0;
  std::int64_t last_notice = 0;
  while (runtime::pause_for(seams.poll, stop)) check(app, last_take, last_notice, seams);
}

}  // namespace

void start(shell::App& app, Seams seams) {
  std::thread([&app, seams = std::move(seams)] { loop(app, seams, std::stop_token{}); }).detach();
}

std::jthread launch(shell::App& app, Seams seams) {
  return std::jthread([&app, seams = std::move(seams)](std::stop_token stop) { loop(app, seams, stop); });
}

}  // namespace quorvel::desktop::agent_requests

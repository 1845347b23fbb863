// The intake thread: a look every poll until it is asked to stop.
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "quorvel/desktop/agent_requests.h"

namespace quorvel::desktop::agent_requests {
namespace {

// Waits `pause` or until `stop` is asked; whether to go on.
bool pause_for(std::chrono::milliseconds pause, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

// The two times live here only: a restart forgets them.
void loop(shell::App& app, const Seams& seams, const std::stop_token& stop) {
  std::int64_t last_take = 0;
  std::int64_t last_notice = 0;
  while (pause_for(seams.poll, stop)) check(app, last_take, last_notice, seams);
}

}  // namespace

void start(shell::App& app, Seams seams) {
  std::thread([&app, seams = std::move(seams)] { loop(app, seams, std::stop_token{}); }).detach();
}

std::jthread launch(shell::App& app, Seams seams) {
  return std::jthread([&app, seams = std::move(seams)](std::stop_token stop) { loop(app, seams, stop); });
}

}  // namespace quorvel::desktop::agent_requests

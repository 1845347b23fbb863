// The pause before the Nth action of a run, for the tests that change the disk meanwhile.
#include "clean/pause_seam.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::cli::clean {

namespace {

namespace fs = std::filesystem;
using executor::plan::PlannedAction;

class Pause {
 public:
  Pause(std::size_t at, fs::path folder, const std::vector<PlannedAction>& actions)
      : at_(at), folder_(std::move(folder)) {
    for (const PlannedAction& action : actions) planned_ += action.target.path().native() + "\n";
  }

  void before(std::size_t index, const PlannedAction& action) {
    // The action at hand joins `checked_` only after the wait, so with a pause at 2 the file
    // "paused" names actions 0 and 1.
    if (index == at_) {
      // "planned" goes first: a test that waits for "paused" then finds both.
      write("planned", planned_);
      write("paused", checked_);
      std::error_code ec;
      // 600 sleeps of 100 ms make the minute. An error from `exists` reads as "not there yet", so
      // the wait goes on.
      for (int i = 0; i < 600 && !fs::exists(folder_ / "go", ec); ++i) ::usleep(100'000);
    }
    checked_ += action.target.path().native() + "\n";
  }

 private:
  // Written whole before it appears under its name.
  void write(const std::string& name, const std::string& text) const {
    const fs::path part = folder_ / (name + ".part");
    if (FILE* mark = std::fopen(part.c_str(), "w")) {
      std::fwrite(text.data(), 1, text.size(), mark);
      std::fclose(mark);
      std::error_code ec;
      fs::rename(part, folder_ / name, ec);
    }
  }

  std::size_t at_ = 0;
  fs::path folder_;
  std::string planned_;
  std::string checked_;
};

}  // namespace

PauseSeam pause_seam(const std::vector<PlannedAction>& actions) {
  const char* value = std::getenv("QUORVEL_TEST_PAUSE_BEFORE");
  if (value == nullptr) return {};
  const std::string_view text(value);
  const std::size_t colon = text.find(':');
  // Only the first colon splits, so "2:/tmp/a:b" means action 2 and the folder "/tmp/a:b".
  if (colon == std::string_view::npos || colon == 0) return {};
  // Text that doesn't start with a number gives 0, a pause before the first action.
  const std::size_t at = std::strtoull(std::string(text.substr(0, colon)).c_str(), nullptr, 10);
  // Shared because a std::function may be copied: all copies must add to the same `checked_`.
  auto pause = std::make_shared<Pause>(at, fs::path(text.substr(colon + 1)), actions);
  return [pause](std::size_t index, const PlannedAction& action) { pause->before(index, action); };
}

}  // namespace quorvel::cli::clean

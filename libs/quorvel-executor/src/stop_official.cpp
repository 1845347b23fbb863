// Stopping left-behind processes and running tools' own clean-up commands.

#include "quorvel/executor/stop_official.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "quorvel/core/exec.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/inventory.h"
#include "run_events.h"

namespace quorvel::executor::run {

using core::OperationStatus;
using Clock = std::chrono::steady_clock;

namespace {

// A pid above INT_MAX would turn negative in the cast, so it counts as not running and the process
// is never looked up. The start time goes along with the pid because a pid alone may by now belong
// to another process.
bool still_running(std::uint32_t pid, std::int64_t started_at_ms) {
  return pid <= static_cast<std::uint32_t>(INT_MAX) &&
         core::process::is_running(static_cast<std::int32_t>(pid), started_at_ms);
}

// Arguments are joined by single spaces without quoting, so the result is for messages and can't
// be split back into the same arguments.
std::string shown(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return core::text::lossy(line);
}

// Commands that shrink what a tool holds without removing the listed item.
bool only_shrinks(const tools::ToolAction& action) {
  using namespace tools;
  return std::holds_alternative<DockerBuilderPrune>(action.value) || std::holds_alternative<GitLfsPrune>(action.value) ||
         std::holds_alternative<GoCleanCache>(action.value) || std::holds_alternative<CondaClean>(action.value);
}

// Whether the command line runs git: git itself, or git through "/usr/bin/env" with variables set.
bool runs_git(const std::vector<std::string>& argv) {
  auto at = argv.begin();
  if (at != argv.end() && *at == "/usr/bin/env") {
    // Each following argument with a "=" in it is passed over, so `/usr/bin/env A=1 B=2 git gc`
    // stops at `git`. An option to env has no such pass and ends the search as a program that
    // isn't git.
    ++at;
    while (at != argv.end() && at->find('=') != std::string::npos) ++at;
  }
  // Only the last path component counts: "/usr/local/bin/git" matches, "git-lfs" does not.
  return at != argv.end() && std::filesystem::path(*at).filename() == "git";
}

// Sleeps `wait`, in short steps so a cancellation ends it early; false when cancelled.
bool pause(std::chrono::milliseconds wait, const core::CancellationToken& cancel) {
  // The end is fixed once, so steps that oversleep don't add up: a wait of 120 ms sleeps about 50,
  // 50 and 20 ms.
  const auto until = Clock::now() + wait;
  while (!cancel.is_cancelled()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

}  // namespace

// Asks the process to quit, then polls every `stop_step` until it is gone or `stop_deadline` has
// passed. Nothing stronger follows a request that goes unheeded; the action then ends as failed.
void run_stop(std::uint32_t pid, std::int64_t started_at_ms, ActionOutcome& outcome, const JournalEntry& entry,
              core::Store& store, const Waits& waits) {
  const auto already_quit = [&] {
    outcome.status = OperationStatus::succeeded;
    outcome.message = "it had already quit";
  };
  if (!still_running(pid, started_at_ms)) {
    already_quit();
    return;
  }
  // Recorded before the request goes out, so the step is journaled even when the request fails.
  detail::record(store, entry, "signal:term", {{"pid", pid}});
  // The start time is checked again right before the signal, so a reused id gets nothing.
  auto sent = core::process::request_quit(static_cast<std::int32_t>(pid), started_at_ms);
  if (!sent) {
    // The process may have ended between the first check and the request; a failed request is an
    // error only while it still runs.
    if (still_running(pid, started_at_ms)) {
      outcome.status = OperationStatus::failed;
      outcome.message = "could not ask it to quit: " + sent.error().message();
    } else {
      already_quit();
    }
    return;
  }
  const auto deadline = Clock::now() + waits.stop_deadline;
  for (;;) {
    if (Clock::now() >= deadline) {
      outcome.status = OperationStatus::failed;
      outcome.message =
          "still running after " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waits.stop_deadline).count()) +
          " seconds; it did not accept the request to quit";
      return;
    }
    if (!still_running(pid, started_at_ms)) {
      outcome.status = OperationStatus::succeeded;
      outcome.message = "stopped";
      return;
    }
    std::this_thread::sleep_for(waits.stop_step);
  }
}

// Success here means only that the command completed. Whether the item is really gone is for
// `verify_tool_gone` or `verify_purged`, which can lower the status to partially failed.
void run_official(const std::vector<std::string>& argv, const core::CancellationToken& cancel,
                  ActionOutcome& outcome, const JournalEntry& entry, core::Store& store, const Waits& waits) {
  if (argv.empty()) {
    outcome.status = OperationStatus::aborted;
    outcome.message = "empty command";
    return;
  }
  core::Json logged = core::Json::array();
  // Only the journal's copy is made lossy; the command runs with the arguments as given.
  for (const auto& a : argv) logged.push_back(core::text::lossy(a));
  detail::record(store, entry, "command:start", {{"argv", std::move(logged)}});

  core::CommandSpec spec(argv.front());
  spec.args(std::vector<std::string>(argv.begin() + 1, argv.end()));
  spec.timeout = waits.command_timeout;
  if (runs_git(argv)) {
    core::exec::use_git_environment(spec);
  } else {
    core::exec::remove_git_relocation(spec);
  }
  const auto out = spec.run(cancel);

  const std::string line = shown(argv);
  // No result at all means the command could not be run; one that ran but failed or timed out is
  // handled below, with its error output.
  if (!out) {
    outcome.status = OperationStatus::failed;
    outcome.message = "could not run `" + line + "`: " + out.error().message();
    return;
  }
  if (!out->succeeded()) {
    outcome.status = OperationStatus::failed;
    outcome.message = "`" + line + "` failed" + (out->timed_out ? " (timed out)" : "") + ": " +
                      core::text::trim(out->stderr_lossy());
    return;
  }
  outcome.status = OperationStatus::succeeded;
  outcome.message = "`" + line + "` completed";
}

ToolLook tool_refresh() {
  return [](const tools::ToolEntry& item, const core::CancellationToken& token) {
    return tools::refresh(item, token);
  };
}

void verify_tool_gone(const tools::ToolEntry& item, const core::CancellationToken& cancel,
                      ActionOutcome& outcome, const JournalEntry& entry, core::Store& store, const Waits& waits,
                      const ToolLook& look) {
  // After these commands the item may rightly still be listed, so looking for it would report a
  // failure that isn't one.
  if (item.action && only_shrinks(*item.action)) return;
  // One look at once, then one after each wait: waits of 1 s and 3 s give three looks, at about 0,
  // 1 and 4 seconds.
  const std::size_t looks = waits.tool_looks.size() + 1;
  for (std::size_t n = 0; n < looks; ++n) {
    if (n > 0 && !pause(waits.tool_looks[n - 1], cancel)) break;
    const bool listed = look(item, cancel).has_value();
    // A tool asked with a cancelled token gives no answer, which says nothing about the item.
    if (cancel.is_cancelled()) break;
    if (!listed) {
      detail::record(store, entry, "verify:gone", {{"id", core::text::lossy(item.id)}});
      // Set only once the item is seen gone, from the size it had when listed.
      outcome.freed_bytes = item.bytes;
      return;
    }
  }
  // Reached when every look still found the item, and also after a cancellation: without a look
  // that shows it gone, it counts as still there.
  detail::record(store, entry, "verify:still_there", {{"id", core::text::lossy(item.id)}});
  outcome.status = OperationStatus::partially_failed;
  outcome.message += ", but it is still there";
}

void verify_purged(const std::vector<std::string>& listed, ActionOutcome& outcome, const JournalEntry& entry,
                   core::Store& store) {
  std::size_t left = 0;
  for (const auto& path : listed) {
    struct stat st {};
    // `lstat` doesn't follow links, so a dangling symlink still counts as left. Only ENOENT proves
    // a path gone; another error, such as a denied permission, counts it as left too.
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) ++left;
  }
  if (left == 0) {
    detail::record(store, entry, "verify:gone", {{"listed", listed.size()}});
    return;
  }
  detail::record(store, entry, "verify:still_there", {{"listed", listed.size()}, {"left", left}});
  outcome.status = OperationStatus::partially_failed;
  outcome.message += ", but it is still there";
}

}  // namespace quorvel::executor::run

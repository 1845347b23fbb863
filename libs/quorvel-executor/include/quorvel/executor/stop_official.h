#pragma once
// Clean-ups that are not our own file operations: a process an agent left running is asked to
// quit (never killed), and what a developer tool holds is cleaned with the tool's own command,
// after which the tool is asked again whether the item is really gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/tools/entry.h"

namespace quorvel::executor::run {

// How long the runners wait. The defaults are the real ones; tests shorten them.
struct Waits {
  std::chrono::milliseconds stop_deadline{5'000};  // for a process to quit after SIGTERM
  std::chrono::milliseconds stop_step{100};        // between looks at it
  std::chrono::milliseconds command_timeout{300'000};
  std::vector<std::chrono::milliseconds> tool_looks{std::chrono::milliseconds(2'000),
                                                    std::chrono::milliseconds(5'000)};  // before the 2nd, 3rd look
};

// Asks the process `pid` that started at `started_at_ms` (within 5 s) to quit and waits for it.
// A process that no longer runs, or whose id now belongs to another process, counts as quit and
// gets no signal. Fills `status` and `message`.
void run_stop(std::uint32_t pid, std::int64_t started_at_ms, ActionOutcome& outcome, const JournalEntry& entry,
              core::Store& store, const Waits& waits = {});

// Runs one command line of a tool's own clean-up (program first) with `cancel`, a 300 s
// time-out and an 8 MiB output cap. The program inherits our environment without the variables
// that would aim a git command at another repository or run a program git names (those the
// core's git runner removes). Fills `status` and `message`.
void run_official(const std::vector<std::string>& argv, const core::CancellationToken& cancel,
                  ActionOutcome& outcome, const JournalEntry& entry, core::Store& store, const Waits& waits = {});

// Asks the tool again about `item`: the item in its present state, or none once it is gone.
using ToolLook = std::function<std::optional<tools::ToolEntry>(const tools::ToolEntry&,
                                                                       const core::CancellationToken&)>;

// The tools' own re-reading of an item.
ToolLook tool_refresh();

// After a tool's command succeeded: asks the tool about the item at once, again after 2 s and
// after 5 s more. Gone: `freed_bytes` becomes the item's bytes. Still listed after the third
// look: `partially_failed`, and ", but it is still there" is added to the message. Items of the
// commands that only shrink what the tool holds (build-cache and LFS prunes, Go's build cache,
// conda's clean) are not looked at. A cancelled token ends the waiting; the item then counts as
// still there.
void verify_tool_gone(const tools::ToolEntry& item, const core::CancellationToken& cancel,
                      ActionOutcome& outcome, const JournalEntry& entry, core::Store& store, const Waits& waits = {},
                      const ToolLook& look = tool_refresh());

// After Claude Code's purge succeeded: each path its dry run listed must be gone. One still in
// place makes the outcome `partially_failed` with ", but it is still there" added to the message,
// as the purge's exit status alone does not show that anything was deleted.
void verify_purged(const std::vector<std::string>& listed, ActionOutcome& outcome, const JournalEntry& entry,
                   core::Store& store);

}  // namespace quorvel::executor::run

#pragma once
// Whether a process an agent seems to have left running may be stopped.

#include <filesystem>
#include <optional>

#include "quorvel/adapters/orphan.h"
#include "quorvel/core/model.h"
#include "quorvel/core/process.h"
#include "quorvel/safety/context.h"

namespace quorvel::safety {

// The path shown for a candidate: its executable when known, else its working folder when
// known, else its name.
std::filesystem::path process_label(const adapters::OrphanCandidate& candidate);

namespace process {

// Judges `terminate_process` for `candidate`, given the process as read now (`now`; none when it
// is gone). Anything that is not plainly the same left-behind process of this user is blocked:
// another process under the id (start times more than 5,000 ms apart), id 0 or 1 or this
// program, another user's, the system's or an app's, one with a parent again, one of a running
// agent session. Weak signs, a nearby live session or a terminal ask for review; the candidate's
// signs, ports and child processes are listed as information. When the process is not the same
// one, that is the only reason given.
core::Assessment assess_process_stop(const SafetyContext& context, const adapters::OrphanCandidate& candidate,
                                     const std::optional<core::Process>& now);

}  // namespace process
}  // namespace quorvel::safety

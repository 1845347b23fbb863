#pragma once
// The two checks that open almost every assessment of a folder: whether the path lies inside the
// folders the user allowed and clear of protected places (`check_boundaries`), and whether a
// running agent session or process uses it right now (`check_activity`). Both add their findings
// to the caller's verdict and never fail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/core/model.h"
#include "quorvel/safety/context.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety {

// Adds up to three `block` reasons: `out_of_scope` when the scope does not hold the path (a path
// that can't be read but whose parent folder the scope holds passes), then `protected` for a
// kept folder name the path or a folder above it bears, then `protected` for a protected
// location the path is, lies inside or contains.
void check_boundaries(const SafetyContext& context, Verdict& verdict, const std::filesystem::path& path);

// Adds one reason per group of activity signals for the path, open files included: signals of
// one kind and one process id (or none) form a group. Session signals give `active_session`,
// process signals `active_process`; every reason blocks, except that a session working in a
// parent folder asks for review when `allow_review` is set. Each reason carries the unlock of
// its group's first signal.
void check_activity(const SafetyContext& context, Verdict& verdict, const std::filesystem::path& path,
                    bool allow_review);

// What would lift a block caused by an activity signal: the session ending when an agent is
// given, else the process exiting when a name is given; none without a process id.
std::optional<core::Unlock> signal_unlock(std::optional<std::uint32_t> pid, const std::optional<core::AgentKind>& agent,
                                          const std::optional<std::string>& process_name);

}  // namespace quorvel::safety

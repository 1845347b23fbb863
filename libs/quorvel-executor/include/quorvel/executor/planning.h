#pragma once
// Turning the user's requests into a plan: every request judged afresh by the verifier, planned
// with its method, fingerprint and expected saving, or left out with a short reason. Nothing on
// disk changes. A changed preview is revised: what is still valid is kept, only what is new or
// what the change could unlock is judged again.

#include <filesystem>
#include <variant>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/executor/plan.h"
#include "quorvel/executor/verifier.h"

namespace quorvel::executor::plan {

// The exclusion reasons.
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kNotEnoughEvidence = "not enough evidence";
inline constexpr std::string_view kNotAcknowledged = "needs review; not acknowledged";
inline constexpr std::string_view kOtherVolume = "on another volume than the Trash; choose permanent deletion";
// Followed by ": " and why: the action's record (a path or text that is not UTF-8) can't be
// journalled, and nothing may change without its record.
inline constexpr std::string_view kNotRecordable = "can't be recorded in the journal";

// What became of one request.
using Decision = std::variant<PlannedAction, Excluded>;

// Plans every request, in request order, then drops every prune of a repository an earlier
// prune in the plan already covers, and every folder or worktree removal that lies inside the
// folder of another removal of the plan (that one takes it along, and its bytes count once). A
// request for a target an earlier request already names
// (same kind of target and path, compared component by component; for a process also its id
// and start time, for a tool item also the item's id) is dropped before planning, so each
// target is planned, counted and journalled once; dropped requests are not among the exclusions.
Plan build_plan(const Verifier& verifier, std::vector<Request> requests);

// A new plan for `requests`, keeping from `previous` what the same request (the same target, as
// `build_plan` compares them) still allows without judging it again, and planning everything
// else afresh. Repeated requests and nested removals are dropped as `build_plan` drops them.
Plan revise_plan(const Verifier& verifier, const Plan& previous, std::vector<Request> requests);

// One decision per request, in request order, all judged against one process snapshot. No
// requests: nothing, and no snapshot taken.
std::vector<Decision> plan_all(const Verifier& verifier, std::vector<Request> requests);

// The decision for one request. An action whose journal record can't be written is excluded
// with `kNotRecordable`, so it alone is left out rather than keeping the whole plan out of the
// journal.
Decision plan_one(const Verifier& verifier, Request request);

// The user's Trash, the FreeDesktop home Trash's `files` folder: under XDG_DATA_HOME when that is
// absolute, else under ".local/share" in the home folder. The context form reads XDG_DATA_HOME
// from the context, the home-folder form from this process's environment.
std::filesystem::path trash_dir(const adapters::Context& context);
std::filesystem::path trash_dir(const std::filesystem::path& home);

// Whether both paths can be read (a final link not followed) and lie on the same device.
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a folder at `path` can be moved into `trash` by a rename: the Trash, or while it does
// not exist yet the nearest folder above it that does, lies on the path's device.
bool trash_reachable(const std::filesystem::path& path, const std::filesystem::path& trash);

}  // namespace quorvel::executor::plan

#pragma once
// The content check shared by assessments of agent data folders, and the assessment of cleaning
// an AI coding agent's scratch folder.

#include <filesystem>
#include <optional>

#include "quorvel/core/model.h"
#include "quorvel/safety/context.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::store {

// Adds what makes removing the folder at `path` (resolved through links when it can be) costly
// or unsafe, in order: the boundary checks; unverified agent data; a missing folder (which ends
// the check); git folders discovery knows inside it; activity (review never allowed). When any
// of that blocks, the folder is not walked; otherwise the walk's git data discovery did not see,
// volumes mounted inside, valuable names, unread parts and a change within the context's recent
// window are added. Never fails.
void check_contents(const SafetyContext& context, Verdict& verdict, const std::filesystem::path& path);

// The assessment of cleaning (`clean_artifact`) an agent's scratch folder listed in the scratch
// store `store`: the store itself (none, a link there or another user's blocks), the item's
// real folder (outside the store's real folder blocks), the content check, the note that a
// desktop session owns it, and the number of pasted images it holds. The store's owner must be
// the user of the context's activity index.
core::Assessment assess_scratch_cleanup(const SafetyContext& context, const std::filesystem::path& path,
                                        const std::optional<std::filesystem::path>& store);

}  // namespace quorvel::safety::store

#pragma once
// The assessment of cleaning a folder that a removed AI coding agent left behind.

#include "quorvel/adapters/adapter.h"
#include "quorvel/core/model.h"
#include "quorvel/core/size.h"
#include "quorvel/safety/context.h"

namespace quorvel::safety::leftover {

// Judges `clean_artifact` for the leftover's folder. Never `safe`: the user always confirms that
// the agent is gone, and is told what was looked for. A link, a non-folder or a missing path
// ends the assessment early, as does anything blocking before the walk. `size`, when given, is
// the folder's measurement: bytes shared through hard links with files outside are reported.
core::Assessment assess_leftover_cleanup(const SafetyContext& context, const adapters::Leftover& leftover,
                                         const core::SizeReport* size = nullptr);

}  // namespace quorvel::safety::leftover

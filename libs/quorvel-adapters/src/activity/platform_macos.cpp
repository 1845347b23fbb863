/*
 * Answers no for every pair of processes, without inspecting either.
 */
#include "activity/platform.h"

namespace quorvel::adapters::activity::platform {

bool is_user_launcher(const core::Process&, const core::Process&) { return false; }

}  // namespace quorvel::adapters::activity::platform

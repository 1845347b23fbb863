#pragma once
// Who adopts a process whose parent ended: differs between the platforms; one source each.

#include "quorvel/core/process.h"

namespace quorvel::adapters::activity::platform {

// Whether `parent`, a process other than pid 1, adopts orphans of `child`'s user: on Linux the
// user's service manager (`systemd --user`, a subreaper), known by its installed executable,
// not its name; on macOS never (launchd is pid 1).
bool is_user_launcher(const core::Process& parent, const core::Process& child);

}  // namespace quorvel::adapters::activity::platform

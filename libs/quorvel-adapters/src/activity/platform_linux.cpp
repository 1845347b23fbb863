#include "activity/platform.h"

namespace quorvel::adapters::activity::platform {

bool is_user_launcher(const core::Process& parent, const core::Process& child) {
  // A desktop session hands orphans to the nearest subreaper, the user's own systemd; another
  // user's systemd never adopts them, so it is no sign of a lost parent.
  return parent.name == "systemd" && parent.uid == child.uid;
}

}  // namespace quorvel::adapters::activity::platform

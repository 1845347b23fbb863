#include "activity/platform.h"

#include <array>
#include <string_view>

namespace quorvel::adapters::activity::platform {

namespace {

// Where the distributions install the service manager; merged /usr systems show the first.
constexpr std::array<std::string_view, 2> kServiceManager = {"/usr/lib/systemd/systemd", "/lib/systemd/systemd"};

bool is_service_manager(const core::Process& process) {
  if (!process.executable) return false;
  for (std::string_view path : kServiceManager) {
    if (process.executable->native() == path) return true;
  }
  return false;
}

}  // namespace

bool is_user_launcher(const core::Process& parent, const core::Process& child) {
  // A desktop session hands orphans to the nearest subreaper, the user's own systemd; another
  // user's systemd never adopts them, so it is no sign of a lost parent. Any program can take
  // the name "systemd", so only the installed service manager's executable counts.
  return is_service_manager(parent) && parent.uid == child.uid;
}

}  // namespace quorvel::adapters::activity::platform

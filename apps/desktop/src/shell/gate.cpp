#include "quorvel/desktop/shell/gate.h"

namespace quorvel::desktop::shell {

std::string not_allowed(std::string_view command, std::string_view label) {
  return "command `" + std::string(command) + "` is not allowed for window `" + std::string(label) + "`";
}

std::string not_found(std::string_view command) { return "command `" + std::string(command) + "` not found"; }

const Grant& Gate::grant(std::string_view label) {
  auto it = grants_.find(label);
  if (it == grants_.end()) it = grants_.emplace(std::string(label), config_.grant(label)).first;
  return it->second;
}

void Gate::invoke(std::string_view label, std::string_view name, std::string_view args, Resolver resolver) {
  if (grant(label).commands.count(name) == 0) {
    resolver(Reply::error(not_allowed(name, label)));
    return;
  }
  if (!dispatcher_.dispatch(name, args, label, resolver)) resolver(Reply::error(not_found(name)));
}

}  // namespace quorvel::desktop::shell

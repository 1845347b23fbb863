/*
 * Decides whether a window's page may run a command and passes allowed calls to the dispatcher.
 * Gate::invoke checks the name and grant, then the argument size, and answers a refusal through
 * the resolver with an error text.
 */
#include "quorvel/desktop/shell/gate.h"

#include "quorvel/desktop/dispatch/commands.h"

namespace quorvel::desktop::shell {

std::string not_allowed(std::string_view command, std::string_view label) {
  return "command `" + std::string(command) + "` is not allowed for window `" + std::string(label) + "`";
}

std::string not_found(std::string_view command) { return "unknown command `" + std::string(command) + "`"; }

std::string too_large(std::string_view command) {
  // The shift turns bytes into whole MiB: 1048576 gives 1.
  return "the arguments of `" + std::string(command) + "` are too large: more than " +
         std::to_string(kMaxArgsBytes >> 20) + " MiB";
}

std::optional<std::string> refusal(const Grant& grant, std::string_view label, std::string_view name) {
  // Checked before the grant, so a misspelt name is reported as unknown and not as forbidden.
  if (dispatch::find_command(name) == nullptr) return not_found(name);
  if (grant.commands.count(name) == 0) return not_allowed(name, label);
  return std::nullopt;
}

// Worked out at a label's first call and kept, so later changes to the capabilities do not reach
// that label.
const Grant& Gate::grant(std::string_view label) {
  auto it = grants_.find(label);
  if (it == grants_.end()) it = grants_.emplace(std::string(label), config_.grant(label)).first;
  return it->second;
}

void Gate::invoke(std::string_view label, std::string_view name, std::string_view args, Resolver resolver) {
  if (auto refused = refusal(grant(label), label, name)) {
    resolver(Reply::error(std::move(*refused)));
    return;
  }
  if (args.size() > kMaxArgsBytes) {
    resolver(Reply::error(too_large(name)));
    return;
  }
  // The resolver is not moved, as it is needed again when dispatch returns false.
  if (!dispatcher_.dispatch(name, args, label, resolver)) resolver(Reply::error(not_found(name)));
}

}  // namespace quorvel::desktop::shell

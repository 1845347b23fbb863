#pragma once
// Where every transport hands in a command call: the calling window's grant is checked before
// the dispatcher sees the call, and a call it can't take is answered here.

#include <map>
#include <string>
#include <string_view>

#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/config.h"

namespace quorvel::desktop::shell {

// "command `start_scan` is not allowed for window `menubar`"
std::string not_allowed(std::string_view command, std::string_view label);
// "command `x` not found"
std::string not_found(std::string_view command);

class Gate {
 public:
  Gate(const AppConfig& config, dispatch::Dispatcher& dispatcher) : config_(config), dispatcher_(dispatcher) {}

  // Answers through `resolver`, once: refused when `label` may not call `name` (the dispatcher
  // never sees it), "not found" when the dispatcher does not know it, else as the command
  // answers. Main thread only.
  void invoke(std::string_view label, std::string_view name, std::string_view args, Resolver resolver);

  // The label's grant, resolved once.
  const Grant& grant(std::string_view label);

 private:
  const AppConfig& config_;
  dispatch::Dispatcher& dispatcher_;
  std::map<std::string, Grant, std::less<>> grants_;
};

}  // namespace quorvel::desktop::shell

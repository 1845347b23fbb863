#pragma once
// Where every transport hands in a command call: the calling window's grant is checked before
// the dispatcher sees the call, and a call it can't take is answered here.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/config.h"

namespace quorvel::desktop::shell {

// "command `start_scan` is not allowed for window `menubar`"
std::string not_allowed(std::string_view command, std::string_view label);
// The most a call's arguments may hold, as JSON text: far more than any selection a scan can
// offer, little enough that taking them in never holds the main loop for long. A transport
// refuses larger arguments before it copies them (`too_large`).
inline constexpr std::size_t kMaxArgsBytes = std::size_t{4} << 20;
// "the arguments of `x` are too large: more than 4 MiB"
std::string too_large(std::string_view command);

// "unknown command `x`": no command has that name, whichever window calls it.
std::string not_found(std::string_view command);

// Why the window `label` with `grant` can't call `name`: unknown (`not_found`) when no own
// command has that name, refused (`not_allowed`) when the grant does not hold it; none when
// the call may go on.
std::optional<std::string> refusal(const Grant& grant, std::string_view label, std::string_view name);

class Gate {
 public:
  Gate(const AppConfig& config, dispatch::Dispatcher& dispatcher) : config_(config), dispatcher_(dispatcher) {}

  // Answers through `resolver`, once: unknown when no command has the name, refused when
  // `label` may not call `name` (the dispatcher never sees either), unknown too when the
  // dispatcher has no body for it, refused when the arguments are over `kMaxArgsBytes`, else
  // as the command answers. Main thread only.
  void invoke(std::string_view label, std::string_view name, std::string_view args, Resolver resolver);

  // The label's grant, resolved once.
  const Grant& grant(std::string_view label);

 private:
  const AppConfig& config_;
  dispatch::Dispatcher& dispatcher_;
  std::map<std::string, Grant, std::less<>> grants_;
};

}  // namespace quorvel::desktop::shell

#pragma once
// Links of the scheme `quorvel` that other programs hand the desktop program: quorvel://scan,
// quorvel://clean, quorvel://open and quorvel://open?tab=T. An accepted link shows the main
// window and tells the interface what to do through an event to "main" ("tray-scan",
// "tray-clean", "open-tab" with the tab's name), held until the page listens to it: a page still
// starting gets it all the same. A link that comes less than 2 whole seconds
// after the last accepted one is dropped; nothing is ever reported about a link. An accepted
// scan link that comes while a scan the interface asked for is under way (waiting for the job
// slot or running) joins it: the window is shown, no "tray-scan" is sent.
//
// Threads: `handle` and `on_new_links` may run on any thread, several at once; of links that
// arrive together at most one is accepted.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/desktop/named_lock.h"
#include "quorvel/desktop/shell/app.h"

namespace quorvel::desktop::links {

inline constexpr std::string_view kPrefix = "quorvel://";
// The longest rest after the prefix (once one trailing "/" is removed), in bytes.
inline constexpr std::size_t kMaxRest = 96;

// The clock links are timed by.
using Clock = std::chrono::steady_clock;

enum class Action : std::uint8_t { scan, clean, open_tab };

// One understood link. `tab` is set for `open_tab` only.
struct Link {
  Action action = Action::scan;
  std::string tab;
  bool operator==(const Link&) const = default;
};

// The time of the last accepted link, empty at start, guarded by "link lock".
extern NamedLock<std::optional<Clock::time_point>> LAST;

// The action and the query of a link of the right shape: the prefix, a rest (less one trailing
// "/") of at most `kMaxRest` bytes without "/", "&" or "#", split at its first "?". None when
// the text has another shape. `query` is none when there is no "?".
struct Parts {
  std::string_view action;
  std::optional<std::string_view> query;
};
std::optional<Parts> split(std::string_view text);

// The link `text` names, or none when it is not understood.
std::optional<Link> parse(std::string_view text);

// Handles the first understood link of `texts` (the others are not looked at) at the time
// `now`: unless it comes too soon after the last accepted link, stores `now` as that time,
// shows the main window and sends the link's event to "main" (a scan link none while a scan
// the interface asked for is under way).
void handle(shell::App& app, const std::vector<std::string>& texts, Clock::time_point now);
// As above, at the clock's present time.
void handle(shell::App& app, const std::vector<std::string>& texts);

// The listener of newly opened links: `payload` is the event's JSON list of URL texts; any
// other payload (not JSON, not a list, an item that is not a text) is ignored whole.
void on_new_links(shell::App& app, std::string_view payload);

}  // namespace quorvel::desktop::links

#pragma once
// Links of the scheme `quorvel` that other programs hand the desktop program: quorvel://scan,
// quorvel://clean, quorvel://open and quorvel://open?tab=T. An accepted link shows the main
// window and tells the interface what to do through an event to "main" ("tray-scan",
// "tray-clean", "open-tab" with the tab's name). A link that comes less than 2 whole seconds
// after the last accepted one is dropped; nothing is ever reported about a link. An accepted
// scan link that comes while a scan the interface asked for is under way (waiting for the job
// slot or running) joins it: the window is shown, no "tray-scan" is sent.
//
// Threads: `handle` and `on_new_links` may run on any thread, several at once; of links that
// arrive together at most one is accepted.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorvel/desktop/named_lock.h"
#include "quorvel/desktop/shell/app.h"

namespace quorvel::desktop::links {

inline constexpr std::string_view kPrefix = "quorvel://";
// The longest rest after the prefix (once one trailing "/" is removed), in bytes.
inline constexpr std::size_t kMaxRest = 96;
// How long the launch links wait before they are handled: the interface needs the time to load.
inline constexpr std::chrono::milliseconds kLaunchDelay{3000};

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

// The links the program was launched with, handed to `handle` on a thread of their own once
// `delay` has passed. The thread belongs to this value: when it goes the wait is cut short and
// the thread joined, so the links never reach an application that has ended, and a program
// that quits within the wait quits at once. Dropped links are not handed over later.
class LaunchLinks {
 public:
  // Nothing waits.
  LaunchLinks() = default;
  // Starts the wait; does nothing for an empty list. `app` must outlive this value. A thread
  // that can't be created ends the program with "failed to spawn thread".
  LaunchLinks(shell::App& app, std::vector<std::string> texts, std::chrono::milliseconds delay = kLaunchDelay);
  ~LaunchLinks();
  LaunchLinks(const LaunchLinks&) = delete;
  LaunchLinks& operator=(const LaunchLinks&) = delete;
  LaunchLinks(LaunchLinks&&) = delete;
  LaunchLinks& operator=(LaunchLinks&&) = delete;

  // Cuts the wait short and waits for the thread; the links are not handed over if the wait
  // was not over. Safe to call twice.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace quorvel::desktop::links

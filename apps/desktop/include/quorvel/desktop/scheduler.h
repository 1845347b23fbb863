#pragma once
// The unattended side of the desktop program: a scheduler thread that wakes every 15 minutes,
// runs the daily or weekly scan when its slot has come (catching up a slot missed while the
// machine slept or the program was down, once), lets the automatic rules act on the result and
// leaves an offer to clean with, when the settings ask, a notification; then it empties what
// the program moved to the Trash long ago and warns before the disk fills. Also the language
// every background notification is written in, and `apply`, which puts the login item and the
// menu-bar icon into effect.
//
// Nothing here is shown in a window: every failure ends the current attempt and a later tick
// tries again. A scheduled scan that keeps failing is tried less and less often (15 minutes
// after the first failure, doubling up to a day), each wait logged with its reason.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "quorvel/desktop/auto_rules.h"
#include "quorvel/desktop/offer.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::background {

inline constexpr std::int64_t kCoverMs = 3'600'000;          // a scan this long before a slot covers it
inline constexpr std::chrono::seconds kPreviewAge{1800};       // a younger open preview blocks the scan
inline constexpr std::string_view kDefaultsProgram = "/usr/bin/defaults";

// Where the system's language is read from. `defaults` is the program that lists the user's
// preferred languages; `env` answers an environment variable (none when unset); the default
// reads the process environment.
struct LanguageSeams {
  std::filesystem::path defaults{kDefaultsProgram};
  std::function<std::optional<std::string>(std::string_view name)> env;
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
};

// The first supported language code found in `text`: maximal runs of ASCII letters, digits,
// "-" and "_", each of two or more characters lower-cased and asked of `texts::code_of`, in
// order. None when no run gives one. Pure.
std::optional<std::string> language_in(std::string_view text);

// The language code of the user's system interface; never fails. The output of
// `defaults read -g AppleLanguages` first; when that gives no supported code (the program is
// missing, fails or is silent), the environment's preferred languages: LANGUAGE (a
// colon-separated list), then LC_ALL, LC_MESSAGES, LANG ("pt_BR.UTF-8" gives "pt-br", "C" and
// "POSIX" nothing); then "en".
std::string macos_language(const LanguageSeams& seams = {});

// The language code for notification texts: `macos_language` when `language` is exactly
// "system", else `language` as it is.
std::string ui_language(const Settings& settings, const LanguageSeams& seams = {});

// The latest scheduled moment at or before `now_ms` in the time zone `zone` (an ICU/Olson id;
// one ICU does not know is UTC), in ms since the epoch. None when the schedule is off, or
// `scan_at` is 1440 or more, or `scan_day` above 6, or `now_ms` lies beyond the calendar's range
// (millions of years either way). A local time skipped by a clock change is
// taken with the offset before the change (02:30 becomes 03:30); one that occurs twice at its
// first occurrence. Pure.
std::optional<std::int64_t> last_slot(const Background& background, std::int64_t now_ms, std::string_view zone);

// The host's time zone id, read afresh: TZ when set, else /etc/localtime's link, else the
// name in /etc/timezone, else "UTC".
std::string host_zone();

// Whether a scan is due for `slot`: no last scan known, a last scan after `now_ms` (the clock
// was wrong then), or a last scan more than an hour before the slot. Pure.
bool scan_due(std::optional<std::int64_t> last_scan_ms, std::int64_t slot_ms, std::int64_t now_ms);

// The wait after the first failed scheduled scan, doubled after each further failure in a row,
// and the longest wait.
inline constexpr std::int64_t kRetryFirstMs = 900'000;
inline constexpr std::int64_t kRetryMostMs = 86'400'000;

// The wait before the next try after `failures` (at least 1) failed scheduled scans in a row:
// `kRetryFirstMs` doubled for each failure after the first, at most `kRetryMostMs`. Pure.
std::int64_t retry_wait_ms(std::uint32_t failures);

// The scheduled scans that failed in a row and the earliest time the next may start. The
// scheduler thread keeps one; a restart forgets it.
struct Retry {
  std::uint32_t failures = 0;
  std::int64_t not_before_ms = 0;
};

// What the check and the thread can be told; the defaults are the program's.
struct Seams {
  std::function<std::int64_t()> now_ms;     // wall clock; default time::now_ms
  std::function<std::string()> zone;        // default host_zone
  LanguageSeams language;
  std::chrono::milliseconds first_wait{120'000};
  std::chrono::milliseconds tick_wait{900'000};
  std::stop_token stop;  // ends the thread at its next wait; default never
  commands::ScanSeams scan;  // the unattended scans'
  auto_::Seams rules;        // the automatic rule runs'
  // The tick's two later steps, given the application; by default the Trash emptying and the
  // disk warnings.
  std::function<void(shell::App&)> trash;
  std::function<void(shell::App&)> warnings;
};

// The scheduler thread's work on the calling thread: wait `first_wait`, then tick
// (`run_if_due` with one `Retry` for the thread's life, the Trash, the warnings) and wait `tick_wait` after each tick's work, until
// `stop` is requested. The waits use the monotonic clock, so a clock set back or forward moves
// no tick; the first tick after a sleep finds the missed slot by the wall clock. A tick without
// the application's state does nothing.
void run_scheduler(shell::App& app, const Seams& seams = {});

// `run_scheduler` on a thread of its own, detached; returns at once. `app` must outlive it (the
// program's does: the thread ends with the process).
void start_scheduler(shell::App& app, Seams seams = {});

// The scheduled scan check: scans (unattended) when a slot is due, nothing stands in the way
// and `retry` lets it, runs the automatic rules and leaves an offer and a notification. A scan
// that fails (other than by finding the job slot taken) counts in `retry`, which then holds
// the next try back by `retry_wait_ms` and logs "scan_retry_later" with the scan's error, the
// failures in a row and the wait; a scan that succeeds, or no slot being due, clears it. A
// wait that reaches more than a day ahead (the clock was set back) holds nothing. Blocks.
void run_if_due(shell::App& app, Retry& retry, const Seams& seams = {});

// The "ready" offer of `report`: its safe artifacts, scratch and caches items in that order,
// `at_ms` `now_ms`, `scan_at_ms` the report's; `bytes` their sum (saturating). Pure.
Offer ready_offer(const scan::ScanReport& report, std::int64_t now_ms);

// The "rules" offer of the enabled rules' matches in `report` at `now_ms`; none when the rules
// are paused or none matches. Pure.
std::optional<Offer> rules_offer(const Settings& settings, const scan::ScanReport& report, std::int64_t now_ms);

// Stores the ready offer and notifies when `notify` is on and the report's safe bytes reach
// `notify_gb` GB; else nothing.
void notify_if_ready(shell::App& app, const scan::ScanReport& report, const Settings& settings,
                     std::int64_t now_ms, const LanguageSeams& language = {});

// Stores `offer` (replacing any pending one) and sends its notification, whatever `notify` says.
void notify_rules(shell::App& app, Offer offer, const Settings& settings, const LanguageSeams& language = {});

// The program the login item starts; by default this process's own file.
struct ApplySeams {
  std::function<std::filesystem::path()> program;
};

// Registers the login item when `background.open_at_login` asks for it and it is not known to
// be registered (an entry that can't be read counts as not registered), unregisters it only
// when it is known to be registered, drops every error of these, then shows or hides the
// menu-bar icon. Needs the application's state for the home folder; without it only the icon
// is set. `has_rules` plays no part here.
void apply(shell::App& app, const Background& background, bool has_rules, const ApplySeams& seams = {});

}  // namespace quorvel::desktop::background

#pragma once
// The interface's commands around the settings and the organisation's policy, the reading of
// one closed Android emulator on request, and the problem report the user looks through before
// sending it.
//
// Settings: `get_settings` copies them, `save_settings` checks, stores and applies a whole new
// record, `reset_settings` moves an unreadable file aside and goes back to the defaults, and
// `policy` tells what the organisation forces and why the settings could not be read.
//
// Emulator: `read_emulator` takes the job slot, starts the closed emulator without a window,
// lists its apps into the remembered-devices file and stops it again ("emulator-read" events
// tell the steps), then fills that emulator's entry of the kept report from what is remembered.
//
// Problem report: `report_problem` writes `Reports/Quorvel report {seconds}.txt` in the data
// folder, shows it in the file manager and opens a mail draft to the support address when the
// user has a mail program; the reply says which of the two happened.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/json.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/ops/emulator.h"
#include "quorvel/ops/managed.h"
#include "quorvel/ops/report.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop {
class AppState;
}
namespace quorvel::desktop::shell {
class App;
}
namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

inline constexpr std::string_view kFolderNotFoundText = "folder not found: ";

// --- Settings and policy ---

// The reply of `policy`: why the settings file was unreadable at start (none once read or
// reset), what the start set aside of it (a rule's label or null, and the reason; empty after a
// reset), and what the organisation forces. JSON {"settings_error", "set_aside": [{"rule",
// "reason"}], "managed"} in that order.
struct Policy {
  std::optional<std::string> settings_error;
  std::vector<SetAside> set_aside;  // what the start set aside of the settings file
  ops::Managed managed;
  bool operator==(const Policy&) const = default;
};

void write_json(core::JsonWriter& w, const Policy& policy);

// A copy of the settings held now.
Settings get_settings(AppState& state);

// Checks `settings` (`Settings::validate`, then the stored read error, then that every root it
// adds is an existing folder: "folder not found: {root}"), stores it as version 1 with `cleaned_before`
// kept once set, writes `settings.json` under "settings lock" and, after letting go of it,
// applies the background settings through the installed hook. Gives the stored record, or the
// first failure's text; a failed write leaves the settings held as they were.
ops::TextResult<Settings> save_settings(shell::App& app, AppState& state, Settings settings);

// Moves `settings.json` (whatever is there) aside to `settings.unreadable-{ms}.json`, the time
// from the state's clock, forgets the read error and what was set aside, and holds the
// defaults, which it gives. Writes
// no new file. Fails with the system's text when the move fails; nothing else changes then.
ops::TextResult<Settings> reset_settings(AppState& state);

// What was set aside (under its lock), then the stored read error and the policy, taken under
// "settings error lock" then "managed lock".
Policy policy(AppState& state);

// --- Reading a closed emulator ---

// The reply of `read_emulator`: a copy of the kept report after the refresh (none before the
// first scan of this run) and why the read failed (none when it succeeded). JSON {"report",
// "error"} in that order, both always present.
struct EmulatorRead {
  std::optional<scan::ScanReport> report;
  std::optional<std::string> error;
};

void write_json(core::JsonWriter& w, const EmulatorRead& read);

// The waits of a read; tests shorten them.
struct EmulatorSeams {
  ops::emulator::Waits waits;
};

// Reads the closed emulator `name` with the job slot held (waiting in line, cancelling a scan
// that holds it; the slot's token stops the read), sending "emulator-read" {"name", "step"} to
// every window for each step. Then, with the slot given back, fills the first device of the kept
// report whose id is byte for byte "emulator:{name}" from the remembered-devices file, matches its
// apps to the local projects and rebuilds the revealable paths from the refreshed report. Fails
// only when the slot can't be had ("Another scan or cleanup is still running.").
runtime::Task<ops::TextResult<EmulatorRead>> read_emulator(shell::App& app, std::string name,
                                                           EmulatorSeams seams = {});

// --- The problem report ---

// What the problem report runs and where its mail goes; the program's own unless tests say.
struct ReportSeams {
  std::string support_address = std::string(ops::report::kSupportAddress);
  RevealPrograms reveal;                                   // shows the saved report
  std::filesystem::path xdg_mime = "/usr/bin/xdg-mime";    // names the handler of mailto: links
  std::filesystem::path xdg_email = "/usr/bin/xdg-email";  // opens the mail draft in it
  // The system's version for the report's system line; none (or no function) when it can't be
  // read. The program hands in its reader of the distribution's name and version (os-release's).
  std::function<std::optional<std::string>()> macos_version = [] { return std::optional<std::string>(); };
};

// "mailto:{address}?subject=Quorvel%20problem%20report&body=..." asking what happened and to
// attach the report after looking through it.
std::string mail_url(std::string_view address);

// `Reports/Quorvel report {now_ms / 1000}.txt` in `data_dir`.
std::filesystem::path report_path(const std::filesystem::path& data_dir, std::int64_t now_ms);

// The saved report and what took it on: whether the file manager answered its request to show
// it, and whether a mail program was handed the draft. JSON {"path", "shown", "mailed",
// "address"} with the support address the draft goes to.
struct ReportMade {
  std::filesystem::path path;
  bool shown = false;
  bool mailed = false;
  std::string address;
};
void write_json(core::JsonWriter& w, const ReportMade& made);

// Whether the desktop entry `entry` (its text) is a mail program's: its main group's
// Categories hold "Email".
bool is_mail_program(std::string_view entry);

// Gathers the settings, the kept report and the 100 newest operations (none when the journal
// can't be read) one lock after another, then on the blocking pool builds the report with the
// last 300 log lines, makes `Reports` with its missing parents, writes the file in one piece,
// asks the file manager to show it and, when the handler of mailto: links is a mail program (a
// web browser is not), opens the mail draft with xdg-email; neither program's failure fails the
// command. Fails with the system's text when the folder or the file can't be made.
runtime::Task<ops::TextResult<ReportMade>> report_problem(std::shared_ptr<AppState> state, ReportSeams seams);

// --- Binding ---

struct SettingsSeams {
  EmulatorSeams emulator;
  ReportSeams report;
};

// Binds `get_settings`, `save_settings`, `reset_settings`, `policy`, `read_emulator` and
// `report_problem`.
void bind_settings_commands(dispatch::Dispatcher& dispatcher, SettingsSeams seams = {});

}  // namespace quorvel::desktop::commands

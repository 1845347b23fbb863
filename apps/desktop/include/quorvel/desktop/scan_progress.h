#pragma once
// The progress of one running scan as the interface sees it: the "scan-progress" events with the
// items found since the last one, at most one item update per 120 ms (a stage change, and the
// update that completes the count, at once), the progress record behind `scan_state` and the
// bar on the main window's icon.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/desktop/named_lock.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/scan/options.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::commands {

// The longest an item found waits in the batch, unless it completes the count.
inline constexpr std::chrono::nanoseconds kProgressThrottle = std::chrono::milliseconds(120);

// The label of the step that reads closed emulators before the scan's own stages.
inline constexpr std::string_view kEmulatorsStage = "emulators";

// "agents", "repositories", "git_status", "processes", "measuring", "assessing", "devices".
std::string_view stage_label(scan::Stage stage);

// One item found during a scan, as the report names it.
struct FoundItem {
  std::filesystem::path path;
  std::string kind;
  std::uint64_t bytes = 0;
  core::RiskClass risk = core::RiskClass::unknown;
  bool operator==(const FoundItem&) const = default;
};

// The payload of "scan-progress".
struct ScanProgress {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  scan::Totals found;  // its agent_data_bytes stays 0
  std::vector<FoundItem> items;
};

// {"path", "kind", "bytes", "risk"}. A path that is not valid UTF-8 is shown with U+FFFD in
// place of each bad sequence: the event is for the eye, and one such name must not stop the
// progress of every other item.
void write_json(core::JsonWriter& w, const FoundItem& item);
// {"stage", "done", "total", "found", "items"}.
void write_json(core::JsonWriter& w, const ScanProgress& progress);

// The record `scan_state` answers with: the progress without its items, keys in byte order.
core::Json progress_record(const ScanProgress& progress);

// The progress of one running scan, behind "progress lock".
struct ProgressBatch {
  std::vector<FoundItem> items;  // found since the last send, oldest first
  std::chrono::steady_clock::time_point last_sent;
  std::string stage = "agents";
  std::uint64_t done = 0;   // the highest count of finished assessments reported
  std::uint64_t total = 0;  // the assessments to do, as last reported
  scan::Totals found;
};

// Receives the scan's events (from its worker threads, several at once) and sends the progress.
// Sends hold "progress lock", so they leave in order; each send replaces the progress record
// (taking "scanning lock" inside "progress lock"), sets the icon's bar once `total` is known and
// sends "scan-progress" to all windows. Items held back go out with the next send; nothing is
// sent when the batch ends.
class ProgressObserver {
 public:
  using Monotonic = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is read at creation (the first `last_sent`) and at every event.
  ProgressObserver(shell::App& app, Monotonic clock, std::chrono::nanoseconds throttle = kProgressThrottle);
  ProgressObserver(const ProgressObserver&) = delete;
  ProgressObserver& operator=(const ProgressObserver&) = delete;

  // One event of the scan pipeline.
  void on_event(const scan::ScanEvent& event);
  // A function for the pipeline that calls `on_event` on this observer, which must outlive it.
  scan::ScanObserver observer();
  // Marks the closed-emulator step: the stage becomes "emulators" and is sent at once, leaving
  // the progress record and the icon's bar alone.
  void enter_emulators();

 private:
  using Guard = NamedLock<ProgressBatch>::Guard;
  void on_item(Guard& batch, const scan::ScanEvent::Item& item);
  void send(Guard& batch, bool with_record);

  shell::App& app_;
  Monotonic clock_;
  std::chrono::nanoseconds throttle_;
  NamedLock<ProgressBatch> batch_{"progress lock"};
};

}  // namespace quorvel::desktop::commands

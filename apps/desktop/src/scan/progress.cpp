/*
 * Turns scan events into progress messages for the app, holding items back so that a fast scan
 * does not send one message for each. Events update a batch behind a lock; send then empties its
 * item list, stores a record, moves the dock bar and emits the message. Stage changes go out at
 * once, as does an item that brings the count to its total. The totals stay in the batch, so a
 * message carries the sums so far but only the items found since the one before.
 */
#include "quorvel/desktop/scan_progress.h"

#include <algorithm>
#include <utility>

#include "quorvel/core/text.h"
#include "quorvel/desktop/scan_state.h"

namespace quorvel::desktop::commands {
namespace {

scan::RiskTotal& total_of(scan::Totals& totals, core::RiskClass risk) {
  switch (risk) {
    case core::RiskClass::safe: return totals.safe;
    case core::RiskClass::review: return totals.review;
    case core::RiskClass::blocked: return totals.blocked;
    case core::RiskClass::unknown: break;
  }
  // Reached for `unknown` and for any value outside the enum, so no item is left out of the
  // totals.
  return totals.unknown;
}

core::Json risk_total_json(const scan::RiskTotal& total) {
  return core::Json{{"items", total.items}, {"bytes", total.bytes}};
}

}  // namespace

std::string_view stage_label(scan::Stage stage) { return scan::stage_name(stage); }

void write_json(core::JsonWriter& w, const FoundItem& item) {
  w.begin_object();
  // A path is raw bytes that need not be UTF-8, while JSON text must be, hence the lossy form.
  w.key("path").string(core::text::lossy(item.path.native()));
  w.key("kind").string(core::text::lossy(item.kind));
  w.key("bytes").unsigned_integer(item.bytes);
  w.key("risk").string(core::json_name(item.risk));
  w.end_object();
}

void write_json(core::JsonWriter& w, const ScanProgress& progress) {
  w.begin_object();
  w.key("stage").string(progress.stage);
  w.key("done").unsigned_integer(progress.done);
  w.key("total").unsigned_integer(progress.total);
  w.key("found");
  scan::write_json(w, progress.found);
  w.key("items").begin_array();
  for (const auto& item : progress.items) write_json(w, item);
  w.end_array();
  w.end_object();
}

// Holds the same fields as the emitted message except the item list.
core::Json progress_record(const ScanProgress& progress) {
  const auto& f = progress.found;
  core::Json found{{"agent_data_bytes", f.agent_data_bytes}, {"safe", risk_total_json(f.safe)},
                   {"review", risk_total_json(f.review)},    {"blocked", risk_total_json(f.blocked)},
                   {"unknown", risk_total_json(f.unknown)}};
  return core::Json{{"stage", progress.stage}, {"done", progress.done}, {"total", progress.total}, {"found", found}};
}

ProgressObserver::ProgressObserver(shell::App& app, Monotonic clock, std::chrono::nanoseconds throttle)
    : app_(app), clock_(std::move(clock)), throttle_(throttle) {
  // Counting from construction means that items found within the first throttle period are held
  // back too.
  batch_.lock()->last_sent = clock_();
}

scan::ScanObserver ProgressObserver::observer() {
  // The callback captures `this`, so the observer must outlive the scan that uses it.
  return [this](const scan::ScanEvent& event) { on_event(event); };
}

void ProgressObserver::on_event(const scan::ScanEvent& event) {
  auto batch = batch_.lock();
  if (const auto* stage = std::get_if<scan::ScanEvent::Stage>(&event.value)) {
    batch->stage = std::string(stage_label(stage->stage));
    // Items still waiting from the previous stage go out in this message, under the new label.
    send(batch, true);
    return;
  }
  on_item(batch, std::get<scan::ScanEvent::Item>(event.value));
}

void ProgressObserver::on_item(Guard& batch, const scan::ScanEvent::Item& item) {
  // Keeps the count from stepping back when events arrive out of order: 7 after 9 leaves it at 9.
  batch->done = std::max<std::uint64_t>(batch->done, item.done);
  batch->total = item.total;
  auto& total = total_of(batch->found, item.entry.assessment.risk);
  ++total.items;
  total.bytes += item.entry.bytes;
  batch->items.push_back({item.entry.path, item.entry.kind, item.entry.bytes, item.entry.assessment.risk});
  // With a throttle of 100 ms, an item 40 ms after the last message waits in the batch for a later
  // send.
  if (batch->done != batch->total && clock_() - batch->last_sent < throttle_) return;
  send(batch, true);
}

void ProgressObserver::enter_emulators() {
  auto batch = batch_.lock();
  batch->stage = std::string(kEmulatorsStage);
  // Sent without a record, so the stored one and the dock bar keep what the last event gave them.
  send(batch, false);
}

// The caller holds the batch lock throughout, so messages are emitted in the order in which the
// batch changed.
void ProgressObserver::send(Guard& batch, bool with_record) {
  batch->last_sent = clock_();
  ScanProgress progress{batch->stage, batch->done, batch->total, batch->found, std::exchange(batch->items, {})};
  if (with_record) {
    auto record = progress_record(progress);
    scanning().with([&](std::optional<core::Json>& held) { held = std::move(record); });
    // A stage can be sent before any item has set the total, and dividing by zero must be avoided.
    // Otherwise 3 of 8 gives 37, rounded down.
    if (progress.total != 0) {
      // A count past its total is the pipeline's slip; the bar stops at full.
      const auto percent = std::min<std::uint64_t>(progress.done * 100 / progress.total, 100);
      dock_progress(app_, shell::ProgressForm::normal, static_cast<std::uint8_t>(percent));
    }
  }
  core::JsonWriter w;
  write_json(w, progress);
  auto text = std::move(w).finish();
  if (text) app_.emit("scan-progress", std::move(text).value());
}

}  // namespace quorvel::desktop::commands

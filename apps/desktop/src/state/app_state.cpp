#include "quorvel/desktop/app_state.h"

#include <string>

#include "files.h"
#include "quorvel/core/error.h"

namespace quorvel::desktop {

ops::TextResult<void> AppState::save_settings(const Settings& s) const {
  auto text = to_file_text(s);
  if (!text) return text.error().message();
  if (int err = state_files::replace_through(data_dir / "settings.json.tmp", data_dir / "settings.json", *text)) {
    return core::os_error_text(err);
  }
  return {};
}

ops::TextResult<void> AppState::mark_cleaned() {
  auto held = settings.lock();
  if (held->cleaned_before) return {};
  Settings copy = *held;
  copy.cleaned_before = true;
  TRY(save_settings(copy));
  *held = std::move(copy);
  return {};
}

void AppState::mark_scanned(std::int64_t ms) {
  *last_scan.lock() = ms;
  (void)state_files::write_in_place(data_dir / "last-scan.json", std::to_string(ms));
}

ops::TextResult<void> AppState::settings_ok() {
  auto error = settings_error.lock();
  if (!*error) return {};
  return "Your settings can't be read (" + **error + "), so nothing is cleaned. Reset them in Settings.";
}

bool AppState::has_open_preview(std::chrono::nanoseconds age) {
  const auto now = seams.clock.monotonic();
  auto kept = plans.lock();
  std::erase_if(*kept, [&](const auto& entry) { return now - entry.second.made >= age; });
  return !kept->empty();
}

std::uint64_t AppState::add_plan(executor::plan::Plan plan) {
  const std::uint64_t id = next_plan_id.fetch_add(1);
  const auto made = seams.clock.monotonic();
  plans.lock()->emplace(id, KeptPlan{made, std::move(plan)});
  return id;
}

void AppState::keep_recovered(std::vector<executor::run::RecoveredOperation> settled) {
  if (settled.empty()) return;
  auto list = recovered.lock();
  list->insert(list->end(), std::make_move_iterator(settled.begin()), std::make_move_iterator(settled.end()));
}

}  // namespace quorvel::desktop

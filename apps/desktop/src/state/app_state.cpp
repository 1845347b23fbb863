/*
 * Saves the settings and keeps the state that jobs share: the last scan, open plans and recovered
 * operations. Settings reach the disk through save_settings, which first copies the old file aside
 * when loading had to leave parts of it out. Plans are stored under a fresh number with the time
 * they were made, and has_open_preview drops those that have grown too old.
 */
#include "quorvel/desktop/app_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"

namespace quorvel::desktop {

namespace {

// Copies `settings.json` of `data_dir` to `settings.set-aside-{ms}.json`, a name no file has (a
// later one when it is taken); nothing when there is no file. Fails with the system's text.
ops::TextResult<void> keep_file_as_it_was(const std::filesystem::path& data_dir, std::int64_t ms) {
  // The limit is 16 MiB, the same as when loading, so a file that could be loaded is not too large
  // to keep.
  auto bytes = TRY(state_files::read_whole(data_dir / "settings.json", std::size_t{16} << 20));
  if (!bytes) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto aside = data_dir / ("settings.set-aside-" + std::to_string(ms + attempt) + ".json");
    // O_EXCL makes a taken name fail instead of being overwritten. With ms 1000 taken the next try
    // is 1001, and the last is 1099.
    core::Fd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return core::os_error_text(errno);
    if (int err = state_files::write_all(fd.get(), *bytes)) return core::os_error_text(err);
    if (::close(fd.release()) != 0) return core::os_error_text(errno);
    return {};
  }
  return core::os_error_text(EEXIST);
}

}  // namespace

ops::TextResult<void> AppState::save_settings(const Settings& s) {
  auto text = to_file_text(s);
  if (!text) return text.error().message();
  // Saving goes on without what was set aside: the file as it was is kept first.
  if (set_aside_file_pending.exchange(false)) {
    // The exchange claims the copy, so two saves can't both make it. On failure the flag goes back
    // up and settings.json is not touched, so the next save tries again.
    if (auto kept = keep_file_as_it_was(data_dir, seams.clock.now_ms()); !kept) {
      set_aside_file_pending = true;
      return kept.error();
    }
  }
  if (int err = state_files::replace_through(data_dir / "settings.json.tmp", data_dir / "settings.json", *text)) {
    return core::os_error_text(err);
  }
  return {};
}

ops::TextResult<void> AppState::mark_cleaned() {
  auto held = settings.lock();
  if (held->cleaned_before) return {};
  // The change is made on a copy and reaches memory only once it is on disk. The lock is held
  // throughout, so no other change to the settings can slip in between and be lost.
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
  // A plan exactly as old as age is dropped too. Ages use the monotonic clock, so setting the
  // system time does not change them.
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

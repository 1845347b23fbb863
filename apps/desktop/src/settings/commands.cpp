// The settings and policy commands.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "quorvel/core/error.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/settings_commands.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every root the record adds is an existing folder. A root it keeps may be gone meanwhile (a
// disk unplugged): that never holds back another change, such as deleting a rule.
ops::TextResult<void> roots_exist(AppState& state, const Settings& settings) {
  const auto held = state.settings.with([](const Settings& s) { return s.roots; });
  for (const fs::path& root : settings.roots) {
    if (std::find(held.begin(), held.end(), root) != held.end()) continue;
    if (!is_folder(root)) return std::string(kFolderNotFoundText) + root.string();
  }
  return {};
}

// Stores `settings` under "settings lock": written first, then held, so a failed write leaves
// the settings held as they were.
ops::TextResult<void> store(AppState& state, Settings& settings) {
  auto held = state.settings.lock();
  // Once the user has cleaned, no save can make the program forget it.
  settings.cleaned_before = settings.cleaned_before || held->cleaned_before;
  TRY(state.save_settings(settings));
  *held = settings;
  return {};
}

}  // namespace

void write_json(core::JsonWriter& w, const Policy& policy) {
  w.begin_object();
  w.key("settings_error").optional_string(policy.settings_error);
  w.key("set_aside").begin_array();
  for (const SetAside& part : policy.set_aside) {
    w.begin_object();
    w.key("rule").optional_string(part.rule);
    w.key("reason").string(part.reason);
    w.end_object();
  }
  w.end_array();
  w.key("managed");
  ops::managed::write_json(w, policy.managed);
  w.end_object();
}

Settings get_settings(AppState& state) {
  return state.settings.with([](const Settings& s) { return s; });
}

ops::TextResult<Settings> save_settings(shell::App& app, AppState& state, Settings settings) {
  TRY(settings.validate());
  TRY(state.settings_ok());
  settings.settings_version = 1;
  TRY(roots_exist(state, settings));
  TRY(store(state, settings));
  background::hooks().apply(app, settings.background, !settings.rules.empty());
  return settings;
}

ops::TextResult<Settings> reset_settings(AppState& state) {
  const fs::path file = state.data_dir / "settings.json";
  const fs::path aside = state.data_dir / ("settings.unreadable-" + std::to_string(state.seams.clock.now_ms()) + ".json");
  // An exclusive move: a file moved aside earlier under the same name is never replaced.
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0 && errno != ENOENT) {
    return core::os_error_text(errno);
  }
  state.settings_error.with([](std::optional<std::string>& error) { error.reset(); });
  // The file moved aside holds what the start set aside.
  state.set_aside.with([](std::vector<SetAside>& parts) { parts.clear(); });
  state.set_aside_file_pending = false;
  Settings defaults = Settings::defaults();
  state.settings.with([&](Settings& s) { s = defaults; });
  return defaults;
}

Policy policy(AppState& state) {
  Policy out;
  out.set_aside = state.set_aside.with([](const std::vector<SetAside>& parts) { return parts; });
  auto error = state.settings_error.lock();
  out.settings_error = *error;
  out.managed = state.managed.with([](const ops::Managed& m) { return m; });
  return out;
}

}  // namespace quorvel::desktop::commands

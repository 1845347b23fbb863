#include <cerrno>
#include <system_error>

#include "files.h"
#include "quorvel/core/error.h"
#include "quorvel/core/home.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/ops/settings.h"

namespace quorvel::desktop {

namespace fs = std::filesystem;

struct AppState::Loaded {
  core::Store store;
  std::vector<executor::run::RecoveredOperation> recovered;
  Settings settings;
  std::optional<std::string> settings_error;
  std::vector<SetAside> set_aside;
  std::optional<std::int64_t> last_scan;
  ops::Managed managed;
};

namespace {
namespace state_load {

// Far above any settings file a person makes (20 rules, 32 shortcuts, folder lists); a larger
// one is refused rather than read into memory.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxLastScanBytes = 4096;

ops::TextResult<void> make_folder(const fs::path& dir) {
  // Private to the user, as the journal makes it when it comes first.
  if (int err = core::make_folder_chain(dir, 0700)) {
    // Something that is not a folder stands in its place.
    if (err == EEXIST) err = ENOTDIR;
    return "cannot create " + core::text::display(dir) + ": " + core::os_error_text(err);
  }
  return {};
}

// The operations settled under the clean lock; none when another program holds it or the
// settling fails, and start-up goes on either way.
std::vector<executor::run::RecoveredOperation> settle(const fs::path& data_dir) {
  auto settled = ops::with_clean_lock(data_dir, kLoadHolder,
                                      [](core::Store&, std::vector<executor::run::RecoveredOperation> found) {
                                        return found;
                                      });
  if (!settled) return {};
  return std::move(settled).value();
}

// The settings in `text`: the shared reader's version gate first, then the whole record; a rule
// that does not read, and what the save check would refuse, is set aside.
struct ReadSettings {
  Settings settings;
  std::vector<SetAside> set_aside;
};
ops::TextResult<ReadSettings> settings_in(std::string_view text) {
  if (auto core_part = ops::settings::parse(text); !core_part) return core_part.error();
  auto file = TRY(read_settings_file(text));
  ReadSettings read{std::move(file.settings), {}};
  read.set_aside = TRY(keep_what_can_be_saved(read.settings, std::move(file.unread_rules)));
  return read;
}

std::optional<std::int64_t> read_last_scan(const fs::path& data_dir) {
  auto text = state_files::read_whole(data_dir / "last-scan.json", kMaxLastScanBytes);
  if (!text || !*text) return std::nullopt;
  auto value = core::parse_strict(**text);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

// The settings of `settings.json` with what was set aside, or the defaults and why they stand
// in.
struct SettingsFile {
  Settings settings;
  std::optional<std::string> error;
  std::vector<SetAside> set_aside;
};
SettingsFile read_settings_file(const fs::path& data_dir) {
  auto text = state_files::read_whole(data_dir / "settings.json", kMaxSettingsBytes);
  if (!text) return {Settings::defaults(), std::move(text).error(), {}};
  if (!*text) return {};
  auto read = settings_in(**text);
  if (!read) return {Settings::defaults(), std::move(read).error(), {}};
  return {std::move(read->settings), std::nullopt, std::move(read->set_aside)};
}

}  // namespace state_load
}  // namespace

ops::TextResult<std::unique_ptr<AppState>> AppState::load(adapters::Context context, fs::path data_dir, Seams seams) {
  TRY(state_load::make_folder(data_dir));
  auto store = core::Store::open(data_dir / "state.sqlite");
  if (!store) return store.error().message();
  Loaded loaded{std::move(store).value(), state_load::settle(data_dir), {}, {}, {}, {}, {}};
  auto file = state_load::read_settings_file(data_dir);
  loaded.settings = std::move(file.settings);
  loaded.settings_error = std::move(file.error);
  loaded.set_aside = std::move(file.set_aside);
  loaded.last_scan = state_load::read_last_scan(data_dir);
  loaded.managed = ops::Managed::read();
  return std::unique_ptr<AppState>(
      new AppState(std::move(context), std::move(data_dir), std::move(seams), std::move(loaded)));
}

AppState::AppState(adapters::Context context_in, fs::path data_dir_in, Seams seams_in, Loaded loaded)
    : context(std::move(context_in)),
      data_dir(std::move(data_dir_in)),
      settings("settings lock", std::move(loaded.settings)),
      store("store lock", data_dir / "state.sqlite", std::move(loaded.store)),
      recovered("recovered lock", std::move(loaded.recovered)),
      last_scan("last scan lock", loaded.last_scan),
      settings_error("settings error lock", std::move(loaded.settings_error)),
      set_aside("set aside lock", std::move(loaded.set_aside)),
      set_aside_file_pending(!set_aside.lock()->empty()),
      managed("managed lock", std::move(loaded.managed)),
      seams(std::move(seams_in)) {}

}  // namespace quorvel::desktop

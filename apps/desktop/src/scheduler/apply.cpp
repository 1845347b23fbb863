#include <unistd.h>

#include <system_error>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/login_item.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/tray.h"
#include "quorvel/desktop/updater/unpack.h"

namespace quorvel::desktop::background {
namespace {

// What the user starts: the launcher beside this program, which hands a start at login over to
// a copy already running before anything heavy is loaded; this program when there is none.
std::filesystem::path own_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto launcher = path.parent_path() / std::string(updater::kProgramName);
  return ::access(launcher.c_str(), X_OK) == 0 ? launcher : path;
}

// Changes the start-up entry only where it differs from what is asked.
void match_login_item(const adapters::Context& context, bool wanted, const ApplySeams& seams) {
  const auto registered = login_item::is_enabled(context);
  const bool known_on = registered && *registered;
  if (wanted && !known_on) {
    (void)login_item::enable(context, seams.program ? seams.program() : own_program());
  } else if (!wanted && known_on) {
    (void)login_item::disable(context);
  }
}

}  // namespace

void apply(shell::App& app, const Background& background, bool /*has_rules*/, const ApplySeams& seams) {
  if (auto state = app.state()) match_login_item(state->context, background.open_at_login, seams);
  tray::set_visible(app, background.menu_bar);
}

}  // namespace quorvel::desktop::background

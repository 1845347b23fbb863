#include <system_error>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/login_item.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::background {
namespace {

std::filesystem::path own_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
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

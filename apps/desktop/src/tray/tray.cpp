#include "quorvel/desktop/tray.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "icon.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/shell/config.h"
#include "quorvel/desktop/texts.h"
#include "quorvel/ops/applog.h"

namespace quorvel::desktop::tray {
namespace {

using shell::App;

// Ready bytes below this leave the tray without a title.
constexpr std::uint64_t kTitleFrom = 100'000'000;
constexpr double kUnreadableScale = 2.0;

double usable(double scale) { return std::isfinite(scale) && scale > 0 ? scale : kUnreadableScale; }

// The icon's place in physical pixels.
struct Box {
  double x, y, width, height;
};

Box physical(const shell::TrayRect& icon, double scale) {
  auto pos = [&](double v) { return icon.position_units == shell::Units::logical ? v * scale : v; };
  auto len = [&](double v) { return icon.size_units == shell::Units::logical ? v * scale : v; };
  return {pos(icon.x), pos(icon.y), len(icon.width), len(icon.height)};
}

// Moves `start` (one side of a box of `extent`) inside [low, low + room), or onto `low` when
// the box is larger than the room.
int keep_within(long start, long extent, int low, int room) {
  long high = static_cast<long>(low) + room - extent;
  return static_cast<int>(std::max<long>(low, std::min(start, high)));
}

std::vector<shell::TrayItem> menu_items(std::string_view lang) {
  return {{"open", std::string(texts::text(lang, texts::Key::menu_open))},
          {"scan", std::string(texts::text(lang, texts::Key::menu_scan))},
          {"", ""},
          {"quit", std::string(texts::text(lang, texts::Key::menu_quit))}};
}

// The steps below run on the main loop.

void hide_panel_now(App& app) { app.hide(kPanel); }

// The main window as the configuration declares it, made again when it was closed; whether it
// exists afterwards.
bool ensure_main(App& app) {
  if (app.has_window(kMain)) return true;
  const auto* declared = app.config().window(kMain);
  return declared && app.create_window(*declared);
}

void show_main_now(App& app) {
  hide_panel_now(app);
  app.set_dock(true);
  if (!ensure_main(app)) return;
  app.unminimise(kMain);
  app.show(kMain);
  app.focus(kMain);
}

// When the panel was last shown; main thread only.
std::chrono::steady_clock::time_point panel_shown_at;

// Makes the panel, hidden, with its focus rule; whether it exists afterwards. Where focus
// follows the pointer the panel, shown away from the pointer, loses the focus at once: a loss
// within `kPanelGrace` of showing it leaves it shown.
bool ensure_panel(App& app) {
  if (app.has_window(kPanel)) return true;
  if (!app.create_window(shell::menubar_window())) return false;
  app.on_focus_lost(std::string(kPanel), [&app] {
    if (std::chrono::steady_clock::now() - panel_shown_at < kPanelGrace) return;
    app.hide(kPanel);
  });
  return true;
}

void toggle_panel_now(App& app, const shell::TrayRect& icon) {
  if (!ensure_panel(app)) {
    show_main_now(app);
    return;
  }
  if (app.visible(kPanel)) {
    app.hide(kPanel);
    return;
  }
  double scale = usable(app.scale(kPanel));
  // The monitor is the one under the icon's bottom edge, where the panel drops from.
  auto box = physical(icon, scale);
  shell::Position under{static_cast<int>(std::lround(box.x + box.width / 2)), static_cast<int>(std::lround(box.y + box.height))};
  app.move_to(kPanel, panel_place(icon, scale, app.work_area(under)));
  app.show(kPanel);
  panel_shown_at = std::chrono::steady_clock::now();
  app.focus(kPanel);
  app.emit_to(kPanel, "panel-shown", "null");
}

void on_menu(App& app, std::string_view item) {
  if (item == "open") {
    show_main_now(app);
  } else if (item == "scan") {
    show_main_now(app);
    app.emit_to(kMain, "tray-scan", "null");
  } else if (item == "quit") {
    app.exit(0);
  }
}

}  // namespace

shell::Position panel_place(const shell::TrayRect& icon, double scale, const std::optional<shell::ScreenArea>& area) {
  scale = usable(scale);
  auto box = physical(icon, scale);
  long x = std::lround(box.x + box.width / 2 - kPanelWidth / 2.0 * scale);
  long y = std::lround(box.y + box.height);
  if (!area) return {static_cast<int>(x), static_cast<int>(y)};
  long width = std::lround(kPanelWidth * scale);
  long height = std::lround(kPanelHeight * scale);
  return {keep_within(x, width, area->x, area->width), keep_within(y, height, area->y, area->height)};
}

ops::TextResult<void> install(App& app) {
  if (auto reason = app.tray_unavailable()) {
    // In the application log, where a user looking back finds it, and on standard error for
    // whoever started the program from a terminal.
    ops::applog::event("no_tray", core::Json{{"reason", *reason}});
    std::fprintf(stderr, "quorvel-desktop: the tray icon is left out: %s\n", reason->c_str());
    return {};
  }
  auto lang = language(app);
  shell::TrayIcon icon{std::string(kId), "Quorvel", menu_items(lang), icon_png(), true};
  shell::TrayHandlers handlers;
  handlers.menu = [&app](std::string_view item) { on_menu(app, item); };
  handlers.click = [&app](const shell::TrayRect& rect) { toggle_panel_now(app, rect); };
  return app.create_tray(std::move(icon), std::move(handlers));
}

void toggle_panel(App& app, const shell::TrayRect& icon) {
  app.post([&app, icon] { toggle_panel_now(app, icon); });
}

void show_main(App& app) {
  app.post([&app] { show_main_now(app); });
}

void hide_main(App& app) {
  app.post([&app] {
    app.hide(kMain);
    app.set_dock(false);
  });
}

void hide_panel(App& app) {
  app.post([&app] { hide_panel_now(app); });
}

void set_visible(App& app, bool shown) {
  app.post([&app, shown] {
    app.set_tray_visible(kId, shown);
    if (shown) return;
    // Without the tray icon the Dock is the way back to the program.
    app.set_dock(true);
    hide_panel_now(app);
  });
}

void dock(App& app, bool on) {
  app.post([&app, on] { app.set_dock(on); });
}

void show_summary(App& app, const scan::ScanReport& report) {
  auto lang = language(app);
  auto ready = report.totals.safe.bytes;
  auto review = report.totals.review.bytes;
  std::optional<std::string> title;
  if (ready >= kTitleFrom) title = texts::size(lang, ready);
  auto tooltip =
      texts::fill(lang, texts::Key::tray_tooltip, {{"ready", texts::size(lang, ready)}, {"review", texts::size(lang, review)}});
  app.post([&app, title = std::move(title), tooltip = std::move(tooltip)]() mutable {
    if (!app.has_tray(kId)) return;
    app.set_tray_title(kId, std::move(title));
    app.set_tray_tooltip(kId, std::move(tooltip));
  });
}

std::string language(App& app) {
  std::string stored = "system";
  if (auto state = app.state()) stored = state->settings.with([](const Settings& s) { return s.language; });
  if (stored != "system") return stored;
  return background::hooks().macos_language();
}

}  // namespace quorvel::desktop::tray

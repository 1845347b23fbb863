#include "quorvel/desktop/links.h"

#include <utility>

#include "quorvel/core/json.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::links {

NamedLock<std::optional<Clock::time_point>> LAST("link lock");

namespace {

constexpr std::string_view kTabs[] = {"storage", "worktrees", "sessions", "devices"};
constexpr std::chrono::seconds kQuietTime{2};

bool is_tab(std::string_view name) {
  for (auto tab : kTabs) {
    if (tab == name) return true;
  }
  return false;
}

// Whether a link at `now` may be taken after the last accepted one at `last`. Time is counted
// in whole seconds, so 1.9 s is still 1 and too soon.
bool quiet_long_enough(const std::optional<Clock::time_point>& last, Clock::time_point now) {
  if (!last) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= kQuietTime;
}

// Stores `now` as the last accepted time unless a link was accepted too short a while ago;
// whether it did. One step under the lock, so two callers at once can't both pass.
bool claim(Clock::time_point now) {
  auto last = LAST.lock();
  if (!quiet_long_enough(*last, now)) return false;
  *last = now;
  return true;
}

std::optional<Link> first_understood(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (auto link = parse(text)) return link;
  }
  return std::nullopt;
}

void send(shell::App& app, const Link& link) {
  switch (link.action) {
    case Action::scan:
      app.emit_when_heard(tray::kMain, "tray-scan", "null");
      break;
    case Action::clean:
      app.emit_when_heard(tray::kMain, "tray-clean", "null");
      break;
    case Action::open_tab:
      app.emit_when_heard(tray::kMain, "open-tab", core::json_quote(link.tab));
      break;
  }
}

}  // namespace

std::optional<Parts> split(std::string_view text) {
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size()) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.size() > kMaxRest || rest.find_first_of("/&#") != std::string_view::npos) return std::nullopt;
  auto mark = rest.find('?');
  if (mark == std::string_view::npos) return Parts{rest, std::nullopt};
  return Parts{rest.substr(0, mark), rest.substr(mark + 1)};
}

std::optional<Link> parse(std::string_view text) {
  auto parts = split(text);
  if (!parts) return std::nullopt;
  if (parts->action == "scan" && !parts->query) return Link{Action::scan, {}};
  if (parts->action == "clean" && !parts->query) return Link{Action::clean, {}};
  if (parts->action != "open") return std::nullopt;
  if (!parts->query) return Link{Action::open_tab, "storage"};
  std::string_view query = *parts->query;
  if (!query.starts_with("tab=") || !is_tab(query.substr(4))) return std::nullopt;
  return Link{Action::open_tab, std::string(query.substr(4))};
}

void handle(shell::App& app, const std::vector<std::string>& texts, Clock::time_point now) {
  auto link = first_understood(texts);
  if (!link || !claim(now)) return;
  tray::show_main(app);
  // A scan the interface asked for waits for the slot or runs: the link joins it. Asked again,
  // the interface would scan once more after it (or cut short a quiet rescan to start over).
  if (link->action == Action::scan && commands::interface_scan_under_way()) return;
  send(app, *link);
}

void handle(shell::App& app, const std::vector<std::string>& texts) { handle(app, texts, Clock::now()); }

void on_new_links(shell::App& app, std::string_view payload) {
  auto value = core::parse_strict(payload);
  if (!value || !value->is_array()) return;
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    if (!item.is_string()) return;
    texts.push_back(item.get<std::string>());
  }
  handle(app, texts);
}

}  // namespace quorvel::desktop::links

// One look at the requests folder: discard, wait, or take, scan and offer.
#include <dirent.h>
#include <fcntl.h>

#include "quorvel/core/fd.h"
#include "quorvel/core/time.h"
#include "quorvel/desktop/agent_requests.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/texts.h"

namespace quorvel::desktop::agent_requests {
namespace {

namespace fs = std::filesystem;
using ops::requests::Request;

// Whether requests may be acted on: the organisation does not forbid them, onboarding is done
// with a folder chosen, and the settings file could be read.
bool allowed(AppState& state, const Settings& settings) {
  const auto forced = state.managed.with([](const ops::Managed& m) { return m.allow_agent_requests; });
  if (forced == false) return false;
  if (!settings.onboarded || settings.roots.empty()) return false;
  return state.settings_ok().has_value();
}

// The pending offer as this intake sees it: another source holds the requests back; an agent
// offer's items are carried forward into the new one.
struct Pending {
  bool blocks = false;
  std::vector<fs::path> paths;
  std::vector<fs::path> worktrees;
};

Pending pending_offer(AppState& state) {
  return state.offer.with([](const std::optional<Offer>& offer) {
    Pending pending;
    if (!offer) return pending;
    if (offer->source != OfferSource::agent) {
      pending.blocks = true;
      return pending;
    }
    pending.paths = offer->paths;
    pending.worktrees = offer->worktrees;
    return pending;
  });
}

// A job in the slot or a preview opened less than 5 minutes ago.
bool busy(AppState& state) {
  if (state.busy.with([](const std::optional<SlotHolder>& holder) { return holder.has_value(); })) return true;
  return state.has_open_preview(kPreviewAge);
}

// The requests' paths in request order, then the carried offer's paths and worktrees.
std::vector<fs::path> asked_paths(const std::vector<Request>& requests, Pending carried) {
  std::vector<fs::path> asked;
  for (const auto& r : requests) asked.insert(asked.end(), r.paths.begin(), r.paths.end());
  for (auto& p : carried.paths) asked.push_back(std::move(p));
  for (auto& w : carried.worktrees) asked.push_back(std::move(w));
  return asked;
}

std::string language_of(const Settings& settings, const Seams& seams) {
  return seams.language ? seams.language(settings) : background::ui_language(settings);
}

void notify(shell::App& app, const Offer& offer, const Settings& settings, const Seams& seams) {
  const std::string language = language_of(settings, seams);
  const auto count = static_cast<std::uint64_t>(offer.paths.size() + offer.worktrees.size());
  app.notify("Quorvel", texts::fill(language, texts::Key::agent_asked, {{"items", texts::items(language, count)}}));
}

// Scans, builds the offer from `requests` and the carried items, and stores it in the slot. The
// stored offer, or none when the scan failed or found none of the items.
std::optional<Offer> scan_and_offer(shell::App& app, AppState& state, const std::vector<Request>& requests,
                                    Pending carried, std::int64_t now, const Seams& seams) {
  if (seams.before_scan) seams.before_scan();
  auto report = commands::scan(app, true);
  if (!report) return std::nullopt;
  auto offer = offer_of(asked_paths(requests, std::move(carried)), *report, label_of(requests), now);
  if (!offer) return std::nullopt;
  // One short hold: an offer the scheduler stored since the scan is replaced.
  state.offer.with([&](std::optional<Offer>& slot) { slot = *offer; });
  return offer;
}

}  // namespace

bool waiting(const fs::path& data_dir) {
  core::Fd fd(::open(ops::requests::folder(data_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return false;
  fd.release();
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '\0' && entry->d_name[0] != '.') {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

void check(shell::App& app, std::int64_t& last_take, std::int64_t& last_notice, const Seams& seams) {
  const auto state = app.state();
  if (!state || !waiting(state->data_dir)) return;
  const std::int64_t now = seams.now_ms ? seams.now_ms() : core::time::now_ms();
  const Settings settings = state->settings.with([](const Settings& s) { return s; });
  if (!allowed(*state, settings)) {
    ops::requests::take_all(state->data_dir, {}, now);
    return;
  }
  if (now - last_take < kTakeSpacingMs) return;
  Pending pending = pending_offer(*state);
  if (pending.blocks || busy(*state)) return;

  last_take = now;
  const auto requests = ops::requests::take_all(state->data_dir, settings.roots, now);
  if (requests.empty()) return;
  const auto offer = scan_and_offer(app, *state, requests, std::move(pending), now, seams);
  if (!offer) return;
  app.emit("offer-ready", "null");
  if (now - last_notice < kNoticeSpacingMs) return;
  last_notice = now;
  notify(app, *offer, settings, seams);
}

}  // namespace quorvel::desktop::agent_requests

// The automatic emptying of the program's old Trash items, once per scheduler tick.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/history.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/texts.h"
#include "quorvel/desktop/trash.h"

namespace quorvel::desktop::trash {

namespace {

// The language of background notifications: the setting, or the system's when it says "system".
std::string language_of(const Settings& settings) {
  return settings.language == "system" ? background::hooks().macos_language() : settings.language;
}

constexpr std::uint64_t kRowsRead = 1'000'000;

bool deletion_forbidden(AppState& state) {
  return state.managed.with([](const ops::Managed& m) { return m.allow_permanent_delete == std::optional<bool>(false); });
}

// A known batch passes once the user has seen it, or at once when the user made it. Each batch
// is asked of the journal once per pass: thousands of moves share a few batches.
class BatchTest {
 public:
  explicit BatchTest(core::Store& store) : store_(store) {}
  bool operator()(std::int64_t batch) {
    auto [at, fresh] = known_.try_emplace(batch, false);
    if (fresh) at->second = ask(batch);
    return at->second;
  }

 private:
  bool ask(std::int64_t batch) {
    auto info = store_.batch_info(batch);
    if (!info || !*info) return false;
    return (*info)->acknowledged_at.has_value() || (*info)->source == "manual";
  }
  core::Store& store_;
  std::map<std::int64_t, bool> known_;
};

// The due moves, read under "store lock"; none when the journal can't be read.
std::vector<std::int64_t> candidates(AppState& state, std::int64_t now_ms, std::uint32_t days) {
  return state.store.with([&](core::Store& store) -> std::vector<std::int64_t> {
    auto rows = store.recent_operations(kRowsRead);
    if (!rows) return {};
    const auto entries = commands::history_entries(std::move(rows).value());
    BatchTest batch_passes(store);
    return due(entries, now_ms, days, std::ref(batch_passes));
  });
}

std::uint64_t freed_by(const std::vector<executor::run::ActionOutcome>& outcomes) {
  std::uint64_t freed = 0;
  for (const auto& o : outcomes) {
    if (o.status == core::OperationStatus::succeeded) freed += o.freed_bytes;
  }
  return freed;
}

void tell(shell::App& app, const Settings& settings, std::uint64_t freed, std::uint32_t days) {
  const std::string language = language_of(settings);
  app.notify("Quorvel", texts::fill(language, texts::Key::trash_emptied,
                                    {{"size", texts::size(language, freed)}, {"days", std::to_string(days)}}));
}

}  // namespace

void run_if_due(shell::App& app) {
  const auto state = app.state();
  if (!state) return;
  const Settings settings = state->settings.with([](const Settings& s) { return s; });
  const auto days = settings.background.trash_after_days;
  if (!days || deletion_forbidden(*state)) return;
  const auto ids = candidates(*state, state->seams.clock.now_ms(), *days);
  if (ids.empty()) return;
  auto token = state->begin(Job::Other);
  if (!token) return;
  const auto outcomes = empty(app, ids, *token);
  state->end();
  const std::uint64_t freed = freed_by(outcomes);
  if (freed > 0 && settings.background.notify) tell(app, settings, freed, *days);
}

}  // namespace quorvel::desktop::trash

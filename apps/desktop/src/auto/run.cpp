// Running the automatic rules after a scheduled scan, one rule after the other.
#include <algorithm>
#include <utility>

#include "locked.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/auto_rules.h"
#include "quorvel/executor/planning.h"
#include "quorvel/ops/selection.h"

namespace quorvel::desktop::auto_ {

namespace {

namespace plan = executor::plan;
using ops::selection::ItemKind;

// What a rule needs besides the rule itself, the same for every rule of a run.
struct Context {
  shell::App& app;
  AppState& state;
  const scan::ScanReport& report;
  std::int64_t now_ms = 0;
  const Seams& seams;
};

std::vector<rules::Match> safe_matches(const Rule& rule, const Context& c) {
  auto found = rules::matches(rule, c.report, c.now_ms);
  found.erase(std::remove_if(found.begin(), found.end(), [](const rules::Match& m) {
                return m.risk != core::RiskClass::safe;
              }),
              found.end());
  return found;
}

std::optional<ItemKind> item_kind(std::string_view kind) {
  if (kind == "artifact") return ItemKind::artifact;
  if (kind == "scratch") return ItemKind::scratch;
  if (kind == "cache") return ItemKind::cache;
  return std::nullopt;
}

// The Trash requests for `kept`, resolved against the kept scan output; none when there is no
// output or it no longer holds the report the matches came from. A match of another kind, or
// one the output does not know, is left out.
std::optional<std::vector<plan::Request>> requests_for(const Context& c, const std::vector<rules::Match>& kept) {
  return c.state.scan.with([&](const std::optional<scan::ScanOutput>& output)
                               -> std::optional<std::vector<plan::Request>> {
    if (!output || output->report.generated_at_ms != c.report.generated_at_ms) return std::nullopt;
    std::vector<plan::Request> requests;
    const ops::selection::Resolver resolver(*output);
    for (const auto& m : kept) {
      const auto kind = item_kind(m.kind);
      if (!kind) continue;
      auto target = resolver.resolve({m.path.native(), *kind, false, std::nullopt});
      if (!target) continue;
      requests.push_back(plan::Request{std::move(target).value(), false, plan::Disposal::trash});
    }
    return requests;
  });
}

// Plans the rule's requests and carries the plan out under the clean lock, while the caller
// holds the job slot. None when the rule was skipped before anything was journalled.
std::optional<RuleRun> plan_and_clean(const Context& c, const Rule& rule, const std::vector<rules::Match>& kept,
                                      const core::CancellationToken& token) {
  auto requests = requests_for(c, kept);
  if (!requests) return std::nullopt;
  auto judge = commands::verifier(c.state);
  if (!judge) return std::nullopt;
  const plan::Plan planned = plan::build_plan(*judge, std::move(*requests));
  if (planned.actions.empty()) return std::nullopt;

  const auto home = c.state.context.home;
  const auto free_before = c.seams.cleanup.space.free_bytes(home);
  executor::run::ExecuteOptions options;
  options.cancel = token;
  options.unattended = true;
  auto held = c.state.with_lock([&](core::Store& store) {
    return locked::run_plan({c.state, rule, planned, *judge, options, c.now_ms, c.seams}, store);
  });
  if (!held) return std::nullopt;
  // Out of the clean lock: the check takes "store lock", and under the clean lock only
  // "settings lock" is ever taken.
  commands::check_space(c.app, held->run.batch, held->outcomes, free_before, home, c.seams.cleanup.space);
  return std::move(held->run);
}

std::optional<RuleRun> run_rule(const Context& c, const Rule& rule) {
  const auto kept = safe_matches(rule, c);
  if (kept.empty()) return std::nullopt;
  const auto previous =
      c.state.store.with([&](core::Store& store) { return previous_size(store, batch_source(rule)); });
  if (!plausible(kept, previous)) return std::nullopt;
  auto token = c.state.begin(Job::Other);
  if (!token) return std::nullopt;
  auto ran = plan_and_clean(c, rule, kept, *token);
  c.state.end();
  return ran;
}

}  // namespace

std::vector<RuleRun> run(shell::App& app, const scan::ScanReport& report, std::int64_t now_ms, Seams seams) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) return {};
  const Settings settings = state->settings.with([](const Settings& s) { return s; });
  if (settings.rules_paused || settings.rules.empty()) return {};

  const Context c{app, *state, report, now_ms, seams};
  std::vector<RuleRun> runs;
  for (const auto& rule : settings.rules) {
    if (!takes_part(settings, rule)) continue;
    auto ran = run_rule(c, rule);
    if (!ran) continue;
    // The disk no longer looks as the report says; the scheduler scans again next.
    if (ran->moved > 0) state->scan.with([](std::optional<scan::ScanOutput>& output) { output.reset(); });
    runs.push_back(std::move(*ran));
  }
  return runs;
}

}  // namespace quorvel::desktop::auto_
